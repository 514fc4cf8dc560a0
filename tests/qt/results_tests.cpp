// What the desktop adds to the results window: the sweep's progress, and
// saving and copying the results.
#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "drive/rerode.h"
#include "machines.h"
#include "qt_fixture.h"
#include "qthistory.h"
#include "qtresults.h"
#include "results.h"
#include "resultsfile.h"
#include "support.h"
#include "system.h"
#include "ui/ufg.h"
#include "ui/zodu1.h"

namespace {

class ResultsWindowTest : public QtFrontEndTest {
 protected:
  void SetUp() override {
    QtFrontEndTest::SetUp();
    results::ResetRunResults();
    Application->CreateForm(fm);
    Application->CreateForm(fg);
    fg->Show();
  }
  void TearDown() override {
    results::ResetRunResults();
    QtFrontEndTest::TearDown();
  }
  QLabel* Progress() { return WidgetOf<QLabel>(*fg, "sweepProgress"); }
  QAction* Action(const QString& text) {
    for (QAction* a : WindowOf(*fg)->actions()) {
      if (a->text() == text) return a;
    }
    return nullptr;
  }
  // A run of `zones` zones starts to show its results.
  static void RunStarts(int zones) {
    RunResults start;
    for (int q = 1; q <= zones; ++q) start.Zones.push_back({q, (q - 1) * 65536, std::to_string(q) + ".00mb", {}, {}});
    HandOverRunStart(start);
  }
  // The sweep of `series` measures zone q: its point, where it has a figure,
  // and the zone handed over as the run does.
  static void Zone(TChartSeries* series, int q, std::optional<std::int64_t> figure = 5000) {
    const bool write = series == fg->Series4;
    if (figure) series->AddXY((q - 1) * 32.0, static_cast<double>(*figure), std::to_string(q) + ".00mb", clTeeColor);
    ZoneResult zone = results::RunStarted()->Zones.at(static_cast<std::size_t>(q - 1));
    (write ? zone.Write : zone.Read) = figure;
    HandOverZone(write, zone);
    Application->ProcessMessages();
  }
};

TEST_F(ResultsWindowTest, TheProgressShowsTheZoneWhileALineIsDrawnAndGoesWhenTheRunMovesOn) {
  ASSERT_NE(Progress(), nullptr);
  EXPECT_FALSE(Progress()->isVisible());
  // The count is the run's zones: the chart's axis is left as the window
  // made it, automatic.
  RunStarts(10);
  Zone(fg->Series1, 1);
  EXPECT_TRUE(Progress()->isVisible());
  EXPECT_EQ(Progress()->text(), "Read: zone 1 of 10");
  // Under the charts, clear of the button, beneath it in any case.
  QRect at = Progress()->geometry();
  EXPECT_GE(at.top(), fg->Chart3->Top() + fg->Chart3->Height());
  EXPECT_FALSE(at.intersects(WidgetOf(*fg, "Button1")->geometry()));
  QTest::qWait(SweepProgress::kUpdateMs + 20);
  Zone(fg->Series1, 2, std::nullopt);
  EXPECT_EQ(Progress()->text(), "Read: zone 2 of 10") << "a zone without a figure draws no point, but was measured";
  EXPECT_EQ(results::RunStarted()->Zones[0].Read, 5000) << "the platform keeps the zones as they come";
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
  } cases[] = {
      {0, "about 0:00 left"}, {65.4, "about 1:05 left"}, {3725, "about 1:02:05 left"}, {-3, "about 0:00 left"}};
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
  r.Summary = {"Access time: 12.3ms", "Burst speed: 19664kps",
               "Read speed - maximum 5120.0kps, minimum 5120.0kps, average 5120.0kps", "CPU utilization: 3.1%"};
  return r;
}

TEST_F(ResultsWindowTest, SaveWritesThePictureAndTheResultsBesideItAndCopyTakesTheSummary) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string base = dir.filePath("run").toStdString();
  int asked = 0;
  std::string offered;
  answers_.savePath = [&](const std::string& path) {
    ++asked;
    offered = path;
    return base;  // no suffix: the picture gets .png
  };
  QAction* save = Action("Save results...");
  QAction* copy = Action("Copy");
  ASSERT_TRUE(save && copy);
  EXPECT_EQ(save->shortcut(), QKeySequence(QKeySequence::Save));
  save->trigger();
  EXPECT_EQ(asked, 0) << "no run has ended: nothing to save";

  HandOverRunResults(SomeResults());
  save->trigger();
  ASSERT_EQ(asked, 1);
  EXPECT_EQ(QString::fromStdString(offered), QDir::current().filePath(SuggestedSaveName(*results::LatestRunResults())))
      << "the run's name, in the working folder";
  // The window, and beneath it the drive, the date and every summary line.
  QImage picture(QString::fromStdString(base + ".png"));
  const QSize window = WindowOf(*fg)->size();
  const int band = picture.height() - window.height();
  EXPECT_EQ(picture.width(), window.width());
  EXPECT_GE(band, 6 * WindowOf(*fg)->fontMetrics().lineSpacing());
  EXPECT_GT(CountColour(picture, QColor(0, 0, 0), QRect(0, window.height(), window.width(), band)), 100)
      << "no text beneath the window";
  RunResults read;
  std::string error;
  ASSERT_TRUE(results::ReadRunResults(base + ".json", &read, &error)) << error;
  ASSERT_EQ(read.Zones.size(), 2u);
  EXPECT_EQ(read.Zones[0].Read, 5120);
  EXPECT_EQ(read.AccessTimeMs, 12.25);

  // Saving over them asks first; No leaves both as they were.
  std::ofstream(base + ".json") << "kept\n";
  answers_.box = [](QMessageBox& box) {
    EXPECT_EQ(box.text(), "run.png and run.json exist already. Replace?");
    return mrNo;
  };
  save->trigger();
  std::ifstream kept(base + ".json");
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "kept");

  copy->trigger();
  const std::string date = ShownDate(results::LatestRunResults()->Date);
  EXPECT_EQ(date.size(), 23u) << date;  // 2026-12-12 14:03:27 UTC
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "Drive: Physical Drive 0\nDate: " + date +
                "\nAccess time: 12.3ms\nBurst speed: 19664kps\n"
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
  answers_.savePath = [&](const std::string&) { return base; };
  std::vector<std::string> dialogs;
  answers_.box = [&](QMessageBox& box) {
    dialogs.push_back(box.text().toStdString());
    return mrYes;
  };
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

RunResults Drive(const std::string& name, std::optional<std::string> path, RunEnd end = RunEnd::Completed) {
  RunResults r;
  r.DeviceName = name;
  r.DevicePath = std::move(path);
  r.SectorSize = 512;
  r.Sectors = 2000000;
  r.Date = "2026-12-12T14:03:27Z";
  r.End = end;
  return r;
}

TEST(CompareNoteTest, SaysWhereTheGreyCurvesAreOfAnotherDriveOrAnIncompleteRun) {
  const std::string date = "2026-12-12 14:03:27 UTC";
  const RunResults disk = Drive("DISK, 1.0 GiB, /dev/sdb", "/dev/sdb");
  struct Case {
    const char* what;
    RunResults earlier;
    const RunResults* current;
    std::string note;
  } cases[] = {
      {"the same drive, completed", disk, &disk, ""},
      {"before any run", disk, nullptr, ""},
      {"another drive", Drive("OTHER, 2.0 GiB, /dev/sdc", "/dev/sdc"), &disk,
       "The grey curves are of another drive, OTHER, 2.0 GiB, /dev/sdc, in a run of " + date + "."},
      {"the same name at another path", Drive("DISK, 1.0 GiB, /dev/sdb", "/dev/sdd"), &disk,
       "The grey curves are of another drive, DISK, 1.0 GiB, /dev/sdb, in a run of " + date + "."},
      {"the same drive, cancelled", Drive("DISK, 1.0 GiB, /dev/sdb", "/dev/sdb", RunEnd::Cancelled), &disk,
       "The grey curves are of this drive, in a run of " + date + " that was cancelled."},
      {"another drive, failed", Drive("OTHER", std::nullopt, RunEnd::Failed), &disk,
       "The grey curves are of another drive, OTHER, in a run of " + date + " that failed."},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareNote(c.earlier, c.current), c.note) << c.what;
}

// The note stands under the summary lines whenever the window comes up for
// a run of another drive than the grey curves', and goes for one of theirs.
using CompareNoteWindowTest = QtFrontEndTest;

TEST_F(CompareNoteWindowTest, StandsUnderTheSummaryWhileTheCurvesAreOfAnotherDrive) {
  int argc = 0;
  SetFrontEnd(MakeQtFrontEnd(argc, nullptr, nullptr, Drive("OTHER", std::nullopt)));
  Application->CreateForm(fm);
  Application->CreateForm(fg);
  RunResults current = Drive("Physical Drive 0", std::nullopt);
  current.Date.clear();
  HandOverRunStart(current);
  fg->Show();
  auto* note = WindowOf(*fg)->findChild<QLabel*>("compareNote");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  EXPECT_TRUE(note->text().startsWith("The grey curves are of another drive, OTHER,")) << note->text().toStdString();
  const QRect summary = WidgetOf(*fg, "Label5")->geometry();
  EXPECT_GT(note->geometry().top(), summary.bottom());
  EXPECT_FALSE(note->geometry().intersects(WidgetOf(*fg, "Button1")->geometry()));
  EXPECT_LE(note->fontMetrics().horizontalAdvance(note->text()), note->width());

  fg->Hide();
  current.DeviceName = "OTHER";
  HandOverRunStart(current);
  fg->Show();
  EXPECT_FALSE(note->isVisible());
  results::ResetRunResults();
}

// The whole program on a simulated drive of 100 GB/s (104,857,600 KiB/s)
// with the most zones a plan gives, read and written, in the window as it
// opens and made larger: every summary line is whole inside its label's part
// of the window and clear of the button, and there is room under the lines
// for three more.
class FastDriveTest : public QtFrontEndTest {
 protected:
  void SetUp() override {
    QtFrontEndTest::SetUp();
    ASSERT_FALSE(folder_.path().empty());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    // 1.25 TiB: 40,000 zones of 32 MiB, which the plan spaces to 20,000.
    // A counter of 1,048,576,000 ticks a second and 10 ticks a KiB.
    win32::SetMachine(
        testsupport::LoadMachine(testsupport::MachineSpec()
                                     .Frequency(1048576000)
                                     .Drive(testsupport::DriveSpec(40000ll * 65536 + 1).ExactSize().ReadRate(10))));
    win32::SetHaltHook([] {
      std::fputs("the program ended the test process (a failed run?)\n", stderr);
      std::_Exit(1);
    });
    ResetProgramState();
    RerodeStart();
    ASSERT_TRUE(DiscoverDrives(true, "0A"));
    Application->CreateForm(fm);
    Application->CreateForm(fg);
    fm->Show();
  }
  void TearDown() override {
    win32::SetHaltHook(nullptr);
    std::filesystem::current_path(previous_);
    QtFrontEndTest::TearDown();
    win32::SetMachine(nullptr);
  }

  // Every summary line whole in the window and off the button; the button
  // row's labels off it too.
  void ExpectEveryFigureReadable() {
    FormWindow* window = WindowOf(*fg);
    const QRect button = WidgetOf(*fg, "Button1")->geometry();
    EXPECT_TRUE(window->rect().contains(button));
    for (const char* name : {"Label3", "Label4", "Label5"}) {
      SCOPED_TRACE(name);
      auto* line = WidgetOf<QLabel>(*fg, name);
      ASSERT_TRUE(line && line->isVisible());
      const QRect visible = line->geometry() & window->rect();
      EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), visible.width()) << line->text().toStdString();
      EXPECT_FALSE(line->geometry().intersects(button));
    }
    for (const char* name : {"Label1", "Label2"}) {
      EXPECT_FALSE(WidgetOf(*fg, name)->geometry().intersects(button)) << name;
    }
    EXPECT_GE(button.top() - WidgetOf(*fg, "Label5")->geometry().bottom(), 3 * 17) << "room for three more lines";
  }

  const testsupport::TempDir folder_{"spindlex-qt"};
  std::filesystem::path previous_;
};

TEST_F(FastDriveTest, EveryFigureOfAHundredGigabytesASecondIsWholeAndOffTheButton) {
  answers_.box = [](QMessageBox&) { return mrYes; };  // the write test's warning
  fm->cbwrite->SetChecked(true);
  ASSERT_TRUE(fm->cbwrite->Checked());
  fm->Button2Click(nullptr);
  ASSERT_EQ(fg->Button1->Caption(), "&Ok");
  ASSERT_EQ(fg->Series1->Count(), 20000);
  ASSERT_EQ(fg->Series4->Count(), 20000);
  const std::string speeds = "maximum 104857600.0kps, minimum 104857600.0kps, average 104857600.0kps";
  EXPECT_EQ(fg->Label3->Caption(), "Read speed - " + speeds);
  EXPECT_EQ(fg->Label4->Caption(), "Write speed - " + speeds);
  Application->ProcessMessages();
  {
    SCOPED_TRACE("as the window opens");
    ExpectEveryFigureReadable();
  }

  // Made larger by its user: the charts and the lines take the room.
  FormWindow* window = WindowOf(*fg);
  const QRect chart = WidgetOf(*fg, "Chart1")->geometry(), bars = WidgetOf(*fg, "Chart3")->geometry();
  window->resize(1100, 640);
  Application->ProcessMessages();
  EXPECT_EQ(fg->ClientWidth(), 1100);
  EXPECT_EQ(WidgetOf(*fg, "Chart1")->geometry(), chart.adjusted(0, 0, 1100 - 720, 640 - 427));
  EXPECT_EQ(WidgetOf(*fg, "Chart3")->geometry(), bars.adjusted(0, 640 - 427, 1100 - 720, 640 - 427));
  EXPECT_EQ(WidgetOf(*fg, "Label3")->width(), 1080);
  {
    SCOPED_TRACE("made larger");
    ExpectEveryFigureReadable();
  }
  // Never smaller than it opens.
  window->resize(500, 300);
  Application->ProcessMessages();
  EXPECT_EQ(window->size(), QSize(720, 427));
}

}  // namespace
