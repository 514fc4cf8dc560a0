// The two windows through the scripted front end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bench/phases.h"
#include "fixture.h"
#include "support/WinGen.h"
#include "tee.h"
#include "ui/ufg.h"
#include "ui/zodu1.h"

namespace {

// A fixed drive with letters CD, a fixed drive without letters and a
// removable drive with letter E, as the port driver reports them.
std::string ThreeDrives() {
  std::string units, registry;
  const char* names[] = {"FIXED ONE", "FIXED TWO", "REMOVABLE"};
  const char* letters[] = {"\"CurrentDriveLetterAssignment\": \"CD\"", "", "\"CurrentDriveLetterAssignment\": \"E\""};
  for (int i = 0; i < 3; ++i) {
    units += std::string(i ? "," : "") + R"({ "type": 0, "capacity": 100000, "devNode": )" + std::to_string(i + 1) +
             R"(, "name": ")" + names[i] + R"(" })";
    registry += std::string(i ? "," : "") + R"("HKEY_DYN_DATA\\Config Manager\\Enum\\0000000)" + std::to_string(i + 1) +
                R"(": { "HardWareKey": "K)" + std::to_string(i) + R"(" },
        "HKEY_LOCAL_MACHINE\\Enum\\K)" +
                std::to_string(i) + R"(": { )" + letters[i] + " }";
  }
  return R"({ "platform": "win95", "portDriver": { "units": [)" + units + R"(] }, "registry": {)" + registry +
         R"(}, "volumes": { "C": { "driveType": 3 }, "E": { "driveType": 2, "totalClusters": 20000 } } })";
}

const char* kRefusal =
    "dialog mtInformation \"Write test is only available on non-partitioned (blank) drives!\" [OK] -> OK\n";
const char* kRemovable =
    "dialog mtInformation \"This is a removable drive.  Write tests will destroy data written on this disk. "
    "Continue?\" [Yes,No] -> ";
const char* kFixed =
    "dialog mtInformation \"Write tests will only be performed on non-partitioned hard drives.  If you have a drive "
    "that is fully partitioned with NTFS, Unix, Linux, or any other non-DOS operating system the data will be "
    "destroyed.  Continue?\" [Yes,No] -> ";

}  // namespace

TEST(MainWindow, ListsEveryDriveWithItsAccess) {
  ProgramRun run = RunProgram(ThreeDrives(), "");
  EXPECT_EQ(run.transcript.substr(0, run.transcript.find("index")),
            "clear cbdrive\n"
            "list cbdrive \"(Read Only) CD: FIXED ONE\"\n"
            "list cbdrive \"(Read/Write) FIXED TWO\"\n"
            "list cbdrive \"(Read/Write) REMOVABLE\"\n");
  EXPECT_EQ(run.log, "<no log>");
}

// The list names a simulated drive exactly as its machine file does, its
// padding kept: two drives of one model are told apart by what their files
// say of them, and drives without a name by their number.
TEST(MainWindow, ListsSimulatedDrivesByTheNamesTheirMachineFileGives) {
  using testsupport::DriveSpec;
  const std::string model = "ATA     ST3000DM001-1CH1  ";
  auto at = [](int port) { return nlohmann::ordered_json{{"port", port}, {"path", 0}, {"target", 0}, {"lun", 0}}; };
  const std::string machine = testsupport::MachineSpec()
                                  .Drive(DriveSpec(100000).Identifier(model + ", 2.7 TiB, /dev/sda").Set("scsi", at(0)))
                                  .Drive(DriveSpec(100000).Identifier(model + ", 2.7 TiB, /dev/sdb").Set("scsi", at(1)))
                                  .Drive(DriveSpec(100000).Set("scsi", "fails"))
                                  .Drive(DriveSpec(100000).Set("scsi", "fails"));
  ProgramRun run = RunProgram(machine, "");
  std::string listed = "clear cbdrive\n";
  for (const std::string& name : {model + ", 2.7 TiB, /dev/sda", model + ", 2.7 TiB, /dev/sdb",
                                  std::string("Physical Drive 2"), std::string("Physical Drive 3")}) {
    listed += "list cbdrive \"(Read/Write) " + name + "\"\n";
  }
  EXPECT_EQ(run.transcript.substr(0, run.transcript.find("index")), listed);
  EXPECT_EQ(run.transcript.find("fm.Label4"), std::string::npos) << "the simulated computer says nothing more";
}

TEST(MainWindow, WriteTestWarnings) {
  struct Case {
    std::string script;
    std::string dialogs;
    bool checked;
  } cases[] = {
      {"check cbwrite", kRefusal, false},
      {"select 3\nanswer No\ncheck cbwrite", std::string(kRemovable) + "No\n", false},
      {"select 3\ncheck cbwrite", std::string(kRemovable) + "No\n", false},  // no answer: No
      {"select 3\nanswer Yes\ncheck cbwrite", std::string(kRemovable) + "Yes\n", true},
      {"select 2\nanswer Yes\ncheck cbwrite", std::string(kFixed) + "Yes\n", true},
      {"select 2\nanswer No\ncheck cbwrite", std::string(kFixed) + "No\n", false},
      // A change of drive unchecks the box, also from one confirmed writable drive to another.
      {"select 2\nanswer Yes\ncheck cbwrite\nselect 3", std::string(kFixed) + "Yes\n", false},
      // Picking the drive that is already chosen is no change: the confirmed box stays.
      {"select 2\nanswer Yes\ncheck cbwrite\nselect 2", std::string(kFixed) + "Yes\n", true},
      {"select 3\nanswer Yes\ncheck cbwrite\nselect 3\nselect 3", std::string(kRemovable) + "Yes\n", true},
  };
  for (const Case& c : cases) {
    ProgramRun run = RunProgram(ThreeDrives(), c.script + "\nwait cbwrite \"Enable write test\"\n");
    std::string dialogs;
    for (std::size_t at = run.transcript.find("dialog"); at != std::string::npos;
         at = run.transcript.find("dialog", at + 1)) {
      dialogs += run.transcript.substr(at, run.transcript.find('\n', at) + 1 - at);
    }
    EXPECT_EQ(dialogs, c.dialogs) << c.script;
    EXPECT_EQ(fm->cbwrite->Checked(), c.checked) << c.script;
  }
}

// Above each of them, what it is about: the drive and its size (a platform
// that knows more about the drive says where it is and what it holds).
TEST(MainWindow, TheWriteTestDialogsNameTheDrive) {
  ProgramRun run = RunProgram(ThreeDrives(), "check cbwrite\nselect 3\nanswer Yes\ncheck cbwrite\n");
  EXPECT_NE(run.transcript.find(std::string("detail \"FIXED ONE, 48.8 MiB\"\n") + kRefusal), std::string::npos)
      << run.transcript;
  EXPECT_NE(run.transcript.find(std::string("detail \"REMOVABLE, 78.1 MiB\"\n") + kRemovable + "Yes\n"),
            std::string::npos)
      << run.transcript;
}

// A sector size the run cannot measure exactly gets the no-media message,
// and the detail under it says what it is.
TEST(MainWindow, RunTestRefusesADriveWithoutUsableMedia) {
  const std::string sizes = "Spindlex tests drives of 512, 1024, 1536, 2048, 4096, 8192 or 16384 bytes per sector.";
  struct Case {
    int sectorSize;
    int sectors;
    std::string detail;  // "-": the run goes ahead
  } cases[] = {{512, 100000, "-"},
               {1536, 100000, "-"},
               {2048, 100000, "-"},
               {4096, 100000, "-"},
               {16384, 10000, "-"},
               {520, 100000, "Its sectors are 520 bytes; " + sizes},
               {3072, 100000, "Its sectors are 3072 bytes; " + sizes},
               {32768, 10000, "Its sectors are 32768 bytes; " + sizes},
               {0, 100000, "Its sector size could not be read."},
               {512, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectorSize) + " " + std::to_string(c.sectors));
    const std::string machine = testsupport::OneDrive(testsupport::DriveSpec(100000)
                                                          .SectorSize(c.sectorSize ? c.sectorSize : 512)
                                                          .ExactSize(c.sectors)
                                                          .BytesPerSector(c.sectorSize));
    ProgramRun run = RunProgram(machine, "click Button2\n");
    const std::string refusal =
        "dialog mtInformation \"No media in drive, load media, quit Spindlex, and start again.\" [OK] -> OK\n";
    bool ran = run.transcript.find("caption fm.Label3 \"Testing random access speed.\"") != std::string::npos;
    EXPECT_EQ(ran, c.detail == "-");
    if (c.detail == "-") continue;
    const std::string shown = c.detail.empty() ? refusal : "detail \"" + c.detail + "\"\n" + refusal;
    EXPECT_NE(run.transcript.find(shown), std::string::npos) << run.transcript;
    // The main window says it as soon as the drive is chosen.
    EXPECT_EQ(run.transcript.find("caption fm.Label4 \"" + c.detail + "\"") != std::string::npos, !c.detail.empty());
  }
}

TEST(MainWindow, ARunReadsTheDeviceOfTheSelectedRow) {
  // Rows and devices differ: a handle was taken before discovery, so the raw
  // devices' handles are not their rows; the port driver's rows hold units 0
  // and 3, as the system does not know units 1 and 2.
  const std::string disk = R"({ "sectors": 4259840 })";
  const std::string nt = R"({ "drives": [ )" + disk + "," + disk + " ] }";
  std::string units, registry;
  for (int u = 0; u < 4; ++u) {
    const std::string node = "0000000" + std::to_string(u + 1);
    units += std::string(u ? "," : "") + R"({ "type": 0, "devNode": )" + std::to_string(u + 1) + R"(, "drive": )" +
             disk + " }";
    if (u == 1 || u == 2) continue;
    registry += std::string(registry.empty() ? "" : ",") + R"("HKEY_DYN_DATA\\Config Manager\\Enum\\)" + node +
                R"(": { "HardWareKey": "K)" + node + R"(" }, "HKEY_LOCAL_MACHINE\\Enum\\K)" + node + R"(": { })";
  }
  const std::string win95 = R"({ "platform": "win95", "portDriver": { "units": [ )" + units + R"( ] },
      "registry": { )" + registry +
                            " } }";
  struct Case {
    const char* what;
    const std::string& machine;
    int row;     // 1: as the window starts; else picked in the list
    int device;  // the drive or unit that must be read, and no other
  } cases[] = {
      {"the first raw device", nt, 1, 0},
      {"the second raw device", nt, 2, 1},
      {"the fourth port-driver unit", win95, 2, 3},
  };
  for (const Case& c : cases) {
    ProgramRun run = RunProgram(
        c.machine,
        (c.row > 1 ? "select " + std::to_string(c.row) + "\n" : "") + "click Button2\nwait Button1 \"&Ok\"\n",
        [] { CreateEventA(nullptr, FALSE, FALSE, nullptr); });
    EXPECT_NE(run.log.find("64 zones to be tested"), std::string::npos) << c.what;
    SimMachine* sim = AsSim(win32::ActiveMachine());
    for (int d = 0; d < 4; ++d) {
      SimMedium* medium =
          &c.machine == &win95 ? sim->UnitMedium(d) : sim->DriveMedium("\\\\.\\PHYSICALDRIVE" + std::to_string(d));
      if (!medium) continue;
      EXPECT_EQ(medium->reads() > 0, d == c.device) << c.what << ": device " << d;
    }
  }
}

TEST(MainWindow, OptionsAreLockedDuringARun) {
  ProgramRun run = RunProgram(testsupport::OneDrive(testsupport::DriveSpec(4259840).ExactSize()),
                              "click Button2\nwait Series1 2\ncheck cbSizeCheck\nwait Button1 \"&Ok\"\n"
                              "click Button1\ncheck cbSizeCheck\n");
  EXPECT_NE(run.transcript.find("script 3: cbSizeCheck cannot be reached"), std::string::npos);
  EXPECT_TRUE(fm->cbSizeCheck->Checked());  // once the run is over
}

TEST(ResultsWindow, ButtonOneCancelsOrReturns) {
  UseMachine(R"({ "drives": [ { "sectors": 100000 } ] })");
  UseScript("");
  Application->CreateForm(fm);
  Application->CreateForm(fg);
  fg->Show();
  fm->Hide();
  ReturnWindow = fm;
  fg->Button1Click(fg->Button1);  // "Cancel"
  EXPECT_TRUE(fg->CancelRequested);
  EXPECT_TRUE(fg->Visible());
  for (const char* caption : {"&Ok", "cancel", "Cancel "}) {
    fg->CancelRequested = false;
    fg->Show();
    fm->Hide();
    fg->Button1->SetCaption(caption);
    fg->Button1Click(fg->Button1);
    EXPECT_FALSE(fg->CancelRequested) << caption;
    EXPECT_FALSE(fg->Visible()) << caption;
    EXPECT_TRUE(fm->Visible()) << caption;
  }
}

TEST(ResultsWindow, TheAccessTimeAxisFollowsEachRunAboveTwentyFiveMilliseconds) {
  // Every run above 25 ms sets the axis to 1.3 times its access time, lower
  // than before too; a run at or below 25 ms leaves it where it stands.
  ProgramRun run = RunProgram(R"({ "drives": [
      { "sectors": 2000000, "timing": { "seek": 39984 } },
      { "sectors": 2000000, "timing": { "seek": 29984 } },
      { "sectors": 2000000, "timing": { "seek": 9984 } } ] })",
                              "click Button2\nwait Button1 \"&Ok\"\nclick Button1\nselect 2\nclick Button2\n"
                              "wait Button1 \"Cancel\"\nwait Button1 \"&Ok\"\nclick Button1\nselect 3\nclick Button2\n"
                              "wait Button1 \"Cancel\"\nwait Button1 \"&Ok\"\n");
  std::size_t first = run.transcript.find("chart Chart2 left auto step 5 bottom 0..52 step 0");
  ASSERT_NE(first, std::string::npos) << run.transcript;
  EXPECT_NE(run.transcript.find("chart Chart2 left auto step 5 bottom 0..39 step 0", first), std::string::npos);
  EXPECT_DOUBLE_EQ(fg->Chart2->BottomAxis().Maximum(), 39.0);
  EXPECT_EQ(fg->Series2->YValue(0), 10.0);
}

TEST(Charts, BarMarksRoundAsTheLogDoes) {
  // An exact half goes away from zero, as in the log's "Access time:" line;
  // a value just below a half (12.35 is 12.3499... as a double) goes down.
  struct Case {
    double value;
    const char* mark;
  } cases[] = {
      {12.25, "12.3ms"}, {2.25, "2.3ms"}, {0.05, "0.1ms"}, {12.35, "12.3ms"},
      {9.96, "10ms"},    {0.04, "0ms"},   {2.5, "2.5ms"},  {1234.55, "1,234.5ms"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFloat("#,##0.#ms", c.value), c.mark) << c.value;
    if (c.value < 1000) {
      // The log's one-decimal figure, with the mark's optional decimal dropped when 0.
      std::string log = FixedText(c.value, 1);
      if (log.size() > 2 && log.compare(log.size() - 2, 2, ".0") == 0) log.resize(log.size() - 2);
      EXPECT_EQ(log + "ms", c.mark) << c.value;
    }
  }
  EXPECT_EQ(FormatFloat("#,##0.#mbps", 0.25), "0.3mbps");
  EXPECT_EQ(FormatFloat("#,##0mbps", 2.5), "3mbps");
}

TEST(Charts, RefuseAMaximumBelowTheMinimumAndANegativeIncrement) {
  UseMachine(R"({ "drives": [ { "sectors": 100000 } ] })");
  Application->CreateForm(fg);
  TChartAxis& axis = fg->Chart2->BottomAxis();
  EXPECT_THROW(axis.SetMaximum(-1), ETeeError);
  EXPECT_THROW(axis.SetMinimum(26), ETeeError);
  EXPECT_THROW(fg->Chart1->LeftAxis().SetIncrement(-50), ETeeError);
  EXPECT_EQ(axis.Maximum(), 25);
  EXPECT_EQ(fg->Chart1->LeftAxis().Increment(), 500);
  EXPECT_EQ(FormatFloat("#,##0.#ms", 12.46), "12.5ms");
  EXPECT_EQ(FormatFloat("#,##0.#mbps", 19.2036), "19.2mbps");
  EXPECT_EQ(FormatFloat("#,##0.#mbps", 1234.0), "1,234mbps");
  EXPECT_EQ(FormatFloat("#,##0.#ms", 0.04), "0ms");
}

TEST(ResultsWindow, TheBurstAxisGrowsToFitItsBarAndItsMark) {
  struct Case {
    double mbps, top;
  } cases[] = {{0, 80}, {61.5, 80}, {80, 80}, {100, 130}, {58593.75, 76171.875}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(BurstAxisMaximum(c.mbps), c.top) << c.mbps;

  // A drive of about 122 MB/s, then one of about 30: the axis follows each run.
  ProgramRun run = RunProgram(R"({ "drives": [
      { "sectors": 2000000, "timing": { "readStart": 8, "readEnd": 8 } },
      { "sectors": 2000000 } ] })",
                              "click Button2\nwait Button1 \"&Ok\"\nclick Button1\nselect 2\nclick Button2\n"
                              "wait Button1 \"Cancel\"\nwait Button1 \"&Ok\"\n");
  const std::size_t grown = run.transcript.find("chart Chart3 left auto step 0 bottom 0..158.");
  ASSERT_NE(grown, std::string::npos) << run.transcript;
  EXPECT_NE(run.transcript.find("chart Chart3 left auto step 0 bottom 0..80 step 0", grown), std::string::npos);
  EXPECT_DOUBLE_EQ(fg->Chart3->BottomAxis().Maximum(), 80);
}
