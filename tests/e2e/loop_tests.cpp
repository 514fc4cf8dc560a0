// The program on real block devices of this computer: loop devices that each
// test attaches to an image file in its own temporary folder and detaches
// afterwards. Needs root (losetup); each test says why when it skips.
//
// The program runs as a user starts it, with its transcript on a
// pseudo-terminal so that every line arrives as it is written: the processor
// load test samples the program's threads while the sweeps run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"
#include "support.h"

namespace fs = std::filesystem;
using testsupport::Capture;
using testsupport::Checksum;
using testsupport::FillRandom;
using testsupport::Has;
using testsupport::LoopDevice;
using testsupport::Outcome;
using testsupport::ReadText;
using testsupport::Shell;
using testsupport::WriteText;

namespace {

// Bytes of the file actually stored (a sparse file's holes take none).
std::int64_t AllocatedBytes(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

// Called with each transcript line as the program writes it, and the program's process id.
using LineWatch = std::function<void(const std::string& line, pid_t program)>;

class LoopDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  // A sparse image of zeros.
  fs::path Image(const std::string& name, std::int64_t bytes) {
    const std::string path = testsupport::SparseImage(folder_ / name, bytes);
    EXPECT_FALSE(path.empty()) << name;
    return path;
  }

  // Runs the program in the test's folder (or `where`) on exactly these
  // devices. Its transcript goes to a pseudo-terminal, so the program writes
  // it line by line; `watch` sees each line as it comes.
  Outcome Run(const std::string& devices, const std::string& script, const LineWatch& watch = {},
              const fs::path& where = {}) {
    const fs::path folder = where.empty() ? folder_ : where;
    fs::create_directories(folder);
    testsupport::Launch launch;
    launch.program = SPINDLEX_BINARY;
    launch.folder = folder;
    launch.script = script;
    launch.env = {{"SPINDLEX_MACHINE", ""}, {"SPINDLEX_DEVICES", devices}, {"SPINDLEX_UI", "headless"}};
    launch.watch = watch ? watch : [](const std::string&, pid_t) {};
    return testsupport::RunProgram(launch);
  }

  const testsupport::TempDir temp_{"spindlex-loop"};
  const fs::path folder_ = temp_.path();
};

// The log's lines; every line must end with CR LF.
std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF at byte " << start;
    if (end == std::string::npos) break;
    std::string line = log.substr(start, end - start);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "a bare line feed in \"" << line << "\"";
    lines.push_back(line);
    start = end + 2;
  }
  return lines;
}

// What a completed run's log says, its layout checked on the way.
struct LogFigures {
  int zones = 0;
  double utilization = -1;  // percent
  std::vector<long long> reads, writes;
};

LogFigures CheckLog(const std::string& log, const std::string& driveName, bool withWrites) {
  LogFigures figures;
  const std::vector<std::string> lines = LogLines(log);
  std::size_t at = 0;
  auto next = [&]() -> std::string { return at < lines.size() ? lines[at++] : "<end of log>"; };
  // The line must match; the first group's text, if any, goes to `group`.
  auto match = [&](const std::string& pattern, std::string* group = nullptr) {
    const std::string line = next();
    std::smatch found;
    bool ok = std::regex_match(line, found, std::regex(pattern));
    EXPECT_TRUE(ok) << "log line " << at << " \"" << line << "\" is not " << pattern;
    if (ok && group) *group = found[1].str();
    return ok;
  };
  // A zone's speed; on a real device a write zone may have none (its writes
  // took less than the read correction, as a write cache makes them), and
  // its line says so. Such a zone is kept as 0.
  auto speeds = [&](std::vector<long long>* into) {
    for (int q = 0; q < figures.zones; ++q) {
      std::string speed;
      if (match("(\\d+|No figure\\.)", &speed)) {
        into->push_back(speed[0] == 'N' ? 0 : std::stoll(speed));
        if (speed[0] != 'N') {
          EXPECT_GT(into->back(), 0) << "zone " << q + 1;
        }
      }
    }
  };
  EXPECT_EQ(next(), "Spindlex version 2.61");
  EXPECT_EQ(next(), "Drive: " + driveName);
  match("Access time: \\d+\\.\\d+ms");
  std::string group;
  if (match("CPU utilization: (\\d+\\.\\d)%", &group)) figures.utilization = std::stod(group);
  if (match("(\\d+) zones to be tested \\(\\d+kb zones\\)\\.", &group)) figures.zones = std::stoi(group);
  EXPECT_GT(figures.zones, 0);
  speeds(&figures.reads);
  match("Burst speed: \\d+kps");
  match("Average read speed: \\d+");
  if (withWrites) {
    EXPECT_EQ(next(), "");
    EXPECT_EQ(next(), "Write speeds");
    speeds(&figures.writes);
    match("Average write speed: \\d+");
  }
  EXPECT_EQ(at, lines.size()) << "more lines than a run writes:\n" << log;
  return figures;
}

// How the list names a loop device: the file it reads, its size, its path.
std::string LoopName(const fs::path& image, const std::string& size, const std::string& device) {
  return image.string() + ", " + size + ", " + device;
}

// The exit status of a run that ended in an error.
constexpr int kRunFailed = 1;

constexpr const char* kWriteRun = "answer Yes\ncheck cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n";
constexpr const char* kReadRun = "check cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n";

TEST_F(LoopDeviceTest, ABlankDeviceGetsTheWholeTestWithTheWriteSweep) {
  const fs::path image = Image("blank.img", 256ll << 20);
  LoopDevice loop(image);
  REQUIRE_LOOP(loop);
  if (!loop.DirectIo()) std::printf("note: the kernel runs %s without direct I/O\n", loop.path().c_str());
  const std::int64_t storedBefore = AllocatedBytes(image);

  Outcome o = Run(loop.path(), kWriteRun);
  ASSERT_EQ(o.status, 0) << o.errors << o.transcript;
  EXPECT_EQ(o.errors, "");
  // A loop device is named by its backing file, its size and its own path.
  const std::string name = LoopName(image, "256.0 MiB", loop.path());
  EXPECT_TRUE(Has(o.transcript, "list cbdrive \"(Read/Write) " + name + "\"\n")) << o.transcript;
  EXPECT_TRUE(Has(o.transcript, "checked fm.cbwrite true\n"));
  // The warning names the drive, where it is, its size and what it holds.
  EXPECT_TRUE(Has(o.transcript, "detail \"" + name + "\\n" + loop.path() +
                                    ", 256.0 MiB: its sample reads all zeros\"\n"
                                    "dialog mtInformation \"Write tests will only be performed"))
      << o.transcript;
  EXPECT_TRUE(Has(o.transcript, "caption fg.Button1 \"&Ok\"\n"));
  LogFigures figures = CheckLog(o.log, name, true);
  EXPECT_EQ(figures.zones, 8) << "a 256 MiB drive is a small drive: eight zones";
  EXPECT_GE(figures.utilization, 0.0);
  EXPECT_LE(figures.utilization, 100.0);
  // The write sweep reached the backing file: its holes are filled now.
  loop.Detach();
  EXPECT_GT(AllocatedBytes(image), storedBefore) << "nothing was written to " << image;
}

TEST_F(LoopDeviceTest, ADeviceWithAFileSystemIsReadButNeverWritten) {
  const fs::path image = folder_ / "ext4.img";
  ASSERT_TRUE(FillRandom(image, 256ll << 20));
  if (!Shell("mkfs.ext4 -q -F -E nodiscard " + image.string())) {
    std::printf("skipped: mkfs.ext4 is not available here\n");
    GTEST_SKIP() << "mkfs.ext4 failed";
  }
  const std::uint64_t before = Checksum(image);
  LoopDevice loop(image);
  REQUIRE_LOOP(loop);

  Outcome o = Run(loop.path(), kReadRun);
  ASSERT_EQ(o.status, 0) << o.errors << o.transcript;
  const std::string name = LoopName(image, "256.0 MiB", loop.path());
  const std::string why = loop.path() + ", 256.0 MiB: read tests only: it holds a signature (ext4)";
  EXPECT_TRUE(Has(o.transcript, "list cbdrive \"(Read Only) Partitioned: " + name + "\"\n")) << o.transcript;
  // The main window says why as soon as the drive is chosen.
  EXPECT_TRUE(Has(o.transcript, "caption fm.Label4 \"" + why + "\"\nvisible fm.Label4 true\n")) << o.transcript;
  // Checking the write test is refused at once and undone.
  const std::string refusal =
      "dialog mtInformation \"Write test is only available on non-partitioned (blank) drives!\" [OK] -> OK\n";
  EXPECT_TRUE(Has(o.transcript, "checked fm.cbwrite true\ndetail \"" + name + "\\n" + why + "\"\n" + refusal +
                                    "checked fm.cbwrite false\n"))
      << o.transcript;
  EXPECT_FALSE(Has(o.transcript, "point Series4 "));
  LogFigures figures = CheckLog(o.log, name, false);
  EXPECT_EQ(figures.reads.size(), 8u);

  loop.Detach();
  EXPECT_EQ(Checksum(image), before) << "the image's bytes changed";
}

// An ext4 file system of 8 MiB, to be copied over a device.
fs::path MakeFileSystemImage(const fs::path& folder) {
  const fs::path made = folder / "fs.img";
  EXPECT_TRUE(Shell("truncate -s 8M " + made.string()) && Shell("mkfs.ext4 -q -F " + made.string()));
  return made;
}

TEST_F(LoopDeviceTest, AFileSystemMadeAfterTheListIsFoundBeforeTheFirstWrite) {
  // Blank, so that the program lists it for writing; what shows that it was
  // not written is the writes the device completed.
  const fs::path image = Image("disk.img", 256ll << 20);
  const fs::path made = MakeFileSystemImage(folder_);
  LoopDevice loop(image);
  REQUIRE_LOOP(loop);

  bool formatted = false, copied = false, held = false;
  std::uint64_t afterCopy = 0;
  long long writesAfterCopy = -1;
  Outcome o = Run(loop.path(), kWriteRun, [&](const std::string& line, pid_t program) {
    if (held || line.rfind("list cbdrive ", 0) != 0) return;
    // The list is built and the device is the program's. Its first write is
    // seconds away (the burst alone pauses 4 s): hold the program while
    // others format the device, one asking for it exclusively, one not.
    held = kill(program, SIGSTOP) == 0;
    formatted = Shell("mkfs.ext4 -q -F -F " + loop.path());
    copied =
        Shell("dd if=" + made.string() + " of=" + loop.path() + " bs=1M oflag=direct status=none") && Shell("sync");
    // Through the device: opening its backing file would end the program's
    // claim, a refusal of its own.
    afterCopy = Checksum(loop.path());
    writesAfterCopy = testsupport::WritesDone(loop.path());
    kill(program, SIGCONT);
  });
  ASSERT_TRUE(held && copied) << o.transcript;
  EXPECT_FALSE(formatted) << "mkfs formatted a device the program holds";
  EXPECT_EQ(o.status, kRunFailed) << o.errors;
  EXPECT_TRUE(Has(o.transcript, "list cbdrive \"(Read/Write) " + LoopName(image, "256.0 MiB", loop.path()) + "\"\n"))
      << o.transcript;
  // What the guard found, in the window, the log and the results, not
  // only on stderr.
  const std::string why = loop.path() + ", 256.0 MiB: not written: it holds a signature (ext4)";
  EXPECT_TRUE(Has(o.transcript, "detail \"Writing 64 sectors at sector 0 failed.\\n" + why +
                                    "\"\ndialog mtError \"Read or write error, test halted.\" [OK] -> OK\n"))
      << o.transcript;
  EXPECT_EQ(o.log, "Read/write error.\r\n" + why + "\r\n");
  EXPECT_FALSE(Has(o.transcript, "point Series4 ")) << o.transcript;
  EXPECT_EQ(o.errors, "spindlex: " + loop.path() + ": not written: it holds a signature (ext4)\n");
  EXPECT_EQ(testsupport::WritesDone(loop.path()), writesAfterCopy) << "the program wrote to the device";
  EXPECT_EQ(Checksum(loop.path()), afterCopy) << "the program wrote over the file system";
}

TEST_F(LoopDeviceTest, ASecondProgramOnTheSameDeviceIsOfferedOnlyTheReadTests) {
  const fs::path image = Image("disk.img", 256ll << 20);
  LoopDevice loop(image);
  REQUIRE_LOOP(loop);

  // The second program starts while the first, its list built, is held.
  Outcome second;
  Outcome first = Run(loop.path(), kWriteRun, [&](const std::string& line, pid_t program) {
    if (second.status != -1 || line.rfind("list cbdrive ", 0) != 0) return;
    kill(program, SIGSTOP);
    second = Run(loop.path(), "answer Yes\ncheck cbwrite\n", {}, folder_ / "second");
    kill(program, SIGCONT);
  });
  EXPECT_EQ(second.status, 0) << second.errors;
  EXPECT_TRUE(Has(second.transcript,
                  "list cbdrive \"(Read Only) Partitioned: " + LoopName(image, "256.0 MiB", loop.path()) + "\"\n"))
      << second.transcript;
  EXPECT_TRUE(Has(second.transcript,
                  "caption fm.Label4 \"" + loop.path() + ", 256.0 MiB: read tests only: another program holds it\"\n"))
      << second.transcript;
  EXPECT_TRUE(Has(second.transcript, "\"Write test is only available on non-partitioned (blank) drives!\""))
      << second.transcript;
  EXPECT_EQ(second.errors, "spindlex: " + loop.path() + ": read tests only: another program holds it\n");

  ASSERT_EQ(first.status, 0) << first.errors << first.transcript;
  EXPECT_EQ(first.errors, "");
  LogFigures figures = CheckLog(first.log, LoopName(image, "256.0 MiB", loop.path()), true);
  EXPECT_EQ(figures.writes.size(), 8u);
}

// Another program formats what the write sweep is writing, and mounts it:
// the sweep stops before its next write, and the file system comes out
// whole. The image is given as it is (held with a lease) and through a loop
// device (its backing file watched).
TEST_F(LoopDeviceTest, AFileSystemMadeDuringTheWriteSweepComesOutWhole) {
  struct Case {
    const char* name;
    bool throughLoop;
    const char* reason;
  } cases[] = {
      {"image file", false, "another program opened it while Spindlex held it"},
      {"loop device", true, "(mkfs.ext4) opened its backing file while Spindlex held it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image = Image(std::string("sweep-") + (c.throughLoop ? "loop" : "image") + ".img", 256ll << 20);
    std::unique_ptr<LoopDevice> loop;
    if (c.throughLoop) {
      loop = std::make_unique<LoopDevice>(image);
      REQUIRE_LOOP(*loop);
    }
    const fs::path mountPoint = folder_ / "mnt";
    fs::create_directories(mountPoint);
    bool made = false, mounted = false;
    long long writesAfterMade = -1;
    Outcome o = Run(loop ? loop->path() : image.string(), kWriteRun, [&](const std::string& line, pid_t) {
      if (made || line.rfind("point Series4 ", 0) != 0) return;
      made = Shell("mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 " + image.string());
      if (loop) writesAfterMade = testsupport::WritesDone(loop->path());
      // Beside a loop device over the same file, mount refuses a second one.
      mounted = !c.throughLoop && Shell("mount -o loop,ro,noload " + image.string() + " " + mountPoint.string());
    });
    if (mounted) Shell("umount " + mountPoint.string());
    ASSERT_TRUE(made) << o.transcript;
    EXPECT_TRUE(mounted || c.throughLoop);
    EXPECT_EQ(o.status, kRunFailed);
    EXPECT_TRUE(Has(o.transcript, "dialog mtError \"Read or write error, test halted.\" [OK] -> OK\n")) << o.transcript;
    EXPECT_TRUE(Has(o.log, c.reason)) << o.log;
    EXPECT_TRUE(Has(o.errors, c.reason)) << o.errors;
    if (loop) {
      EXPECT_EQ(testsupport::WritesDone(loop->path()), writesAfterMade) << "the sweep went on writing";
    }
    loop.reset();
    EXPECT_TRUE(Shell("e2fsck -fn " + image.string())) << "the file system made during the sweep was damaged";
  }
}

TEST_F(LoopDeviceTest, APartitionIsAcceptedWhereItsDiskIsPartitioned) {
  // A master boot record with one Linux partition from sector 2048 on; the
  // partition itself holds nothing.
  const fs::path image = Image("parted.img", 64ll << 20);
  unsigned char mbr[512] = {};
  unsigned char* entry = mbr + 446;
  entry[4] = 0x83;
  const std::uint32_t first = 2048, sectors = (64u << 20) / 512 - 2048;
  std::memcpy(entry + 8, &first, 4);
  std::memcpy(entry + 12, &sectors, 4);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  {
    std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
    file.write(reinterpret_cast<const char*>(mbr), sizeof mbr);
  }
  LoopDevice loop(image, true);
  REQUIRE_LOOP(loop);
  const std::string partition = loop.path() + "p1";
  // The kernel reads the table as the device is attached, unless it was
  // built without support for it.
  const std::string name = fs::path(partition).filename().string();
  if (!fs::exists("/sys/block/" + fs::path(loop.path()).filename().string() + "/" + name)) {
    std::printf("skipped: this kernel found no partition on %s\n", loop.path().c_str());
    GTEST_SKIP() << "no partition support in this kernel";
  }
  for (int tries = 0; tries < 50 && !fs::exists(partition); ++tries) usleep(100000);
  if (!fs::exists(partition)) {
    std::printf("skipped: no device node for %s\n", partition.c_str());
    GTEST_SKIP() << "no device node for the partition";
  }

  Outcome o = Run(loop.path() + ":" + partition, "select 2\n");
  EXPECT_EQ(o.status, 0) << o.errors;
  EXPECT_TRUE(
      Has(o.transcript, "list cbdrive \"(Read Only) Partitioned: " + LoopName(image, "64.0 MiB", loop.path()) + "\"\n"))
      << o.transcript;
  EXPECT_TRUE(Has(o.transcript, "list cbdrive \"(Read/Write) " + LoopName(image, "63.0 MiB", partition) + "\"\n"))
      << o.transcript;
}

// A device of 4096-byte logical sectors, as NVMe drives formatted so and
// 4Kn disks have, takes the whole test, written too: its zones are 32 MiB
// and its transfers 32 KiB, as on any other drive.
TEST_F(LoopDeviceTest, ADriveOf4096ByteSectorsTakesTheWholeTest) {
  const fs::path image = Image("4k.img", 64ll << 20);
  LoopDevice loop(image, false, "--sector-size 4096");
  REQUIRE_LOOP(loop);
  const std::string sectorSize = Capture("blockdev --getss " + loop.path());
  if (sectorSize != "4096") {
    std::printf("skipped: this kernel gave %s a sector size of %s\n", loop.path().c_str(), sectorSize.c_str());
    GTEST_SKIP() << "no 4096-byte sectors on a loop device here";
  }
  const std::int64_t storedBefore = AllocatedBytes(image);
  Outcome o = Run(loop.path(), kWriteRun);
  ASSERT_EQ(o.status, 0) << o.errors << o.transcript;
  EXPECT_EQ(o.errors, "");
  EXPECT_FALSE(Has(o.transcript, "No media in drive")) << o.transcript;
  LogFigures figures = CheckLog(o.log, LoopName(image, "64.0 MiB", loop.path()), true);
  // 64 MiB: a small drive of eight zones, as with sectors of 512 bytes.
  EXPECT_EQ(figures.zones, 8);
  EXPECT_EQ(figures.writes.size(), 8u);
  loop.Detach();
  EXPECT_GT(AllocatedBytes(image), storedBefore) << "nothing was written to " << image;
}

TEST_F(LoopDeviceTest, BadDeviceEntriesStopTheProgramWithOneLine) {
  fs::create_directory(folder_ / "folder");
  struct Case {
    std::string devices, error;
  } cases[] = {
      {(folder_ / "missing.img").string(), "SPINDLEX_DEVICES entry 1 \"" + (folder_ / "missing.img").string() + "\": "},
      {(folder_ / "folder").string(), "is a directory"},
      {"/dev/null", "not a block device or regular file"},
      {Image("a.img", 1 << 20).string() + "::", "SPINDLEX_DEVICES entry 2 \"\": empty entry"},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.devices, "");
    EXPECT_EQ(o.status, 2) << c.devices;
    EXPECT_EQ(o.transcript, "") << c.devices;
    EXPECT_TRUE(Has(o.errors, c.error)) << o.errors;
    EXPECT_EQ(std::count(o.errors.begin(), o.errors.end(), '\n'), 1) << o.errors;
    EXPECT_EQ(o.log, "<no log>") << c.devices;
  }
}

// What the processor spent, in nanoseconds, on one thread of a process.
std::int64_t ThreadCpuNs(pid_t process, pid_t thread) {
  std::ifstream in("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/schedstat");
  long long ns = -1;
  return (in >> ns) ? ns : -1;
}

// Field n (from 3) of a thread's stat line, as a number; -1 without one.
long long ThreadStatField(pid_t process, pid_t thread, int n) {
  std::ifstream in("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');  // the name may hold spaces
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int k = 3; k <= n && fields >> field; ++k) {
    if (k == n) return std::stoll(field);
  }
  return -1;
}

// The scheduling policy of a thread (field 41 of its stat line).
int ThreadPolicy(pid_t process, pid_t thread) { return static_cast<int>(ThreadStatField(process, thread, 41)); }

// The seconds a thread ran in user space (field 14, in clock ticks).
double ThreadUserSeconds(pid_t process, pid_t thread) {
  return static_cast<double>(ThreadStatField(process, thread, 14)) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<pid_t> Threads(pid_t process) {
  std::vector<pid_t> tids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/task", ec)) {
    tids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return tids;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Seconds each processor has run programs (/proc/stat: user and nice time;
// not the kernel's own work, such as the loop device's worker and
// interrupts, which a run causes itself), by processor number.
std::vector<double> UserSeconds() {
  std::vector<double> busy;
  std::ifstream in("/proc/stat");
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
    std::istringstream fields(line.substr(3));
    std::size_t cpu = 0;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (!(fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal)) continue;
    if (busy.size() <= cpu) busy.resize(cpu + 1, 0);
    busy[cpu] = static_cast<double>(user + nice) / tick;
  }
  return busy;
}

// One look at the program during its sweeps.
struct Sample {
  bool taken = false;
  double wall = 0;               // seconds
  std::int64_t mainNs = -1;      // the thread that makes the transfers
  std::int64_t countingNs = -1;  // the idle-priority counting thread
  int policy = -1;               // the counting thread's
  bool sameSingleCpu = false;    // both threads allowed exactly one processor, the same one
  int cpu = -1;                  // the transfer thread's one processor, where it has one
  std::vector<double> user;      // UserSeconds()
  double programUser = 0;        // seconds both threads ran in user space
};

Sample Look(pid_t program) {
  Sample s;
  s.taken = true;
  s.wall = Now();
  s.user = UserSeconds();
  s.mainNs = ThreadCpuNs(program, program);
  s.programUser = ThreadUserSeconds(program, program);
  cpu_set_t mainSet;
  CPU_ZERO(&mainSet);
  bool mainPinned = sched_getaffinity(program, sizeof mainSet, &mainSet) == 0 && CPU_COUNT(&mainSet) == 1;
  for (int cpu = 0; mainPinned && cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mainSet)) s.cpu = cpu;
  }
  for (pid_t tid : Threads(program)) {
    if (tid == program || ThreadPolicy(program, tid) != SCHED_IDLE) continue;
    s.countingNs = ThreadCpuNs(program, tid);
    s.programUser += ThreadUserSeconds(program, tid);
    s.policy = SCHED_IDLE;
    cpu_set_t set;
    CPU_ZERO(&set);
    s.sameSingleCpu = mainPinned && sched_getaffinity(tid, sizeof set, &set) == 0 && CPU_EQUAL(&set, &mainSet);
  }
  return s;
}

// Other programs running on the measured processor more than this share of
// the time make a busy machine.
constexpr double kBusyShare = 10.0;

TEST_F(LoopDeviceTest, TheProcessorLoadAgreesWithTheThreadsOwnProcessorTime) {
  // 2 GiB: 63 zones of 32 transfers in each sweep.
  const fs::path image = Image("blank.img", 2ll << 30);
  LoopDevice loop(image);
  REQUIRE_LOOP(loop);
  if (access("/proc/self/schedstat", R_OK) != 0) {
    std::printf("skipped: no per-thread processor time in /proc here\n");
    GTEST_SKIP() << "no /proc/PID/task/TID/schedstat";
  }

  // During the sweeps, and from the start of the load measurement to the
  // start of its calibration: the load pass, where the counting thread runs
  // beside transfers like the sweeps'. The main thread sleeps while the
  // calibration runs, until the figure is shown.
  Sample sweeping, first, last, shown;
  Outcome o = Run(loop.path(), kWriteRun, [&](const std::string& line, pid_t program) {
    if (!sweeping.taken && line.rfind("point Series1 ", 0) == 0) sweeping = Look(program);
    if (!first.taken && line == "visible fg.Label5 true") first = Look(program);
    if (!last.taken && line == "caption fg.Label5 \"Calculating CPU speed 5\"") last = Look(program);
    if (!shown.taken && line.rfind("caption fg.Label5 \"CPU utilization: ", 0) == 0) shown = Look(program);
  });
  ASSERT_EQ(o.status, 0) << o.errors << o.transcript;
  LogFigures figures = CheckLog(o.log, LoopName(image, "2.0 GiB", loop.path()), true);
  ASSERT_EQ(figures.zones, 63);
  ASSERT_TRUE(sweeping.taken && first.taken && last.taken && shown.taken) << o.transcript;

  // No counting thread takes the processor from the timed sweeps.
  EXPECT_EQ(sweeping.policy, -1) << "an idle-priority thread runs beside the sweeps";
  // The load pass's counting thread is at idle priority on the transfer thread's processor.
  EXPECT_EQ(last.policy, SCHED_IDLE) << "no idle-priority thread in the load measurement";
  EXPECT_TRUE(last.sameSingleCpu) << "the counting thread and the transfers are not on one processor";
  ASSERT_GE(first.mainNs, 0);
  ASSERT_GE(last.countingNs, 0);

  const double wall = last.wall - first.wall;
  const double mainShare = 100.0 * static_cast<double>(last.mainNs - first.mainNs) / 1e9 / wall;
  // The thread is started inside the watched time: it had counted nothing before.
  const double countingShare =
      100.0 * static_cast<double>(last.countingNs - std::max<std::int64_t>(first.countingNs, 0)) / 1e9 / wall;
  const double u = figures.utilization;
  std::printf("load pass: %.3f s watched\n", wall);
  std::printf("reported CPU utilization: %.1f %%\n", u);
  std::printf("transfer thread's own processor time: %.3f s = %.1f %% of the watched time\n",
              static_cast<double>(last.mainNs - first.mainNs) / 1e9, mainShare);
  std::printf("counting thread's processor time: %.1f %% of the watched time (100 - that = %.1f %%)\n", countingShare,
              100 - countingShare);

  ASSERT_GT(wall, 0);
  EXPECT_GE(u, 0.0);
  EXPECT_LE(u, 100.0);

  // The figures below agree only where nothing else needs the processor:
  // another program on it takes turns from the counting thread, in the load
  // pass and in the calibration alike, and the meter reads that as load.
  // The time other programs ran on the measured processor, from the load
  // pass to the figure, tells a busy machine from a fault.
  const int cpu = last.cpu;
  ASSERT_GE(cpu, 0);
  ASSERT_LT(static_cast<std::size_t>(cpu), std::min(first.user.size(), shown.user.size()));
  const double measured = shown.wall - first.wall;
  const double othersShare =
      100.0 * (shown.user[cpu] - first.user[cpu] - (shown.programUser - first.programUser)) / measured;
  std::printf("processor %d: other programs ran %.1f %% of the %.3f s measured\n", cpu, othersShare, measured);
  if (othersShare > kBusyShare) {
    std::printf("skipped: the machine was busy\n");
    GTEST_SKIP() << "other programs took " << othersShare << " % of the measured processor (more than " << kBusyShare
                 << " %): the meter measured their load, not the program's";
  }
  // What the transfer thread itself spends is load the meter must see: the
  // counting thread cannot count while it runs on their one processor. The
  // meter may see more (the loop device's worker, interrupts, other
  // programs), so only a reading far below the thread's own share is wrong.
  EXPECT_GE(u, mainShare / 2 - 5) << "the meter misses the program's own processor time";
  // The meter counts what the counting thread got of the processor; what
  // the kernel says it got must tell the same story within a wide margin
  // (the watched time also holds the untimed moves to each zone and the
  // thread's start).
  EXPECT_NEAR(u, 100 - countingShare, 30) << "the meter disagrees with the counting thread's processor time";
}

}  // namespace
