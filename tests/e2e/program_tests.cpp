// The program as a user starts it: settings in the environment, a script of
// user actions, the transcript, the log file and the exit status.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "machines.h"
#include "program.h"
#include "support.h"

#ifdef SPINDLEX_QT
#include <QImage>
#endif

namespace fs = std::filesystem;
using testsupport::DriveSpec;
using testsupport::Has;
using testsupport::MachineSpec;
using testsupport::OneDrive;
using testsupport::Outcome;
using testsupport::ReadText;
using testsupport::UnitSpec;
using testsupport::WriteText;

namespace {

class Program : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }
  void TearDown() override {
    // A file system a test mounted and did not get to unmount.
    if (!workDir_.empty()) testsupport::Shell("mountpoint -q " + workDir_.string() + " && umount " + workDir_.string());
  }

  // Runs the program in the test's folder (or in workDir_ when set); the
  // machine and script are written to the test's folder first unless empty.
  // env: more settings of the environment.
  Outcome Run(const std::string& machine, const std::string& script, bool keepLog = false,
              const char* devices = nullptr, bool desktop = false,
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return testsupport::RunProgram(Prepare(machine, script, keepLog, devices, desktop, env));
  }

  // The launch Run makes, for a test to add to.
  testsupport::Launch Prepare(const std::string& machine, const std::string& script, bool keepLog = false,
                              const char* devices = nullptr, bool desktop = false,
                              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    if (!machine.empty()) WriteText(folder_ / "machine.json", machine);
    testsupport::Launch launch;
    launch.program = SPINDLEX_BINARY;
    launch.folder = folder_;
    launch.workDir = workDir_;
    launch.script = script;
    launch.keepLog = keepLog;
    if (devices) {
      launch.env = {{"SPINDLEX_MACHINE", ""}, {"SPINDLEX_DEVICES", devices}};
    } else {
      launch.env = {{"SPINDLEX_MACHINE", (folder_ / "machine.json").string()}};
    }
    if (desktop) {
      launch.env.insert(launch.env.end(),
                        {{"SPINDLEX_UI", ""}, {"QT_QPA_PLATFORM", "offscreen"}, {"SPINDLEX_SCREENSHOTS", "."}});
    } else {
      launch.env.push_back({"SPINDLEX_UI", "headless"});
    }
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    return launch;
  }

  const testsupport::TempDir temp_{"spindlex-e2e"};
  const fs::path folder_ = temp_.path();
  fs::path workDir_;  // empty: the test's folder
};

constexpr const char* kHalted = "dialog mtError \"Read or write error, test halted.\" [OK] -> OK\n";
// The exit status of a run that ended in an error, and of a start without a drive.
constexpr int kRunFailed = 1;
constexpr int kNoDrive = 3;

// A disk whose size the program takes as it is: 30 zones.
DriveSpec Disk() { return DriveSpec(2000000).ExactSize(); }

// A Windows 95/98 computer whose port driver has this one unit, at device
// node 1, known to the registry.
std::string PortDriverOf(UnitSpec unit) { return MachineSpec().Unit(unit.Registered("K")); }

}  // namespace

// The message says which transfer failed, under its text, and the process
// ends with the status of a failed run (it used to end with 0, as success).
TEST_F(Program, AFailedTransferEndsTheProgramWithItsMessage) {
  struct Case {
    const char* where;
    std::int64_t bad;
    bool resultsShown;
    const char* transfer;
  } cases[] = {
      {"the first access read", 1957552, false, "Reading 1 sector at sector 1957552 failed."},
      {"a burst read", 150, false, "Reading 128 sectors at sector 104 failed."},
      {"the read sweep", 655500, true, "Reading 64 sectors at sector 655488 failed."},
  };
  for (const Case& c : cases) {
    Outcome o = Run(OneDrive(Disk().Bad(c.bad, 1)), "click Button2\n");
    EXPECT_EQ(o.status, kRunFailed) << c.where;
    EXPECT_EQ(o.log, "Read/write error.\r\n") << c.where;
    const std::string ending = std::string("caption fg.Button1 \"&Ok\"\ndetail \"") + c.transfer + "\"\n" + kHalted;
    // Nothing runs after the message: the transcript ends with it.
    ASSERT_GE(o.transcript.size(), ending.size());
    EXPECT_EQ(o.transcript.substr(o.transcript.size() - ending.size()), ending) << c.where;
    EXPECT_EQ(Has(o.transcript, "show fg"), c.resultsShown) << c.where;
  }
}

TEST_F(Program, TheSizeCheckDoesNotTakeABadStretchForTheEnd) {
  // 2 GiB with 200 unreadable sectors at 3,145,728, where the probe's search
  // looks second: before, the run took them for the drive's end and measured
  // 47 zones with success. It keeps the table's 63 zones and stops at zone
  // 49, the one that starts in the stretch.
  Outcome o = Run(OneDrive(DriveSpec(4194304).ExactSize().Bad(3145728, 200)), "check cbSizeCheck\nclick Button2\n");
  EXPECT_EQ(o.status, kRunFailed);
  EXPECT_TRUE(Has(o.transcript, "bottom 0..1984 ")) << o.transcript;  // 63 zones
  EXPECT_TRUE(Has(o.transcript, "point Series1 1504 "));              // zone 48
  EXPECT_FALSE(Has(o.transcript, "point Series1 1536 "));
  EXPECT_EQ(o.log, "Read/write error.\r\n");
  EXPECT_TRUE(Has(o.transcript, kHalted));
}

TEST_F(Program, TinyDrivesAreReadAndWrittenWithinTheirEnd) {
  // The 720 KB floppy keeps its read plan (zones of 178 sectors, 89 KiB); for
  // a write test its zones move closer so that the last zone's closing read
  // ends on the medium. The smallest drive that passes the burst read is
  // written with one timed transfer a zone.
  struct Case {
    std::int64_t sectors;
    const char* script;
    const char* zones;
    bool written;
  } cases[] = {
      {1440, "click Button2\nwait Button1 \"&Ok\"\n", "8 zones to be tested (89kb zones).", false},
      {1440, "answer Yes\ncheck cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n", "8 zones to be tested (84kb zones).",
       true},
      {1000, "click Button2\nwait Button1 \"&Ok\"\n", "8 zones to be tested (57kb zones).", false},
      {232, "answer Yes\ncheck cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n", "8 zones to be tested (2kb zones).",
       true},
  };
  for (const Case& c : cases) {
    Outcome o = Run(MachineSpec().Floppy('A', DriveSpec(c.sectors).ExactSize().Removable()), c.script);
    SCOPED_TRACE(std::to_string(c.sectors) + (c.written ? " written" : " read"));
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(Has(o.transcript, kHalted)) << o.log;
    EXPECT_TRUE(Has(o.log, std::string("\r\n") + c.zones + "\r\n")) << o.log;
    EXPECT_EQ(Has(o.log, "\r\nWrite speeds\r\n"), c.written) << o.log;
    EXPECT_TRUE(Has(o.transcript, c.written ? "point Series4 224 " : "point Series1 224 "));  // all eight zones
  }
}

TEST_F(Program, ALogThatCannotBeCreatedEndsTheProgramBeforeAnyRead) {
  fs::create_directory(folder_ / "spindlex.log");
  Outcome o = Run(OneDrive(Disk()), "click Button2\n", true);
  EXPECT_EQ(o.status, kRunFailed);
  EXPECT_TRUE(Has(o.transcript,
                  "detail \"spindlex.log: not written: it is a folder\"\n"
                  "dialog mtError \"Error opening spindlex.log\" [OK] -> OK\n"))
      << o.transcript;
  EXPECT_FALSE(Has(o.transcript, "Testing random access speed."));
  EXPECT_TRUE(fs::is_directory(folder_ / "spindlex.log"));
}

TEST_F(Program, ALogLineThatCannotBeWrittenEndsTheRunNotTheProgram) {
  // A file size limit of 100 bytes: the log's room is set aside beyond it
  // (the room keeps the file's size), its lines then fail from the third on.
  // tmpfs counts the room against the limit too, and refuses it at once.
  struct statfs fs {};
  if (statfs(folder_.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
    GTEST_SKIP() << "the test's folder is on tmpfs, which refuses room beyond the file size limit";
  }
  testsupport::Launch launch = Prepare(OneDrive(Disk()),
                                       "click Button2\nwait Button1 \"&Ok\"\nclick Button1\nwait Button2 \"Run Test\"\n"
                                       "click Button2\nwait Button1 \"&Ok\"\n");
  launch.beforeStart = [] {
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  };
  launch.watch = [](const std::string&, pid_t) {};  // the transcript through a terminal, which has no size
  Outcome o = testsupport::RunProgram(launch);
  EXPECT_EQ(o.status, kRunFailed) << "the program went on, and ends as a run failed";
  const std::string error = "dialog mtError \"Error writing spindlex.log: File too large.\" [OK] -> OK\n";
  std::size_t first = o.transcript.find(error);
  ASSERT_NE(first, std::string::npos) << o.transcript;
  // The program went on: a second run came and failed the same way.
  EXPECT_NE(o.transcript.find(error, first + 1), std::string::npos);
  EXPECT_TRUE(Has(o.transcript, "caption fg.Button1 \"&Ok\"\n" + error));
  EXPECT_TRUE(Has(o.transcript, "enabled fm.Button2 true"));
  // The log as far as it got.
  EXPECT_EQ(o.log.substr(0, 23), "Spindlex version 2.61\r\n");
}

TEST_F(Program, ALogWithoutRoomStopsTheRunBeforeItsFirstTransfer) {
  // A working folder on a small file system of the test's own, mounted over
  // a subfolder: full to the last byte, or with room to spare.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const std::string machine = R"({ "drives": [ { "sectors": 100000, "image": "disk.img" } ] })";
  const std::string script = "answer Yes\ncheck cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n";
  ASSERT_TRUE(testsupport::FillRandom(folder_ / "disk.img", 100000 * 512));
  const std::uint64_t unwritten = testsupport::Checksum(folder_ / "disk.img");
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "with room");
    workDir_ = folder_ / "small";
    fs::create_directory(workDir_);
    ASSERT_TRUE(testsupport::Shell("mount -t tmpfs -o size=4m tmpfs " + workDir_.string()));
    WriteText(workDir_ / "spindlex.log", "from an earlier run\r\n");
    if (full) testsupport::Shell("dd if=/dev/zero bs=64k of=" + (workDir_ / "filler").string());
    Outcome o = Run(machine, script, true);
    struct stat log {};
    stat((workDir_ / "spindlex.log").c_str(), &log);
    testsupport::Shell("umount " + workDir_.string());
    EXPECT_EQ(o.status, full ? kRunFailed : 0);
    if (full) {
      EXPECT_TRUE(Has(o.transcript, "dialog mtError \"Error opening spindlex.log\" [OK] -> OK\n")) << o.transcript;
      EXPECT_FALSE(Has(o.transcript, "Testing random access speed.")) << "no transfer";
      EXPECT_EQ(testsupport::Checksum(folder_ / "disk.img"), unwritten);
      EXPECT_EQ(o.log, "from an earlier run\r\n");
    } else {
      EXPECT_TRUE(Has(o.log, "\r\nWrite speeds\r\n")) << o.transcript;
      // The room the log did not use is given back.
      EXPECT_EQ(log.st_size, static_cast<off_t>(o.log.size()));
      EXPECT_LE(log.st_blocks * 512, 8192);
    }
  }
}

TEST_F(Program, AnUnsupportedDeviceLeavesTheOldLogAlone) {
  WriteText(folder_ / "spindlex.log", "from an earlier run\r\n");
  Outcome o = Run(PortDriverOf(UnitSpec(100000, 1).Flags(4)), "click Button2\n", true);
  EXPECT_EQ(o.status, kRunFailed);
  EXPECT_EQ(o.log, "from an earlier run\r\n");
  EXPECT_TRUE(Has(o.transcript,
                  "detail \"The port driver says it cannot test this drive (its device flags are 00000004).\"\n"
                  "dialog mtError \"Device not supported (1).\" [OK] -> OK\n"))
      << o.transcript;
}

TEST_F(Program, EveryRunEmptiesAnOldLogFirst) {
  struct Case {
    const char* run;
    std::string machine, script, log;  // a whole run: how its log begins
    bool whole;
    int status;
  } cases[] = {
      {"a whole run", OneDrive(Disk()), "click Button2\nwait Button1 \"&Ok\"\n", "Spindlex version 2.61\r\n", true, 0},
      {"a cancelled run", OneDrive(Disk()), "click Button2\nwait Series1 2\nclick Button1\nwait Button1 \"&Ok\"\n",
       "User cancel.\r\n", false, 0},
      {"a run cancelled in the processor measurement", OneDrive(Disk()),
       "click Button2\nwait Label5 \"Calculating CPU speed 3\"\nclick Button1\nwait Button1 \"&Ok\"\n", "", false, 0},
      {"a failed run", OneDrive(Disk().Bad(1957552, 1)), "click Button2\n", "Read/write error.\r\n", false, kRunFailed},
  };
  for (const Case& c : cases) {
    WriteText(folder_ / "spindlex.log", "from an earlier run\r\n");
    Outcome o = Run(c.machine, c.script, true);
    EXPECT_EQ(o.status, c.status) << c.run;
    if (c.whole) {
      EXPECT_EQ(o.log.substr(0, c.log.size()), c.log) << c.run;
      EXPECT_EQ(std::count(o.log.begin(), o.log.end(), '\n'), 7 + 30) << c.run;
    } else {
      EXPECT_EQ(o.log, c.log) << c.run;
    }
  }
}

// The results file of every run, however it ends, against its log.
TEST_F(Program, EveryRunWritesItsResultsFileAsItsLogHasIt) {
  struct Case {
    const char* run;
    std::string machine, script;
    const char* status;
    const char* message;
    int zones, readZones;  // -1: some, not all
  } cases[] = {
      {"a whole run", OneDrive(Disk()), "click Button2\nwait Button1 \"&Ok\"\n", "completed", "", 30, 30},
      {"a cancelled run", OneDrive(Disk()), "click Button2\nwait Series1 2\nclick Button1\nwait Button1 \"&Ok\"\n",
       "cancelled", "User cancel.", 30, -1},
      {"a run that failed in its read sweep", OneDrive(Disk().Bad(655500, 1)), "click Button2\n", "failed",
       "Read or write error, test halted. Reading 64 sectors at sector 655488 failed.", 30, 10},
      {"an unsupported device", PortDriverOf(UnitSpec(100000, 1).Flags(4)), "click Button2\n", "failed",
       "Device not supported (1).", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    fs::remove(folder_ / "results.json");
    Outcome o = Run(c.machine, c.script, false, nullptr, false, {{"SPINDLEX_RESULTS", "results.json"}});
    EXPECT_EQ(o.status, std::string(c.status) == "failed" ? kRunFailed : 0);
    const nlohmann::json j = nlohmann::json::parse(ReadText(folder_ / "results.json"), nullptr, false);
    ASSERT_TRUE(j.is_object()) << ReadText(folder_ / "results.json");
    EXPECT_EQ(j["version"], 2);
    EXPECT_EQ(j["status"], c.status);
    EXPECT_EQ(j["message"], c.message);
    EXPECT_EQ(j["date"].get<std::string>().size(), 20u) << j["date"];  // 2026-12-12T14:03:27Z
    ASSERT_EQ(j["zones"].size(), static_cast<std::size_t>(c.zones));
    int read = 0;
    for (const auto& z : j["zones"]) read += !z["read"].is_null();
    if (c.readZones < 0) {
      EXPECT_GT(read, 0);
      EXPECT_LT(read, c.zones);
    } else {
      EXPECT_EQ(read, c.readZones);
    }
    if (std::string(c.status) != "completed") continue;
    // The log's figures, zone by zone and on average; the access time exact.
    std::vector<std::string> lines;
    std::stringstream log(o.log);
    for (std::string line; std::getline(log, line);) lines.push_back(line.substr(0, line.size() - 1));
    ASSERT_EQ(lines.size(), 7u + 30);
    for (int q = 0; q < 30; ++q) EXPECT_EQ(std::to_string(j["zones"][q]["read"].get<long long>()), lines[5 + q]);
    EXPECT_EQ(lines[36], "Average read speed: " + std::to_string(std::llrint(j["averages"]["read"].get<double>())));
    EXPECT_TRUE(j["averages"]["write"].is_null());
    EXPECT_EQ(lines[35], "Burst speed: " + std::to_string(std::llrint(j["burstKBps"].get<double>())) + "kps");
    EXPECT_TRUE(j["accessTimeMs"].is_number_float());
    EXPECT_EQ(j["device"]["name"], lines[1].substr(7));
    EXPECT_EQ(j["options"]["write"], false);
  }
}

// Files the program writes, with what another user may have planted where
// they go: the program runs as root in a folder everyone may write to.
namespace {

mode_t TypeOf(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// What is planted at a name in place of a regular file, what the program
// calls it, and the check that it, and what it leads to, are as they were.
struct Planting {
  std::string what, problem;
  std::function<void(const fs::path& at)> plant;
  std::function<void(const fs::path& at)> expectKept;
};

// Links into `elsewhere`, a folder of the test's own, and to `device`, a
// loop device over random bytes ("": not attached here). Planted by user
// 65534 where the test runs as root.
std::vector<Planting> Plantings(const fs::path& elsewhere, const std::string& device) {
  WriteText(elsewhere / "precious", "precious\n");
  auto link = [](const fs::path& to) { return [to](const fs::path& at) { fs::create_symlink(to, at); }; };
  std::vector<Planting> plantings = {
      {"a link to a file in another folder", "it is a link", link(elsewhere / "precious"),
       [elsewhere](const fs::path& at) {
         EXPECT_EQ(TypeOf(at), S_IFLNK);
         EXPECT_EQ(ReadText(elsewhere / "precious"), "precious\n");
       }},
      {"a dangling link", "it is a link", link(elsewhere / "made-through-a-link"),
       [elsewhere](const fs::path& at) {
         EXPECT_EQ(TypeOf(at), S_IFLNK);
         EXPECT_FALSE(fs::exists(elsewhere / "made-through-a-link"));
       }},
      {"a FIFO without a reader", "it is a FIFO", [](const fs::path& at) { mkfifo(at.c_str(), 0666); },
       [](const fs::path& at) { EXPECT_EQ(TypeOf(at), S_IFIFO); }},
      {"a socket", "it is a socket", [](const fs::path& at) { ASSERT_TRUE(testsupport::MakeSocket(at)); },
       [](const fs::path& at) { EXPECT_EQ(TypeOf(at), S_IFSOCK); }},
  };
  if (!device.empty()) {
    const std::uint64_t unwritten = testsupport::Checksum(device);
    plantings.push_back({"a link to a loop device", "it is a link", link(device), [device, unwritten](const fs::path&) {
                           EXPECT_EQ(testsupport::Checksum(device), unwritten) << "the device was written";
                         }});
  }
  for (Planting& p : plantings) {
    p.plant = [plant = p.plant](const fs::path& at) {
      plant(at);
      if (geteuid() == 0) {
        ASSERT_EQ(lchown(at.c_str(), 65534, 65534), 0) << at;
      }
    };
  }
  return plantings;
}

// A drive on the real clock whose zones take about 0.1 s each: a test has
// time to act while a sweep runs.
std::string SlowDisk() { return MachineSpec().RealClock().Drive(DriveSpec(2000000).ExactSize().ReadRate(100)); }

}  // namespace

class ProgramFiles : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    fs::create_directory(shared_);
    chmod(shared_.c_str(), 01777);
    fs::create_directory(elsewhere_);
    ASSERT_TRUE(testsupport::FillRandom(folder_ / "device.img", 4 << 20));
    loop_ = std::make_unique<testsupport::LoopDevice>(folder_ / "device.img");
    if (!loop_->ok()) std::printf("no loop device here (it needs root): its case is left out\n");
  }

  const fs::path shared_ = folder_ / "shared";  // sticky, world-writable, as /tmp
  const fs::path elsewhere_ = folder_ / "elsewhere";
  std::unique_ptr<testsupport::LoopDevice> loop_;
};

TEST_F(ProgramFiles, ALogThatIsNotARegularFileIsRefusedAndWhatItLeadsToKept) {
  workDir_ = shared_;
  for (const Planting& c : Plantings(elsewhere_, loop_->path())) {
    SCOPED_TRACE(c.what);
    const fs::path at = shared_ / "spindlex.log";
    fs::remove(at);
    c.plant(at);
    testsupport::Launch launch = Prepare(OneDrive(Disk()), "click Button2\n", true);
    launch.timeoutSeconds = 60;  // a FIFO opened for writing waits for a reader
    Outcome o = testsupport::RunProgram(launch);
    EXPECT_EQ(o.status, kRunFailed);
    // The reason under the message, as stderr has it.
    EXPECT_TRUE(Has(o.transcript, "detail \"spindlex.log: not written: " + c.problem +
                                      "\"\ndialog mtError \"Error opening spindlex.log\" [OK] -> OK\n"))
        << o.transcript;
    EXPECT_FALSE(Has(o.transcript, "Testing random access speed.")) << "no transfer";
    EXPECT_EQ(o.errors, "spindlex: spindlex.log: not written: " + c.problem + "\n");
    c.expectKept(at);
    EXPECT_EQ(testsupport::Names(shared_), std::set<std::string>{"spindlex.log"}) << "nothing made beside it";
  }
}

TEST_F(ProgramFiles, AResultsFileThatIsNotARegularFileIsRefusedAtStart) {
  const fs::path at = shared_ / "results.json";
  struct Case {
    std::string value, problem;
    std::function<void()> plant, expectKept;
  };
  std::vector<Case> cases;
  for (const Planting& p : Plantings(elsewhere_, loop_->path())) {
    cases.push_back({at.string(), p.problem, [p, at] { p.plant(at); }, [p, at] { p.expectKept(at); }});
  }
  const auto nothing = [] {};
  cases.push_back({"/dev/stdout", "it is a link", nothing, nothing});
  cases.push_back({folder_.string(), "it is a folder", nothing, nothing});
  cases.push_back({"no/such/folder/results.json", "there is no folder no/such/folder", nothing, nothing});
  if (loop_->ok()) {
    const std::uint64_t unwritten = testsupport::Checksum(loop_->path());
    cases.push_back({loop_->path(), "it is a device", nothing,
                     [this, unwritten] { EXPECT_EQ(testsupport::Checksum(loop_->path()), unwritten); }});
  }
  if (geteuid() == 0) {
    // A folder reached through a link another user planted in the shared
    // folder; a link of root's there is followed.
    const fs::path theirs = shared_ / "theirs";
    cases.push_back(
        {(theirs / "results.json").string(),
         "its folder is reached through " + theirs.string() + ", a link of user 65534, which is not followed",
         [this, theirs] {
           fs::create_directory_symlink(elsewhere_, theirs);
           ASSERT_EQ(lchown(theirs.c_str(), 65534, 65534), 0) << theirs;
         },
         [this] { EXPECT_FALSE(fs::exists(elsewhere_ / "results.json")); }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (const fs::path& p : {at, shared_ / "theirs"}) fs::remove(p);
    c.plant();
    testsupport::Launch launch = Prepare(OneDrive(Disk()), "click Button2\nwait Button1 \"&Ok\"\n");
    launch.env.push_back({"SPINDLEX_RESULTS", c.value});
    launch.timeoutSeconds = 60;
    Outcome o = testsupport::RunProgram(launch);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.errors, "spindlex: SPINDLEX_RESULTS: " + c.value + ": " + c.problem + "\n");
    EXPECT_EQ(o.transcript, "");
    c.expectKept();
  }
}

TEST_F(ProgramFiles, AResultsFilePlantedDuringTheRunIsRefusedAtItsEnd) {
  const fs::path at = shared_ / "results.json";
  for (const Planting& c : Plantings(elsewhere_, loop_->path())) {
    // Each run takes seconds on the real clock: the cases whose harm differs
    // (a FIFO waits for ever, a dangling link makes a file, a device is lost).
    if (c.what == "a link to a file in another folder" || c.what == "a socket") continue;
    SCOPED_TRACE(c.what);
    fs::remove(at);
    // Planted once the results window is shown; the run goes on for at
    // least half a second and five zones.
    testsupport::Launch launch =
        Prepare(SlowDisk(), "click Button2\nwait Series1 5\nclick Button1\nwait Button1 \"&Ok\"\n", false, nullptr,
                false, {{"SPINDLEX_RESULTS", at.string()}});
    launch.watch = [&](const std::string& line, pid_t) {
      if (line == "show fg") c.plant(at);
    };
    launch.timeoutSeconds = 60;
    Outcome o = testsupport::RunProgram(launch);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.log, "User cancel.\r\n");
    EXPECT_EQ(o.errors, "spindlex: " + at.string() + ": the results were not written: " + c.problem + "\n");
    c.expectKept(at);
  }
}

// SIGTERM and SIGINT end a run as Cancel does, with its log and results,
// and the program then ends by the signal. SIGKILL leaves the earlier log
// and results as they were, nothing beside them, and no room taken.
TEST_F(Program, ASignalEndsARunAsCancelDoesAndAKilledRunLeavesTheEarlierFiles) {
  const bool ownFileSystem = geteuid() == 0;
  if (ownFileSystem) {
    workDir_ = folder_ / "small";
    fs::create_directory(workDir_);
    ASSERT_TRUE(testsupport::Shell("mount -t tmpfs -o size=4m tmpfs " + workDir_.string()));
  } else {
    std::printf("not root: the room given back is not measured\n");
  }
  const fs::path work = workDir_.empty() ? folder_ : workDir_;
  for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    WriteText(work / "spindlex.log", "from an earlier run\r\n");
    WriteText(work / "results.json", "earlier results\n");
    struct statvfs before {};
    struct statvfs after {};
    statvfs(work.c_str(), &before);
    testsupport::Launch launch = Prepare(SlowDisk(), "click Button2\nwait Button1 \"&Ok\"\n", true, nullptr, false,
                                         {{"SPINDLEX_RESULTS", "results.json"}});
    bool sent = false;
    launch.watch = [&](const std::string& line, pid_t program) {
      if (!sent && line.rfind("point Series1 ", 0) == 0) sent = kill(program, signal) == 0;
    };
    launch.timeoutSeconds = 120;
    Outcome o = testsupport::RunProgram(launch);
    statvfs(work.c_str(), &after);
    ASSERT_TRUE(sent);
    EXPECT_EQ(o.status, 128 + signal);
    EXPECT_EQ(testsupport::Names(work), (std::set<std::string>{"results.json", "spindlex.log"}))
        << "nothing beside them";
    struct stat log {};
    stat((work / "spindlex.log").c_str(), &log);
    EXPECT_LE(log.st_blocks * 512, 8192) << "the room it did not use is given back";
    if (signal == SIGKILL) {
      if (ownFileSystem) {
        EXPECT_EQ(after.f_bfree, before.f_bfree) << "the room is given back";
      }
      EXPECT_EQ(o.log, "from an earlier run\r\n");
      EXPECT_EQ(ReadText(work / "results.json"), "earlier results\n");
      continue;
    }
    EXPECT_EQ(o.log, "User cancel.\r\n");
    EXPECT_TRUE(Has(o.transcript, "caption fg.Button1 \"&Ok\"\n")) << o.transcript;
    const nlohmann::json j = nlohmann::json::parse(ReadText(work / "results.json"), nullptr, false);
    EXPECT_EQ(j["status"], "cancelled");
    EXPECT_EQ(o.errors, "");
  }
}

TEST_F(Program, TheSimulatedPortDriverAnswersFlagsByRow) {
  // The example in docs/machine-file.md: the CD-ROM unit is not listed, so the disk is row
  // 1 and gets unit 0's flags, the CD-ROM's 4.
  Outcome o = Run(MachineSpec()
                      .Unit(UnitSpec(1000, 1).Type(5).Flags(4).Name("CDROM"))
                      .Unit(UnitSpec(100000, 2).Name("DISK").Registered("K")),
                  "click Button2\n");
  EXPECT_TRUE(Has(o.transcript, "list cbdrive \"(Read/Write) DISK\"\n")) << o.transcript;
  EXPECT_TRUE(Has(o.transcript, "dialog mtError \"Device not supported (1).\" [OK] -> OK\n"));
}

TEST_F(Program, AWholeTestThroughThePortDriver) {
  const std::string machine =
      PortDriverOf(UnitSpec(4259840, 1).Name("PORT DISK").MaxTransfer(4096).Drive(DriveSpec(4259840).ReadRate(200)));
  Outcome o = Run(machine, "answer Yes\ncheck cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n");
  EXPECT_EQ(o.status, 0) << o.errors;
  EXPECT_TRUE(Has(o.transcript, "list cbdrive \"(Read/Write) PORT DISK\""));
  EXPECT_TRUE(Has(o.log, "Drive: PORT DISK\r\n"));
  EXPECT_TRUE(Has(o.log, "64 zones to be tested (32768kb zones).\r\n"));
  EXPECT_TRUE(Has(o.log, "\r\nWrite speeds\r\n"));
  EXPECT_TRUE(Has(o.log, "Average read speed: 5000\r\n"));
}

TEST_F(Program, ACompletionThatNeverComesHaltsTheRun) {
  Outcome o = Run(PortDriverOf(UnitSpec(100000, 1).Set("completion", "never")), "click Button2\n");
  EXPECT_EQ(o.status, kRunFailed);
  EXPECT_EQ(o.log, "Read/write error.\r\n");
  EXPECT_TRUE(Has(o.transcript, kHalted));
}

TEST_F(Program, BadSettingsStopBeforeAnythingOpens) {
  struct Case {
    std::string machine, script, error;
  } cases[] = {
      {R"({ "drives": [ { "sectors": -5 } ] })", "", "machine.json: drives[0].sectors:"},
      {R"({ "drives": [ )", "", "machine.json: line"},
      {R"({ "frequency": 1e400 })", "",
       "machine.json: line 1, column 16: invalid JSON: number overflow parsing '1e400'"},
      {OneDrive(Disk()), "click Button2\nfly away\n", "script:2: unknown action \"fly\""},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.machine, c.script);
    EXPECT_EQ(o.status, 2) << c.error;
    EXPECT_EQ(o.transcript, "") << c.error;
    EXPECT_TRUE(Has(o.errors, c.error)) << o.errors;
    EXPECT_EQ(std::count(o.errors.begin(), o.errors.end(), '\n'), 1) << o.errors;
    EXPECT_EQ(o.log, "<no log>");
  }
  // Where the history and the metrics go: a file that is no folder, a folder
  // that is no file.
  struct Place {
    const char* name;
    std::string value;
    std::string error;
  } places[] = {
      {"SPINDLEX_HISTORY", "machine.json", "SPINDLEX_HISTORY: machine.json: machine.json is not a folder"},
      {"SPINDLEX_METRICS", ".", "SPINDLEX_METRICS: .: it is a folder"},
  };
  for (const Place& c : places) {
    Outcome o = Run(OneDrive(Disk()), "", false, nullptr, false, {{c.name, c.value}});
    EXPECT_EQ(o.status, 2) << c.error;
    EXPECT_EQ(o.errors, "spindlex: " + c.error + "\n");
  }
  // An earlier run that is no results file, files that are no regular files
  // or larger than any the program reads (a sparse one here; before, the
  // devices were read until memory ran out, and the FIFO held the program for
  // ever). The results file itself: below.
  const fs::path large = folder_ / "large.json";
  WriteText(large, "{}");
  fs::resize_file(large, (16 << 20) + 1);
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Setting {
    const char* name;
    std::string value;
    bool desktop;
    std::string error;
  } settings[] = {
      {"SPINDLEX_MACHINE", "/dev/zero", false, "/dev/zero: is a character device, not a machine file"},
      {"SPINDLEX_MACHINE", large.string(), false,
       large.string() + ": is larger than 16 MiB, too large for a machine file"},
      {"SPINDLEX_SCRIPT", "/dev/zero", false, "/dev/zero: is a character device, not a script"},
      {"SPINDLEX_SCRIPT", fifo.string(), false, fifo.string() + ": is a FIFO, not a script"},
#ifdef SPINDLEX_QT
      {"SPINDLEX_COMPARE", "no-such.json", true, "SPINDLEX_COMPARE: no-such.json: cannot be read"},
      {"SPINDLEX_COMPARE", "machine.json", true, "SPINDLEX_COMPARE: machine.json: not a results file"},
      {"SPINDLEX_COMPARE", "/dev/full", true, "SPINDLEX_COMPARE: /dev/full: is a character device, not a results file"},
      {"SPINDLEX_SCRIPT", "/dev/zero", true, "/dev/zero: is a character device, not a script"},
#endif
  };
  for (const Setting& c : settings) {
    Outcome o = Run(OneDrive(Disk()), "", false, nullptr, c.desktop, {{c.name, c.value}});
    EXPECT_EQ(o.status, 2) << c.error;
    EXPECT_TRUE(Has(o.errors, c.error)) << o.errors;
    EXPECT_EQ(std::count(o.errors.begin(), o.errors.end(), '\n'), 1) << o.errors;
    EXPECT_EQ(o.log, "<no log>");
  }
  fs::remove(folder_ / "machine.json");
  Outcome missing = Run("", "");
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(Has(missing.errors, "machine.json")) << missing.errors;
  // This computer's devices: an entry that is not there, and a folder.
  for (std::string devices : {std::string("/no/such/disk.img"), folder_.string()}) {
    Outcome o = Run("", "", false, devices.c_str());
    EXPECT_EQ(o.status, 2) << devices;
    EXPECT_TRUE(Has(o.errors, "SPINDLEX_DEVICES") && Has(o.errors, devices)) << o.errors;
    EXPECT_EQ(o.transcript, "");
  }
}

TEST_F(Program, ARefusalIsOneReadableLineWhateverTheSettingsHold) {
  struct Case {
    std::string machine, script;
    const char* devices;
    std::string error;
  } cases[] = {
      {OneDrive(Disk()), "fly\x01\xff away\n", nullptr, "script:1: unknown action \"fly\\x01\\xff\""},
      {R"({ "dr\u0001ives\u00e9": [] })", "", nullptr, "machine.json: dr\\x01ives\xc3\xa9: unknown key"},
      {"", "", "/no/such\ndisk.img", "SPINDLEX_DEVICES entry 1 \"/no/such\\ndisk.img\""},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.machine, c.script, false, c.devices);
    EXPECT_EQ(o.status, 2) << c.error;
    EXPECT_TRUE(Has(o.errors, c.error)) << o.errors;
    EXPECT_EQ(std::count(o.errors.begin(), o.errors.end(), '\n'), 1) << o.errors;
  }
}

#ifdef SPINDLEX_QT
TEST_F(Program, TheDesktopPlaysAScriptAndSavesItsWindows) {
  Outcome o =
      Run(OneDrive(Disk()), "answer Yes\ncheck cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n", false, nullptr, true);
  EXPECT_EQ(o.status, 0) << o.errors;
  EXPECT_EQ(o.transcript, "");  // only the headless front end writes one
  std::vector<std::string> lines;
  std::stringstream log(o.log);
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u + 30 + 3 + 30) << o.log;
  EXPECT_EQ(lines[4], "30 zones to be tested (32768kb zones).\r");
  for (const char* window : {"fm.png", "fg.png"}) {
    EXPECT_GT(fs::exists(folder_ / window) ? fs::file_size(folder_ / window) : 0, 1000u) << window;
  }
}

TEST_F(ProgramFiles, APicturesFolderThatCannotTakeThePicturesIsRefusedAtStart) {
  WriteText(folder_ / "shot.png", "a picture\n");
  struct Case {
    std::string folder, problem;
  };
  std::vector<Case> cases = {
      {"shot.png", "shot.png is not a folder"},
      {"none", "there is no folder none"},
  };
  if (geteuid() == 0) {
    // A folder of a file system that takes no files, and one reached through
    // a link another user planted in the shared folder.
    fs::create_directory(folder_ / "read-only");
    ASSERT_TRUE(testsupport::Shell("mount -t tmpfs -o ro tmpfs " + (folder_ / "read-only").string()));
    cases.push_back({"read-only", "no file can be made in it: Read-only file system"});
    fs::create_directory_symlink(elsewhere_, shared_ / "theirs");
    ASSERT_EQ(lchown((shared_ / "theirs").c_str(), 65534, 65534), 0);
    cases.push_back(
        {"shared/theirs", "its folder is reached through shared/theirs, a link of user 65534, which is not followed"});
  }
  for (const Case& c : cases) {
    Outcome o = Run(OneDrive(Disk()), "click Button2\nwait Button1 \"&Ok\"\n", false, nullptr, true,
                    {{"SPINDLEX_SCREENSHOTS", c.folder}});
    EXPECT_EQ(o.status, 2) << c.folder;
    EXPECT_EQ(o.errors, "spindlex: SPINDLEX_SCREENSHOTS: " + c.folder + ": " + c.problem + "\n");
    EXPECT_EQ(o.log, "<no log>") << c.folder;
  }
  testsupport::Shell("umount " + (folder_ / "read-only").string());
  EXPECT_TRUE(testsupport::Names(elsewhere_).empty());
}

// Outside a run the desktop waits for its user; a signal ends it through its
// message loop, which saves the windows' last look on its way out.
TEST_F(Program, TheDesktopEndsOnASignalWhileItWaitsForItsUser) {
  testsupport::Launch launch = Prepare(OneDrive(Disk()), "", false, nullptr, true, {{"SPINDLEX_SCRIPT", ""}});
  pid_t program = -1;
  std::chrono::steady_clock::time_point sent;
  launch.started = [&](pid_t started) { program = started; };
  // The main window's picture is saved once the loop runs, and not again
  // while nothing changes.
  launch.whileRunning = [&] {
    if (sent == std::chrono::steady_clock::time_point() && fs::remove(folder_ / "fm.png")) {
      kill(program, SIGTERM);
      sent = std::chrono::steady_clock::now();
    }
  };
  launch.timeoutSeconds = 120;
  Outcome o = testsupport::RunProgram(launch);
  ASSERT_NE(sent, std::chrono::steady_clock::time_point());
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(20)) << "the loop did not wake";
  EXPECT_EQ(o.status, 128 + SIGTERM);
  EXPECT_TRUE(fs::exists(folder_ / "fm.png")) << "it did not end through its loop";
  EXPECT_FALSE(Has(o.errors, "spindlex:")) << o.errors;
}

TEST_F(Program, ADisplayThatCannotBeReachedStopsTheDesktopWithOneLine) {
  // An X display that no server serves, a Wayland socket that no compositor
  // listens on, a platform Qt does not have: Qt aborted (exit status 134)
  // instead of the line and exit status 2 of every bad setting.
  int display = 99;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(display))) ++display;
  const fs::path socketPath = folder_ / "wayland-0";
  const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socketPath;
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string why;
  } cases[] = {
      {{{"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":" + std::to_string(display)}},
       "could not connect to display :" + std::to_string(display)},
      {{{"QT_QPA_PLATFORM", "bogus"}}, "\"bogus\""},
      {{{"QT_QPA_PLATFORM", ""},
        {"DISPLAY", ""},
        {"XDG_SESSION_TYPE", "wayland"},
        {"XDG_RUNTIME_DIR", folder_.string()},
        {"WAYLAND_DISPLAY", "wayland-0"}},
       ""},
  };
  for (const Case& c : cases) {
    Outcome o = Run(OneDrive(Disk()), "", false, nullptr, true, c.env);
    EXPECT_EQ(o.status, 2) << c.why << o.errors;
    EXPECT_TRUE(Has(o.errors, "spindlex: the windows cannot be opened: ") && Has(o.errors, c.why)) << o.errors;
    EXPECT_EQ(std::count(o.errors.begin(), o.errors.end(), '\n'), 1) << o.errors;
    EXPECT_EQ(o.log, "<no log>");
  }
  close(socketFd);
}

TEST_F(Program, OnlyTheDesktopLoadsQt) {
  // The dynamic loader names every library it maps, at start and later
  // (LD_DEBUG=files), into LD_DEBUG_OUTPUT.PID.
  for (bool desktop : {false, true}) {
    SCOPED_TRACE(desktop ? "desktop" : "headless");
    const fs::path trace = folder_ / (desktop ? "desktop-libraries" : "headless-libraries");
    Outcome o = Run(OneDrive(Disk()), "close\n", false, nullptr, desktop,
                    {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", trace.string()}});
    EXPECT_EQ(o.status, 0) << o.errors;
    std::string mapped;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().filename().string().rfind(trace.filename().string() + ".", 0) == 0)
        mapped += ReadText(entry.path());
    }
    ASSERT_TRUE(Has(mapped, "libstdc++")) << "the loader wrote no trace";
    EXPECT_EQ(Has(mapped, "spindlex-qt.so"), desktop);
    EXPECT_EQ(Has(mapped, "libQt6"), desktop);
  }
}

// Pixels of a picture in a rectangle that have exactly this colour.
int Pixels(const QImage& image, QRect rect, QRgb colour) {
  int n = 0;
  rect = rect.intersected(image.rect());
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
  }
  return n;
}

// The results window of a drive of 60 GB/s (six digits and more in every
// figure) beside an earlier run at half the speed: the button stands clear
// of the summary, the bars and the line fit their axes, and the earlier
// run's curve lies beneath in grey.
TEST_F(Program, TheResultsWindowOfAFastDriveKeepsItsButtonAndAxesClearAndShowsAnEarlierRun) {
  auto at = [](int rate) -> std::string {
    return MachineSpec().Frequency(60000000).Drive(DriveSpec(2000000).ReadRate(rate));
  };
  const std::string script = "click Button2\nwait Button1 \"&Ok\"\n";
  const std::string earlier = (folder_ / "earlier.json").string();
  ASSERT_EQ(Run(at(2), script, false, nullptr, false, {{"SPINDLEX_RESULTS", earlier}}).status, 0);
  Outcome o = Run(at(1), script, false, nullptr, true, {{"SPINDLEX_COMPARE", earlier}});
  ASSERT_EQ(o.status, 0) << o.errors;
  ASSERT_TRUE(Has(o.log, "Read speed") || Has(o.log, "Average read speed: 60000000\r\n")) << o.log;
  const QImage shot((folder_ / "fg.png").c_str());
  ASSERT_EQ(shot.size(), QSize(720, 427));
  const QRgb red = qRgb(255, 0, 0), pale = qRgb(255, 255, 225), black = qRgb(0, 0, 0), grey = qRgb(128, 128, 128);

  // The summary is there, and none of it on the button.
  EXPECT_GT(Pixels(shot, QRect(10, 290, 700, 16), red), 100) << "the summary is there";
  EXPECT_EQ(Pixels(shot, QRect(626, 394, 75, 25).adjusted(3, 3, -3, -3), red), 0) << "and none of it on the button";
  // Of the same drive, in a run that completed: the grey curve needs no note.
  EXPECT_EQ(Pixels(shot, QRect(10, 341, 700, 51), black), 0) << "a note under the summary";

  // The burst bar and its mark end inside the chart, the mark right of the bar.
  const QRect burst(1, 233, 718, 53);
  int barRight = -1, markLeft = 10000, markRight = -1;
  for (int y = burst.top(); y <= burst.bottom(); ++y) {
    for (int x = burst.left(); x <= burst.right(); ++x) {
      if ((shot.pixel(x, y) & 0xFFFFFF) == (red & 0xFFFFFF)) barRight = std::max(barRight, x);
      if ((shot.pixel(x, y) & 0xFFFFFF) == (pale & 0xFFFFFF)) {
        markLeft = std::min(markLeft, x);
        markRight = std::max(markRight, x);
      }
    }
  }
  EXPECT_LT(barRight, markLeft) << "the mark does not cover its bar";
  EXPECT_LT(markRight, burst.right() - 2) << "the mark ends inside the chart";

  // The speed line stands below the back wall's top edge, the earlier run's
  // beneath it (the chart's title ends above row 15), in a column near 250
  // that no grid line of the position axis runs down.
  int top = -1, bottom = -1, line = -1, below = -1;
  for (int column = 250; column < 270 && bottom < 0; ++column) {
    top = bottom = line = below = -1;
    for (int y = 15; y < 170 && bottom < 0; ++y) {
      const QRgb p = shot.pixel(column, y);
      if ((p & 0xFFFFFF) == (black & 0xFFFFFF)) (top < 0 ? top : bottom) = y;
      if ((p & 0xFFFFFF) == (red & 0xFFFFFF) && line < 0) line = y;
      if ((p & 0xFFFFFF) == (grey & 0xFFFFFF) && below < 0) below = y;
    }
    if (line >= 0 && line < top) bottom = -1;  // the edge is broken here: the next column
  }
  ASSERT_TRUE(top > 0 && bottom > top && line > 0 && below > 0) << top << " " << bottom << " " << line << " " << below;
  EXPECT_GE(line - top, (bottom - top) / 20) << "room above the highest point";
  EXPECT_NEAR(double(bottom - below) / (bottom - line), 0.5, 0.05) << "the earlier run at half the speed";
}

// Two runs of one drive with a history of the test's own: the second
// window draws the first run in grey beneath its line, and beside the chart
// how far the figures moved; the first had nothing to show.
TEST_F(Program, TheResultsWindowShowsTheDrivesEarlierRunFromItsHistory) {
  auto at = [](int rate) -> std::string {
    return MachineSpec().Drive(DriveSpec(2000000).ReadRate(rate).Set("model", "Sim Disk").Set("serial", "S-1"));
  };
  const std::string script = "click Button2\nwait Button1 \"&Ok\"\n";
  const fs::path history = folder_ / "history";
  const QRgb grey = qRgb(128, 128, 128);
  const QRect chart(60, 15, 430, 130), note(660, 92, 55, 48);  // note: right of a plot without it
  int dark[2] = {};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run + 1);
    Outcome o = Run(at(run == 0 ? 200 : 250), script, false, nullptr, true, {{"SPINDLEX_HISTORY", history.string()}});
    ASSERT_EQ(o.status, 0) << o.errors;
    const QImage shot((folder_ / "fg.png").c_str());
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(Pixels(shot, chart, grey) > 100, run == 1) << "the earlier run's curve";
    for (int y = note.top(); y <= note.bottom(); ++y) {
      for (int x = note.left(); x <= note.right(); ++x) dark[run] += qGray(shot.pixel(x, y)) < 100;
    }
  }
  EXPECT_LT(dark[0], 20) << "no note after the first run";
  EXPECT_GT(dark[1], 100) << "the note after the second";
  int entries = 0;
  for (const auto& e : fs::recursive_directory_iterator(history)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2);
}

// Whether two pictures of the results window are the same but for the
// processor-load label, whose figure differs from run to run.
bool SameButTheLoadLabel(const QImage& a, const QImage& b) {
  if (a.isNull() || a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      bool loadLabel = y >= 324 && y < 341 && x < 450;
      if (!loadLabel && a.pixel(x, y) != b.pixel(x, y)) return false;
    }
  }
  return true;
}

// The log without its processor-load line.
std::string WithoutLoad(std::string log) {
  std::size_t at = log.find("CPU utilization: ");
  if (at != std::string::npos) log.erase(at, log.find("\r\n", at) - at);
  return log;
}

TEST_F(Program, TheDesktopWritesEveryNumberAlikeInACommaDecimalLocale) {
  // A locale of the test's own: the desktop sets the process's locale from
  // the environment, and German writes 12,5 for 12.5.
  const fs::path locales = folder_ / "locales";
  fs::create_directories(locales);
  if (std::system(("localedef -i de_DE -f UTF-8 " + (locales / "de_DE.UTF-8").string() + " >/dev/null 2>&1").c_str()) !=
      0) {
    std::printf("skipped: localedef cannot make a German locale here (Debian's locales package)\n");
    GTEST_SKIP() << "no German locale";
  }
  const std::string machine = R"({ "drives": [ { "sectors": 2000000, "timing": { "seek": 12000 } } ] })";
  const std::string script = "click Button2\nwait Button1 \"&Ok\"\n";
  Outcome plain = Run(machine, script, false, nullptr, true);
  ASSERT_EQ(plain.status, 0) << plain.errors;
  const QImage plainPicture((folder_ / "fg.png").c_str());
  Outcome german =
      Run(machine, script, false, nullptr, true, {{"LOCPATH", locales.string()}, {"LC_ALL", "de_DE.UTF-8"}});
  ASSERT_EQ(german.status, 0) << german.errors;
  EXPECT_TRUE(Has(german.log, "Access time: 12.0ms\r\n")) << german.log;
  EXPECT_EQ(WithoutLoad(german.log), WithoutLoad(plain.log));
  // The charts' marks and axis labels too: the very same picture.
  EXPECT_TRUE(SameButTheLoadLabel(QImage((folder_ / "fg.png").c_str()), plainPicture))
      << "the results window differs in the German locale";
}
#endif

TEST_F(Program, AnImageNamedWithControlBytesKeepsEveryLineWhole) {
  // This computer names an image file after the file: before, the name
  // split the transcript's list line, forging an event, put a bare LF and
  // CR into the log's Drive: line and sent the escape sequence as it was.
  const fs::path image = folder_ / "disk\nlist cbdrive \"forged\"\r\x1b[31m.img";
  ASSERT_FALSE(testsupport::SparseImage(image, 64ll << 20).empty());
  Outcome o = Run("", "click Button2\nwait Button1 \"&Ok\"\n", false, image.c_str());
  const std::string shown = folder_.string() + R"(/disk\nlist cbdrive "forged"\r\x1b[31m.img, 64.0 MiB)";
  EXPECT_EQ(o.status, 0) << o.errors;
  EXPECT_TRUE(Has(o.transcript, "list cbdrive \"(Read/Write) " + shown + "\"\n")) << o.transcript;
  EXPECT_FALSE(Has(o.transcript, "\nlist cbdrive \"forged\""));
  EXPECT_EQ(o.transcript.find_first_of("\r\x1b"), std::string::npos);
  EXPECT_TRUE(Has(o.log, "\r\nDrive: " + shown + "\r\n")) << o.log;
}

TEST_F(Program, NoDriveEndsWithTheStartUpBox) {
  Outcome o = Run(R"({ "drives": [] })", "");
  EXPECT_EQ(o.status, kNoDrive);
  EXPECT_EQ(o.transcript,
            "detail \"No drive could be opened.\"\nbox \"ZIZADU\" \"Error opening RERODE.VXD.\" [OK] -> OK\n");
}
