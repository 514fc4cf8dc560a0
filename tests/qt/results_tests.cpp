// What the desktop adds to the results window: the sweep's progress, and
// saving and copying the results.
#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "qt_fixture.h"
#include "qthistory.h"
#include "qtresults.h"
#include "results.h"
#include "ui/ufg.h"
#include "ui/zodu1.h"

namespace {

class ResultsWindowTest : public QtFrontEndTest {
 protected:
  void SetUp() override {
    QtFrontEndTest::SetUp();
    win32::ResetRunResults();
    Application->CreateForm(fm);
    Application->CreateForm(fg);
    fg->Show();
    TChartAxis& position = fg->Chart1->BottomAxis();
    position.SetAutomatic(false);
    position.SetMaximum(9 * 32.0);  // ten zones
  }
  void TearDown() override {
    SetSavePathAnswer(nullptr);
    win32::ResetRunResults();
    QtFrontEndTest::TearDown();
  }
  QLabel* Progress() { return WidgetOf<QLabel>(*fg, "sweepProgress"); }
  QAction* Action(const QString& text) {
    for (QAction* a : WindowOf(*fg)->actions()) {
      if (a->text() == text) return a;
    }
    return nullptr;
  }
  static void Zone(TChartSeries* series, int q) {
    series->AddXY((q - 1) * 32.0, 5000, std::to_string(q) + ".00mb", clTeeColor);
    Application->ProcessMessages();
  }
};

TEST_F(ResultsWindowTest, TheProgressShowsTheZoneWhileALineIsDrawnAndGoesWhenTheRunMovesOn) {
  ASSERT_NE(Progress(), nullptr);
  EXPECT_FALSE(Progress()->isVisible());
  Zone(fg->Series1, 1);
  EXPECT_TRUE(Progress()->isVisible());
  EXPECT_EQ(Progress()->text(), "Read: zone 1 of 10");
  // Under the charts, clear of the button, beneath it in any case.
  QRect at = Progress()->geometry();
  EXPECT_GE(at.top(), fg->Chart3->Top() + fg->Chart3->Height());
  EXPECT_FALSE(at.intersects(WidgetOf(*fg, "Button1")->geometry()));
  QTest::qWait(SweepProgress::kUpdateMs + 20);
  Zone(fg->Series1, 2);
  EXPECT_EQ(Progress()->text(), "Read: zone 2 of 10");
  Zone(fg->Series1, 10);
  EXPECT_FALSE(Progress()->isVisible()) << "the line is complete";

  // The write line, then a cancel: the button's new caption ends the display.
  Zone(fg->Series4, 1);
  EXPECT_EQ(Progress()->text(), "Write: zone 1 of 10");
  fg->Button1->SetCaption("&Ok");
  EXPECT_FALSE(Progress()->isVisible());
  // No components were added to the window.
  EXPECT_EQ(fg->Components().size(), 13u);
}

TEST(TimeLeftTest, MinutesAndSecondsAndHoursWhereThereAreAny) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0, "about 0:00 left"}, {65.4, "about 1:05 left"}, {3725, "about 1:02:05 left"}, {-3, "about 0:00 left"}};
  for (const Case& c : cases) EXPECT_EQ(TimeLeftText(c.seconds), c.text) << c.seconds;
}

RunResults SomeResults() {
  RunResults r;
  r.DeviceName = "Physical Drive 0";
  r.SectorSize = 512;
  r.Sectors = 2000000;
  r.AccessTimeMs = 12.25;
  r.Zones = {{1, 0, "0.00mb", 5120, std::nullopt}, {2, 65536, "32.00mb", std::nullopt, std::nullopt}};
  r.End = RunEnd::Completed;
  r.Summary = {"Read speed - maximum 5120.0kps, minimum 5120.0kps, average 5120.0kps", "CPU utilization: 3.1%"};
  return r;
}

TEST_F(ResultsWindowTest, SaveWritesThePictureAndTheResultsBesideItAndCopyTakesTheSummary) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string base = dir.filePath("run").toStdString();
  int asked = 0;
  SetSavePathAnswer([&](const std::string&) {
    ++asked;
    return base;  // no suffix: the picture gets .png
  });
  QAction* save = Action("Save results...");
  QAction* copy = Action("Copy");
  ASSERT_TRUE(save && copy);
  EXPECT_EQ(save->shortcut(), QKeySequence(QKeySequence::Save));
  save->trigger();
  EXPECT_EQ(asked, 0) << "no run has ended: nothing to save";

  HandOverRunResults(SomeResults());
  save->trigger();
  ASSERT_EQ(asked, 1);
  QImage picture(QString::fromStdString(base + ".png"));
  EXPECT_EQ(picture.size(), QSize(632, 347));
  RunResults read;
  std::string error;
  ASSERT_TRUE(win32::ReadRunResults(base + ".json", &read, &error)) << error;
  ASSERT_EQ(read.Zones.size(), 2u);
  EXPECT_EQ(read.Zones[0].Read, 5120);
  EXPECT_EQ(read.AccessTimeMs, 12.25);

  // Saving over them asks first; No leaves both as they were.
  std::ofstream(base + ".json") << "kept\n";
  SetDialogAutoAnswer([](const std::string& text) {
    EXPECT_EQ(text, "run.png and run.json exist already. Replace?");
    return mrNo;
  });
  save->trigger();
  std::ifstream kept(base + ".json");
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "kept");

  copy->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(),
            "Read speed - maximum 5120.0kps, minimum 5120.0kps, average 5120.0kps\nCPU utilization: 3.1%\n");

  // A new run empties the lines: what it shows is not saved until it ends.
  fg->Series1->Clear();
  save->trigger();
  EXPECT_EQ(asked, 2) << "asked once more only for the save answered No";
}

TEST_F(ResultsWindowTest, SaveFollowsNoLinkWhereThePictureGoesAndSaysWhy) {
  QTemporaryDir dir, elsewhere;
  ASSERT_TRUE(dir.isValid() && elsewhere.isValid());
  const std::string base = dir.filePath("run").toStdString();
  const std::string target = elsewhere.filePath("made-through-a-link").toStdString();
  ASSERT_EQ(symlink(target.c_str(), (base + ".png").c_str()), 0);
  SetSavePathAnswer([&](const std::string&) { return base; });
  std::vector<std::string> dialogs;
  SetDialogAutoAnswer([&](const std::string& text) {
    dialogs.push_back(text);
    return mrYes;
  });
  HandOverRunResults(SomeResults());
  Action("Save results...")->trigger();
  EXPECT_EQ(dialogs, (std::vector<std::string>{"run.png exists already. Replace?",
                                               "Could not save: " + base + ".png: it is a link"}));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target))) << "nothing made through the link";
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(base + ".json")));
}

// How far each figure moved since the earlier run: only figures both runs
// have, with a sign, one decimal in no locale, and the earlier run's date.
TEST(MovementTest, EachFigureBothRunsHaveWithItsSignSinceTheEarlierDate) {
  RunResults earlier, now;
  earlier.Date = "2026-11-02T10:00:00Z";
  earlier.ReadAverage = 5000;
  earlier.BurstKBps = 40000;
  earlier.AccessTimeMs = 12.0;
  earlier.WriteAverage = 3000;
  now.ReadAverage = 4385;
  now.BurstKBps = 40200;
  now.AccessTimeMs = 11.9999;
  EXPECT_EQ(MovementText(now, earlier), "read average -12.3 %, burst +0.5 %, access time +0.0 % since 2026-11-02");
  EXPECT_EQ(MovementClauses(now, earlier).back(), "since 2026-11-02");
  RunResults none;
  EXPECT_EQ(MovementText(none, earlier), "");
}

}  // namespace
