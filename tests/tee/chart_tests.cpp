// Series and axes: what they hold and what the observer hears of them.
#include <functional>
#include <stdexcept>

#include "chart_fixture.h"

namespace {

using TeeSeries = TeeTest;
using TeeAxis = TeeTest;
using TeeObserver = TeeTest;

TEST_F(TeeSeries, TellTheObserverOfEachOperationInOrder) {
  ChartForm* form = CreateChartForm();
  TFastLineSeries* s = form->Series1;
  s->Clear();  // an empty series is cleared too: the front end drops what it drew
  for (double x : {0.0, 32.0, 64.0}) s->AddXY(x, x / 2, "", clTeeColor);
  form->Series2->AddXY(5, 0, "", clTeeColor);
  s->Clear();
  EXPECT_EQ(s->Count(), 0);
  EXPECT_TRUE(s->Points().empty());
  EXPECT_EQ(s->AddXY(96, 1, "", clTeeColor), 0);
  s->Repaint();
  form->Chart2->BottomAxis().SetMaximum(80);
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"SeriesCleared Series1", "PointAdded Series1 0 x0", "PointAdded Series1 1 x32",
                                      "PointAdded Series1 2 x64", "PointAdded Series2 0 x5", "SeriesCleared Series1",
                                      "PointAdded Series1 0 x96", "ChartChanged Chart1", "ChartChanged Chart2"}));
}

// Points are kept in ascending X whatever order they come in; one of an X
// already there goes after it.
TEST_F(TeeSeries, KeepPointsInAscendingXAndSayWhereEachWent) {
  ChartForm* form = CreateChartForm();
  TFastLineSeries* s = form->Series1;
  struct Case {
    double x;
    const char* label;
    int index;
  } cases[] = {
      {10, "a", 0}, {30, "b", 1}, {20, "c", 1}, {0, "d", 0}, {30, "e", 4}, {10, "f", 2}, {-5, "g", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(s->AddXY(c.x, c.x * 2, c.label, clTeeColor), c.index) << c.label;
  std::string labels;
  for (const TChartPoint& p : s->Points()) labels += p.Label;
  EXPECT_EQ(labels, "gdafcbe");
  for (int i = 0; i < s->Count(); ++i) EXPECT_EQ(s->YValue(i), s->Points()[i].X * 2) << i;
  ASSERT_EQ(Calls().size(), std::size(cases));
  EXPECT_EQ(Calls()[2], "PointAdded Series1 1 x20");
  EXPECT_EQ(Calls()[6], "PointAdded Series1 0 x-5");
}

TEST_F(TeeSeries, PointsTakeTheSeriesColourUnlessGivenOne) {
  ChartForm* form = CreateChartForm();
  TFastLineSeries* s = form->Series1;
  s->SetSeriesColor(clGreen);
  s->AddXY(0, 0, "", clTeeColor);
  s->AddXY(1, 0, "", clBlack);
  s->SetSeriesColor(clSilver);  // later points only
  s->AddXY(2, 0, "", clTeeColor);
  EXPECT_EQ(s->Points()[0].Color, clGreen);
  EXPECT_EQ(s->Points()[1].Color, clBlack);
  EXPECT_EQ(s->Points()[2].Color, clSilver);
}

// Reading past the points is refused, also on an empty or cleared series,
// rather than reading what is not there.
TEST_F(TeeSeries, RefuseToReadPastTheirPoints) {
  ChartForm* form = CreateChartForm();
  EXPECT_EQ(form->Series1->Count(), 0);
  EXPECT_THROW(form->Series1->YValue(0), std::out_of_range);
  EXPECT_THROW(form->Series2->MarkText(0), std::out_of_range);
  form->Series1->AddXY(1, 2, "", clTeeColor);
  EXPECT_THROW(form->Series1->YValue(1), std::out_of_range);
  EXPECT_THROW(form->Series1->YValue(-1), std::out_of_range);
  form->Series1->Clear();
  EXPECT_THROW(form->Series1->YValue(0), std::out_of_range);
}

// A bar's mark is its X in the series' format, then its note.
TEST_F(TeeSeries, ABarsMarkIsItsValueInTheSeriesFormatThenItsNote) {
  THorizBarSeries* bars = CreateChartForm()->Series2;
  bars->AddXY(12.46, 0, "", clTeeColor);
  bars->AddXY(1234.5, 1, "", clTeeColor);
  bars->SetValueFormat("#,##0.#ms");
  EXPECT_EQ(bars->MarkText(0), "12.5ms");
  bars->SetMarkNote(" (median 12ms)");
  EXPECT_EQ(bars->MarkText(0), "12.5ms (median 12ms)");
  EXPECT_EQ(bars->MarkText(1), "1,234.5ms (median 12ms)");
}

// A chart keeps working while no observer is set, as between one front end
// and the next; one set again hears of what happens from then on.
TEST_F(TeeObserver, UnsetWhileAChartLivesHearsNothingAndBreaksNothing) {
  ChartForm* form = CreateChartForm();
  form->Series1->AddXY(0, 1, "", clTeeColor);
  SetChartObserver(nullptr);
  EXPECT_EQ(ActiveChartObserver(), nullptr);
  form->Series1->AddXY(32, 2, "", clTeeColor);
  form->Series1->Clear();
  form->Series1->AddXY(64, 3, "", clTeeColor);
  form->Series2->AddXY(5, 0, "", clTeeColor);
  form->Chart1->LeftAxis().SetMaximum(100);
  form->Chart2->Repaint();
  form->Series1->Repaint();
  EXPECT_EQ(Calls(), std::vector<std::string>{"PointAdded Series1 0 x0"});

  SetChartObserver(&observer_);
  form->Series1->AddXY(96, 4, "", clTeeColor);
  EXPECT_EQ(Calls().back(), "PointAdded Series1 1 x96");
  EXPECT_EQ(form->Series1->Count(), 2);
  EXPECT_EQ(form->Chart1->LeftAxis().Maximum(), 100);
}

// Only charts on a form the application has announced reach the observer.
TEST_F(TeeObserver, HearsNothingOfAChartOnAFormNotYetAnnounced) {
  ChartForm unseen;
  unseen.Series1->AddXY(0, 1, "", clTeeColor);
  unseen.Series1->Clear();
  unseen.Chart1->LeftAxis().SetTitle("MB/s");
  unseen.Chart2->Repaint();
  TFastLineSeries loose(nullptr, "Loose", unseen.Chart1);  // a series no form owns
  loose.AddXY(0, 1, "", clTeeColor);
  loose.Clear();
  EXPECT_TRUE(Calls().empty());
}

// A refused setting throws and leaves the axis as it was, unannounced; the
// ends may meet.
TEST_F(TeeAxis, RefusedSettingsLeaveTheAxisAsItWas) {
  struct Case {
    const char* what;
    std::function<void(TChartAxis&)> set;
    bool refused;
    double minimum, maximum, increment;
  } cases[] = {
      {"minimum up to the maximum", [](TChartAxis& a) { a.SetMinimum(100); }, false, 100, 100, 10},
      {"minimum above the maximum", [](TChartAxis& a) { a.SetMinimum(100.5); }, true, 0, 100, 10},
      {"maximum down to the minimum", [](TChartAxis& a) { a.SetMaximum(0); }, false, 0, 0, 10},
      {"maximum below the minimum", [](TChartAxis& a) { a.SetMaximum(-1); }, true, 0, 100, 10},
      {"negative minimum", [](TChartAxis& a) { a.SetMinimum(-50); }, false, -50, 100, 10},
      {"no increment", [](TChartAxis& a) { a.SetIncrement(0); }, false, 0, 100, 0},
      {"negative increment", [](TChartAxis& a) { a.SetIncrement(-0.5); }, true, 0, 100, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TChartAxis& axis = CreateChartForm()->Chart1->LeftAxis();
    axis.SetMaximum(100);
    axis.SetIncrement(10);
    Calls().clear();
    if (c.refused) {
      EXPECT_THROW(c.set(axis), ETeeError);
      EXPECT_TRUE(Calls().empty());
    } else {
      c.set(axis);
      EXPECT_EQ(Calls(), std::vector<std::string>{"ChartChanged Chart1"});
    }
    EXPECT_EQ(axis.Minimum(), c.minimum);
    EXPECT_EQ(axis.Maximum(), c.maximum);
    EXPECT_EQ(axis.Increment(), c.increment);
  }
}

// Each setting the front end draws repaints the axis' own chart, once.
TEST_F(TeeAxis, EachSettingRepaintsItsOwnChart) {
  struct Case {
    const char* what;
    std::function<void(TChartAxis&)> set;
  } cases[] = {
      {"automatic", [](TChartAxis& a) { a.SetAutomatic(false); }},
      {"automatic minimum", [](TChartAxis& a) { a.SetAutomaticMinimum(false); }},
      {"automatic maximum", [](TChartAxis& a) { a.SetAutomaticMaximum(false); }},
      {"maximum", [](TChartAxis& a) { a.SetMaximum(25); }},
      {"minimum", [](TChartAxis& a) { a.SetMinimum(-1); }},
      {"increment", [](TChartAxis& a) { a.SetIncrement(5); }},
      {"title", [](TChartAxis& a) { a.SetTitle("ms"); }},
      {"labels", [](TChartAxis& a) { a.SetLabelsVisible(false); }},
  };
  ChartForm* form = CreateChartForm();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (TChartAxis* axis : {&form->Chart2->LeftAxis(), &form->Chart2->BottomAxis()}) {
      Calls().clear();
      c.set(*axis);
      EXPECT_EQ(Calls(), std::vector<std::string>{"ChartChanged Chart2"});
    }
  }
}

// Leaving automatic fixes both ends of the axis.
TEST_F(TeeAxis, LeavingAutomaticFixesBothEnds) {
  TChartAxis& axis = CreateChartForm()->Chart1->BottomAxis();
  EXPECT_TRUE(axis.Automatic());
  EXPECT_TRUE(axis.AutomaticMinimum());
  EXPECT_TRUE(axis.AutomaticMaximum());
  axis.SetAutomatic(false);
  EXPECT_FALSE(axis.AutomaticMinimum());
  EXPECT_FALSE(axis.AutomaticMaximum());
  axis.SetAutomaticMaximum(true);  // one end automatic again, the other stays fixed
  EXPECT_FALSE(axis.Automatic());
  EXPECT_FALSE(axis.AutomaticMinimum());
  EXPECT_TRUE(axis.AutomaticMaximum());
}

}  // namespace
