// The chart painter: axis ranges, decimation and what lands on screen.
#include <QElapsedTimer>
#include <QPainter>

#include "qt_fixture.h"
#include "qtchart.h"
#include "qtresults.h"
#include "tee.h"

namespace {

// A line chart with a red read series and a green write series, and under it a bar chart whose
// bottom axis is fixed at 0..25, with no legend and no left-axis labels. The tests reach each
// control through these fields and through the names given to Put and Add.
class ChartForm : public TestForm {
 public:
  ChartForm() {
    chart = Put<TChart>("chart", 0, 0, 400, 200);
    chart->SetTitle("Speed");
    chart->BottomAxis().SetTitle("Drive Position");
    read = Add<TFastLineSeries>("read", chart);
    read->SetTitle("Read");
    read->SetSeriesColor(clRed);
    write = Add<TFastLineSeries>("write", chart);
    write->SetTitle("Write");
    write->SetSeriesColor(clGreen);
    bars = Put<TChart>("bars", 0, 210, 400, 53);
    bars->SetLegendVisible(false);
    bars->SetView3D(false);
    bars->BottomAxis().SetAutomatic(false);
    // The fixed 25 sets the bar test's scale: a value of 10 fills 40% of the plot.
    bars->BottomAxis().SetMaximum(25);
    bars->LeftAxis().SetLabelsVisible(false);
    bar = Add<THorizBarSeries>("bar", bars);
    bar->SetSeriesColor(clRed);
    bar->SetMarksVisible(true);
    // Marks use this format, so a value of 10 reads as 10ms.
    bar->SetValueFormat("#,##0.#ms");
  }
  TChart* chart;
  TFastLineSeries* read;
  TFastLineSeries* write;
  TChart* bars;
  THorizBarSeries* bar;
};

// Each test gets a shown ChartForm. It is pumped once, so the first paint has happened before the
// test measures anything.
class ChartTest : public QtFrontEndTest {
 protected:
  void SetUp() override {
    QtFrontEndTest::SetUp();
    f = Create<ChartForm>();
    f->Show();
    Application->ProcessMessages();
  }
  ChartWidget* Widget(const char* name) { return WidgetOf<ChartWidget>(*f, name); }
  // Message pumps until the chart has drawn what changed: at most a frame.
  void PumpUntilPainted(const char* name) {
    QElapsedTimer waited;
    waited.start();
    while (Widget(name)->Dirty() && waited.elapsed() < 1000) Application->ProcessMessages();
    EXPECT_FALSE(Widget(name)->Dirty());
  }
  QImage Grab(const char* name) { return Widget(name)->grab().toImage(); }
  ChartForm* f = nullptr;
};

// The tests count pixels of exactly these values, so clRed and clGreen are expected to paint as
// them.
const QColor kRed(255, 0, 0), kGreen(0, 128, 0);

TEST(AxisRangeTest, FixedEndsStayAndAutomaticEndsFollowTheData) {
  TestForm form;
  TChart* chart = form.Put<TChart>("c", 0, 0, 100, 100);
  auto* s = form.Add<TFastLineSeries>("s", chart);
  // With no points at all, the resolved range must still have Max above Min.
  AxisRange empty = ResolveAxis(*chart, false);
  EXPECT_LT(empty.Min, empty.Max) << "never an empty range";
  s->AddXY(10, 300, "", clTeeColor);
  s->AddXY(20, 900, "", clTeeColor);

  struct Case {
    const char* what;
    bool automatic, autoMin, autoMax;
    double min, max, wantMin, wantMax;
  } cases[] = {
      {"automatic", true, true, true, 0, 0, 300, 900},
      {"fixed minimum, maximum from the data", false, false, true, 0, 0, 0, 900},
      {"fixed both", false, false, false, 100, 2000, 100, 2000},
      {"fixed maximum below the data", false, true, false, 0, 500, 300, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TChartAxis& a = chart->LeftAxis();
    a.SetAutomatic(c.automatic);
    a.SetAutomaticMinimum(c.autoMin);
    a.SetAutomaticMaximum(c.autoMax);
    // This raises the maximum to at least the current minimum first, so it never drops below the
    // old minimum while the pair changes. For example, going from 100..2000 to 0..500, the maximum
    // becomes 500 (still above 100), then the minimum drops to 0, then the maximum is set to 500.
    a.SetMaximum(std::max(c.max, a.Minimum()));
    a.SetMinimum(c.min);
    a.SetMaximum(c.max);
    // With false, the value axis is resolved. In the last case, the minimum 300 comes from the
    // data, while the fixed 500 cuts off the point at 900.
    AxisRange r = ResolveAxis(*chart, false);
    EXPECT_EQ(r.Min, c.wantMin);
    EXPECT_EQ(r.Max, c.wantMax);
  }
  // With true, the range comes from the X values, whose smallest is 10.
  EXPECT_EQ(ResolveAxis(*chart, true).Min, 10);

  // Horizontal bars start at 0 on the value axis.
  TChart* bars = form.Put<TChart>("b", 0, 0, 100, 100);
  form.Add<THorizBarSeries>("bar", bars)->AddXY(12, 12, "", clTeeColor);
  // Although the only bar lies at 12, the range on its value axis starts at 0.
  EXPECT_EQ(ResolveAxis(*bars, true).Min, 0);
  EXPECT_EQ(ResolveAxis(*bars, true).Max, 12);
}

// The speed axis: an automatic top leaves room above the highest point and
// ends on a label, on round steps of the increment.
TEST(AxisRangeTest, AnAutomaticTopLeavesRoomAndEndsOnALabel) {
  TestForm form;
  TChart* chart = form.Put<TChart>("c", 0, 0, 100, 100);
  TChartAxis& axis = chart->LeftAxis();
  axis.SetAutomatic(false);
  axis.SetAutomaticMaximum(true);
  struct Case {
    const char* what;
    double increment, low, high;  // the data
    double wantTop, wantStep;
  } cases[] = {
      {"a flat Zip drive", 250, 904, 994, 1250, 250},
      {"a peak just under a label", 500, 0, 9990, 12500, 2500},
      {"a solid-state drive on the seed's increment", 500, 0, 60000000, 70000000, 10000000},
      {"a slow floppy", 50, 20, 40, 50, 50},
      {"no data yet", 500, 0, 1, 500, 500},
  };
  // Worked example for the second case: a peak of 9990 needs a top of at least 10489.5. A label
  // needs 15.26 pixels, and 2500 of 12500 over 120 pixels gives 24, while 1000 would give only
  // 9.6. So the top rounds up to 12500, the next multiple of 2500.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    axis.SetIncrement(c.increment);
    const double pixels = 120, label = 13;  // the speed chart's plot and font
    AxisRange shown = ShownValueRange(axis, {0, c.high}, pixels, label);
    const double step = LabelStep(axis, shown.Max - shown.Min, pixels, label);
    EXPECT_EQ(shown.Min, 0);
    EXPECT_EQ(shown.Max, c.wantTop);
    EXPECT_EQ(step, c.wantStep);
    EXPECT_GE(shown.Max - c.high, 0.05 * c.high) << "room above the peak";
    EXPECT_EQ(std::fmod(shown.Max, step), 0) << "the top carries a label";
    // Each label needs its height plus 2% plus 2 pixels, which is 15.26 pixels here.
    EXPECT_GE(step / (shown.Max - shown.Min) * pixels, label * 1.02 + 2) << "labels do not overlap";
  }
  axis.SetAutomaticMaximum(false);
  axis.SetMaximum(5000);
  // A fixed top of 5000 is kept even though it leaves no room above a peak of 5000.
  EXPECT_EQ(ShownValueRange(axis, {0, 5000}, 120, 13).Max, 5000) << "a fixed top stays";
}

TEST(DecimationTest, KeepsEveryColumnsExtremesWithinFourPointsAColumn) {
  std::vector<TChartPoint> points;
  // Values alternate between 50 and 51, with one spike of 100 at point 7000.
  for (int i = 0; i < 16383; ++i) points.push_back({double(i), i == 7000 ? 100.0 : 50.0 + (i % 2), "", clRed});
  QRectF plot(0, 0, 500, 100);
  // 16383 points fall onto a plot 500 pixels wide, which is 501 columns from x 0 to 500, so at
  // most four points per column may remain.
  QPolygonF line = DecimatedLine(points, {0, 16382}, {0, 100}, plot);
  EXPECT_LE(line.size(), 4 * 501);
  double top = 1e9, bottom = -1e9;
  for (const QPointF& p : line) {
    top = std::min(top, p.y());
    bottom = std::max(bottom, p.y());
  }
  // Screen y grows downward on the 0..100 plot: the value 100 lands at y 0, and the lowest value,
  // 50, lands at y 50.
  EXPECT_DOUBLE_EQ(top, 0) << "the one spike survives";
  EXPECT_DOUBLE_EQ(bottom, 50);
  // The first and last points sit on the plot's left and right edges.
  EXPECT_DOUBLE_EQ(line.front().x(), 0);
  EXPECT_DOUBLE_EQ(line.back().x(), 500);
}

TEST_F(ChartTest, LinesAndLegendShowInTheSeriesColours) {
  int legendGreen = CountColour(Grab("chart"), kGreen);
  EXPECT_GT(legendGreen, 0) << "the legend has an entry for the empty Write series";
  // Before any point is added, red comes only from the legend, so this count is the baseline for
  // the line.
  int noLines = CountColour(Grab("chart"), kRed);
  for (int i = 0; i <= 100; ++i) f->read->AddXY(i, 1000 + 10 * i, "", clTeeColor);
  for (int i = 0; i <= 100; ++i) f->write->AddXY(i, 500, "", clTeeColor);
  Application->ProcessMessages();
  QImage img = Grab("chart");
  EXPECT_GT(CountColour(img, kRed), noLines + 150) << "a red line across the plot";
  EXPECT_GT(CountColour(img, kGreen), legendGreen + 150);

  f->chart->SetLegendVisible(false);
  f->write->Clear();
  // With the legend hidden and the write series cleared, no green pixel may remain.
  EXPECT_EQ(CountColour(Grab("chart"), kGreen), 0);
}

TEST_F(ChartTest, ChangesMarkTheChartDirtyAndThePumpPaintsIt) {
  for (int i = 0; i <= 100; ++i) f->read->AddXY(i, 10 * i, "", clTeeColor);
  // Adding a point only sets the dirty flag; drawing waits for the pump.
  EXPECT_TRUE(Widget("chart")->Dirty()) << "a point only marks the chart";
  PumpUntilPainted("chart");
  QImage before = Grab("chart");

  TChartAxis& left = f->chart->LeftAxis();
  left.SetAutomatic(false);
  left.SetAutomaticMaximum(true);
  left.SetIncrement(500);
  PumpUntilPainted("chart");
  QImage coarse = Grab("chart");
  left.SetIncrement(100);
  // A new increment alone must mark the chart for repainting.
  EXPECT_TRUE(Widget("chart")->Dirty());
  PumpUntilPainted("chart");
  QImage fine = Grab("chart");
  EXPECT_NE(before, coarse);
  EXPECT_NE(coarse, fine) << "more grid lines and labels";
}

// Points added at the end of the last line are drawn on their own, once a
// frame; the picture is the one a whole paint gives, and the whole chart is
// painted only when an axis or a bottom label changes, not per point.
TEST_F(ChartTest, AddedPointsAreDrawnAloneAndLookAsAWholePaint) {
  TChartAxis& left = f->chart->LeftAxis();
  left.SetAutomatic(false);
  left.SetAutomaticMaximum(true);
  left.SetIncrement(500);
  TChartAxis& bottom = f->chart->BottomAxis();
  bottom.SetAutomatic(false);
  // The bottom axis is fixed at 0..9568 for all 300 points, so new points never rescale it.
  bottom.SetMaximum(299 * 32.0);
  bottom.SetIncrement(32);
  PumpUntilPainted("chart");
  const int before = Widget("chart")->FullPaints();
  int frames = 0;
  // Pumping after every fifth point gives 60 frames, and fewer than 30 of them may be whole
  // paints.
  for (int i = 0; i < 300; ++i) {
    f->read->AddXY(i * 32.0, 20000 - 10 * i + (i % 9) * 150, std::to_string(i * 32) + "mb", clTeeColor);
    if (i % 5 == 4) {
      PumpUntilPainted("chart");
      ++frames;
    }
  }
  // A label appears every dozen points or so, and the top moves at the first ones.
  EXPECT_LT(Widget("chart")->FullPaints() - before, frames / 2);
  QImage shown = Grab("chart");
  QImage whole(shown.size(), QImage::Format_RGB32);
  QPainter p(&whole);
  // A fresh whole paint into an image of the same size must match the incrementally drawn widget
  // pixel for pixel.
  PaintChart(p, *f->chart, whole.rect(), Widget("chart")->palette());
  p.end();
  EXPECT_EQ(shown, whole.convertToFormat(shown.format()));
}

TEST_F(ChartTest, AnEarlierRunLiesInGreyBeneathTheLinesWithItsLegendEntry) {
  RunResults earlier;
  earlier.Date = "2026-12-01T10:00:00Z";
  for (int i = 1; i <= 50; ++i) {
    ZoneResult z;
    z.Index = i;
    z.Read = 3000;
    if (i != 7) z.Write = 1000;  // a zone without a figure leaves a gap, not a zero
    earlier.Zones.push_back(z);
  }
  auto underlays = CompareUnderlays(*f->chart, earlier);
  ASSERT_EQ(underlays.size(), 2u);
  EXPECT_EQ(underlays[0].Title, "Read 2026-12-01");
  EXPECT_EQ(underlays[1].Title, "Write 2026-12-01");
  EXPECT_TRUE(underlays[1].Dashed);
  // The zone with Index 7 is the seventh one pushed, so its missing write figure is Values[6],
  // which is NaN.
  EXPECT_TRUE(std::isnan(underlays[1].Values[6]));
  earlier.Zones.resize(0);
  EXPECT_TRUE(CompareUnderlays(*f->chart, earlier).empty()) << "nothing to draw, no entry";

  const QColor grey(128, 128, 128);
  int before = CountColour(Grab("chart"), grey);
  Widget("chart")->SetUnderlays(underlays);
  for (int i = 0; i < 50; ++i) f->read->AddXY(i, 2000, "", clTeeColor);
  PumpUntilPainted("chart");
  QImage img = Grab("chart");
  EXPECT_GT(CountColour(img, grey), before + 200) << "two grey curves and their legend entries";
  // The earlier, faster run's curve is inside the axis: the top leaves room for it.
  AxisRange shown = ShownValueRange(f->chart->LeftAxis(), {0, 3000}, 100, 13);
  EXPECT_GT(shown.Max, 3000);
}

TEST_F(ChartTest, BarReachesItsValueAndCarriesItsMark) {
  f->bar->AddXY(10, 10, "", clTeeColor);
  Application->ProcessMessages();
  QImage img = Grab("bars");
  int leftmost = img.width(), rightmost = -1;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      // Each pixel is tested by counting red in a one-pixel rectangle, which gives the bar's
      // horizontal extent.
      if (CountColour(img, kRed, QRect(x, y, 1, 1))) {
        leftmost = std::min(leftmost, x);
        rightmost = std::max(rightmost, x);
      }
    }
  }
  ASSERT_GT(rightmost, leftmost);
  EXPECT_EQ(f->bar->MarkText(0), "10ms");
  // 10 of 0..25: the bar is 40% of the plot, which is most of the chart's width.
  double share = double(rightmost - leftmost) / img.width();
  EXPECT_GT(share, 0.3);
  EXPECT_LT(share, 0.45);
  // The mark's pale box lies right of the bar.
  EXPECT_GT(CountColour(img, QColor(255, 255, 225), QRect(rightmost, 0, img.width() - rightmost, img.height())), 50);
}

TEST_F(ChartTest, DensePointLabelsAreThinnedNotOverprinted) {
  // With labels on every point of a dense series the axis would turn into a
  // black band; thinned, the band under the plot stays mostly background.
  for (int i = 0; i < 2000; ++i) f->read->AddXY(i * 32, 1000, std::to_string(i) + "GB", clTeeColor);
  Application->ProcessMessages();
  QImage img = Grab("chart");
  QColor background = QApplication::palette().color(QPalette::Button);
  // The label row is taken as the band between 30 and 18 pixels above the bottom edge, from x 40
  // to 300.
  int rowTop = img.height() - 30, rowBottom = img.height() - 18;
  int text = 0, all = 0;
  for (int y = rowTop; y < rowBottom; ++y) {
    for (int x = 40; x < 300; ++x, ++all) text += img.pixelColor(x, y) != background;
  }
  EXPECT_GT(text, 0) << "some labels are written";
  // Less than a third of that band may differ from the button background colour.
  EXPECT_LT(text, all / 3);
}

}  // namespace
