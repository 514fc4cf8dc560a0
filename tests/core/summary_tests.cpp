// The processor-load meter, the summary and log, and the size probe.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "bench/phases.h"
#include "drive/rerode.h"
#include "fixture.h"
#include "ui/ufg.h"
#include "ui/zodu1.h"

using testsupport::DriveSpec;
using testsupport::OneDrive;

TEST(CpuLoad, UtilizationFromTheBestIdleSecond) {
  std::int64_t idle = 1500000000;
  EXPECT_DOUBLE_EQ(CpuUtilization(50000000.0, 40.0, &idle), 25.0);  // 2,000,000,000 expected
  idle = 2000000000;
  EXPECT_DOUBLE_EQ(CpuUtilization(50000000.0, 40.0, &idle), 0.0);
  idle = 2000000005;  // counted faster than any calibration second: clamped
  double clamped = CpuUtilization(50000000.0, 40.0, &idle);
  EXPECT_EQ(idle, 1999999999);
  EXPECT_GT(clamped, 0.0);
  EXPECT_LT(clamped, 0.05);
  idle = -37;  // less than nothing: clamped too
  EXPECT_DOUBLE_EQ(CpuUtilization(50000000.0, 40.0, &idle), 100.0);
  EXPECT_EQ(idle, 0);
  idle = 10;
  EXPECT_LT(CpuUtilization(0.0, 40.0, &idle), 0);  // a thread that never counted: not measurable
}

TEST(CpuLoad, AThreadThatStartsAfterItsRunStoppedDoesNotCount) {
  std::uint32_t run = StartIdleThread();
  StopIdleThread();
  // The same run's thread, getting the processor only now.
  std::thread late([run] { IdleThread(reinterpret_cast<void*>(static_cast<std::uintptr_t>(run))); });
  late.join();  // returns at once instead of counting for the rest of the program
  EXPECT_TRUE(Bench.IdleStop.load());
}

TEST(CpuLoad, AWholeRunCountsAndStopsTheThread) {
  ProgramRun run = RunProgram(OneDrive(DriveSpec(4259840).ExactSize()), "click Button2\nwait Button1 \"&Ok\"\n");
  EXPECT_EQ(LogLines(run.log).size(), 7u + 64);
  EXPECT_TRUE(Bench.IdleStop.load());
  // A thread that read the flag just before it was set adds one more turn.
  std::int64_t before = Bench.IdleCounter.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(Bench.IdleCounter.load() - before, 1);
}

namespace {

// The counting thread is held before its first count, and the test feeds the
// count instead: so much per read of the load pass, and so much in each
// calibration second, by the number its caption counts down.
struct IdleGate {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;  // threads held so far
  bool open = false;
};

IdleGate& Gate() {
  static IdleGate gate;
  return gate;
}

class HeldIdleThreadSim : public SimMachine {
 public:
  using SimMachine::SimMachine;
  void LowerThreadToIdle() override {
    IdleGate& g = Gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    ++g.arrived;
    g.changed.notify_all();
    g.changed.wait(lock, [&] { return g.open; });
  }
};

constexpr std::int64_t kCountPerPassRead = 1000;
constexpr std::int64_t kCountInSecond[6] = {0, 100000, 150000, 312500, 200000, 100000};

void FeedTheIdleCount(const char* call) {
  // The load measurement shows the label; the sweeps before it do not.
  if (!fg || !fg->Label5->Visible()) return;
  const std::string caption = fg->Label5->Caption();
  if (std::strcmp(call, "ReadFile") == 0 && caption.empty()) {
    IdleGate& g = Gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    // The thread has zeroed the count once it is held.
    if (!g.changed.wait_for(lock, std::chrono::seconds(10), [&] { return g.arrived > 0; })) {
      ADD_FAILURE() << "the counting thread never started";
    }
    Bench.IdleCounter.fetch_add(kCountPerPassRead);
  } else if (std::strcmp(call, "Sleep") == 0 && caption.rfind("Calculating CPU speed ", 0) == 0) {
    Bench.IdleCounter.fetch_add(kCountInSecond[caption.back() - '0']);
  }
}

}  // namespace

TEST(CpuLoad, TheFastestOfTheFiveCalibrationSecondsIsTheIdleRate) {
  {
    std::lock_guard<std::mutex> lock(Gate().mutex);
    Gate().arrived = 0;
    Gate().open = false;
  }
  struct Release {
    ~Release() {
      std::lock_guard<std::mutex> lock(Gate().mutex);
      Gate().open = true;
      Gate().changed.notify_all();
    }
  } release;
  // The load pass reads zones of 32 reads at 5,000 KiB/s until a second is
  // timed: five zones, 1.024 s and 160,000 counts. The third second counted
  // fastest, 312,500 a second: 320,000 expected, 50 %. The average of the
  // five seconds would give 9.4 %, the first or the last 0.0 %.
  const std::string disk = OneDrive(DriveSpec(4259840).ExactSize().ReadRate(200));
  CallHook hook(&FeedTheIdleCount);
  ProgramRun run = RunProgram(disk, "click Button2\nwait Button1 \"&Ok\"\n",
                              [&] { UseMachine(testsupport::LoadMachine<HeldIdleThreadSim>(disk)); });
  std::vector<std::string> lines = LogLines(run.log);
  ASSERT_EQ(lines.size(), 7u + 64);
  EXPECT_EQ(lines[3], "CPU utilization: 50.0%");
  EXPECT_EQ(fg->Label5->Caption(), "CPU utilization: 50.0%");
}

namespace {

// The calling thread, and every thread it starts while this lives, run
// first-in-first-out on the one processor it is on now: a thread it starts
// gets the processor only when the caller waits. Where the right to raise
// priorities is missing, nothing changes.
class FirstInFirstOutOnOneProcessor {
 public:
  FirstInFirstOutOnOneProcessor() {
    const pthread_t self = pthread_self();
    kept_ = pthread_getaffinity_np(self, sizeof processors_, &processors_) == 0 &&
            pthread_getschedparam(self, &policy_, &param_) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_param fifo{};
    fifo.sched_priority = 1;
    held_ = kept_ && pthread_setaffinity_np(self, sizeof one, &one) == 0 &&
            pthread_setschedparam(self, SCHED_FIFO, &fifo) == 0;
  }
  ~FirstInFirstOutOnOneProcessor() {
    if (!kept_) return;
    pthread_setschedparam(pthread_self(), policy_, &param_);
    pthread_setaffinity_np(pthread_self(), sizeof processors_, &processors_);
  }
  bool held() const { return held_; }

 private:
  cpu_set_t processors_{};
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool kept_ = false;
  bool held_ = false;
};

// As FeedTheIdleCount, but the second read of each load pass, its first
// timed one, waits until that run's counting thread is held: the pass has
// taken its first look at the count by then.
struct LoadPasses {
  std::uint32_t runBefore = 0;  // Bench.StartedRun before the test's runs
  std::uint32_t run = 0;
  int reads = 0;
};

LoadPasses& Passes() {
  static LoadPasses passes;
  return passes;
}

void FeedAfterTheFirstLook(const char* call) {
  if (!fg || !fg->Label5->Visible()) return;
  const std::string caption = fg->Label5->Caption();
  if (std::strcmp(call, "ReadFile") == 0 && caption.empty()) {
    LoadPasses& p = Passes();
    const std::uint32_t run = Bench.StartedRun.load();
    if (run != p.run) p = {p.runBefore, run, 0};
    if (++p.reads == 2) {
      IdleGate& g = Gate();
      std::unique_lock<std::mutex> lock(g.mutex);
      const int held = static_cast<int>(run - p.runBefore);
      if (!g.changed.wait_for(lock, std::chrono::seconds(10), [&] { return g.arrived >= held; })) {
        ADD_FAILURE() << "the counting thread of run " << held << " never started";
      }
    }
    Bench.IdleCounter.fetch_add(kCountPerPassRead);
  } else if (std::strcmp(call, "Sleep") == 0 && caption.rfind("Calculating CPU speed ", 0) == 0) {
    Bench.IdleCounter.fetch_add(kCountInSecond[caption.back() - '0']);
  }
}

}  // namespace

TEST(CpuLoad, NoCountOfOneRunReachesTheNext) {
  // Two runs in one process on the virtual clock, where a sleep takes no
  // time: the second run's counting thread starts while the first run's
  // count, over a million, is still there. The main thread runs first in
  // first out, so the new thread gets the processor only once the load pass
  // waits for it, after its first look at the count: the order in which the
  // thread used to empty the count under that look, and the run measured
  // 186160.4 %. Both runs measure what the test feeds them, as
  // TheFastestOfTheFiveCalibrationSecondsIsTheIdleRate: 50.0 %.
  {
    std::lock_guard<std::mutex> lock(Gate().mutex);
    Gate().arrived = 0;
    Gate().open = false;
  }
  struct Release {
    ~Release() {
      std::lock_guard<std::mutex> lock(Gate().mutex);
      Gate().open = true;
      Gate().changed.notify_all();
    }
  } release;
  Passes() = {Bench.StartedRun.load(), Bench.StartedRun.load(), 0};
  FirstInFirstOutOnOneProcessor order;
  if (!order.held()) std::printf("note: no first-in-first-out priority here; the threads' order is left to chance\n");
  const std::string disk = OneDrive(DriveSpec(4259840).ExactSize().ReadRate(200));
  CallHook hook(&FeedAfterTheFirstLook);
  ProgramRun run = RunProgram(disk,
                              "click Button2\nwait Button1 \"&Ok\"\nclick Button1\nwait Button2 \"Run Test\"\n"
                              "click Button2\nwait Button1 \"&Ok\"\n",
                              [&] { UseMachine(testsupport::LoadMachine<HeldIdleThreadSim>(disk)); });
  const std::string shown = "caption fg.Label5 \"CPU utilization: 50.0%\"\n";
  const std::size_t first = run.transcript.find(shown);
  ASSERT_NE(first, std::string::npos) << run.transcript;
  EXPECT_NE(run.transcript.find(shown, first + 1), std::string::npos) << "the second run measured something else";
  std::vector<std::string> lines = LogLines(run.log);
  ASSERT_EQ(lines.size(), 7u + 64);
  EXPECT_EQ(lines[3], "CPU utilization: 50.0%");
}

namespace {

// The summary of a run whose zones read at these speeds.
struct Summary {
  std::vector<std::string> lines;
  std::string readLabel;
  double burstBar;
};

Summary Summarise(const std::vector<double>& speeds, double burst, double accessMs = 12.25) {
  UseMachine(R"({ "drives": [ { "sectors": 4259840, "identifier": "DISK" } ] })");
  DiscoverDrives(true, "0A");
  Application->CreateForm(fm);
  Application->CreateForm(fg);
  SelectDrive(1);
  RunState run;
  run.TransferOk = true;
  run.ZoneCount = static_cast<std::int32_t>(speeds.size());
  run.ZoneSectors = 65536;
  run.AccessTimeMs = accessMs;
  run.BurstKBps = burst;
  for (std::size_t q = 0; q < speeds.size(); ++q)
    fg->Series1->AddXY(static_cast<double>(q) * 32.0, speeds[q], "", clTeeColor);
  fg->Label5->SetCaption("CPU utilization: 3.5%");
  // Each test process writes a log of its own: tests run side by side.
  const testsupport::TempDir folder("spindlex-summary");
  const std::filesystem::path path = folder / "spindlex.log";
  EXPECT_TRUE(run.LogFile.Rewrite(path.string()));
  WriteSummary(run);
  run.LogFile.Close();
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return {LogLines(text.str()), fg->Label3->Caption(), fg->Series3->YValue(0)};
}

}  // namespace

TEST(Summary, EightEqualZones) {
  Summary s = Summarise(std::vector<double>(8, 12000), 20000);
  ASSERT_EQ(s.lines.size(), 15u);
  EXPECT_EQ(s.lines[0], "Spindlex version 2.61");
  EXPECT_EQ(s.lines[1], "Drive: DISK");
  EXPECT_EQ(s.lines[2], "Access time: 12.3ms");
  EXPECT_EQ(s.lines[3], "CPU utilization: 3.5%");
  EXPECT_EQ(s.lines[4], "8 zones to be tested (32768kb zones).");
  for (int q = 0; q < 8; ++q) EXPECT_EQ(s.lines[5 + q], "12000");
  EXPECT_EQ(s.lines[13], "Burst speed: 20000kps");  // above every zone: unchanged
  EXPECT_EQ(s.lines[14], "Average read speed: 12000");
  EXPECT_EQ(s.readLabel, "Read speed - maximum 12000.0kps, minimum 12000.0kps, average 12000.0kps");
  EXPECT_TRUE(fg->Label3->Visible());
  EXPECT_FALSE(fg->Label4->Visible());
}

TEST(Summary, AveragesRoundHalfToEvenInTheLogAndKeepOneDecimalInTheLabel) {
  Summary s = Summarise({10, 10, 10, 10, 11, 11, 11, 11}, 0);  // 84 over 8: 10.5
  ASSERT_EQ(s.lines.size(), 15u);
  EXPECT_EQ(s.lines.back(), "Average read speed: 10");
  EXPECT_EQ(s.readLabel, "Read speed - maximum 11.0kps, minimum 10.0kps, average 10.5kps");
}

TEST(Summary, TheBurstIsRaisedToTheFastestZone) {
  Summary s = Summarise({9000, 12000, 11000, 10000, 9000, 9000, 9000, 9000}, 9000);
  ASSERT_EQ(s.lines.size(), 15u);
  EXPECT_EQ(s.lines[13], "Burst speed: 12000kps");
  EXPECT_DOUBLE_EQ(s.burstBar, 11.71875);
}

TEST(Summary, TheBurstRoundsHalfToEven) {
  struct Case {
    double burst;
    const char* line;
  } cases[] = {{4095.5, "Burst speed: 4096kps"}, {4096.5, "Burst speed: 4096kps"}};
  for (const Case& c : cases) {
    Summary s = Summarise(std::vector<double>(8, 1000), c.burst);
    ASSERT_EQ(s.lines.size(), 15u);
    EXPECT_EQ(s.lines[13], c.line) << c.burst;
  }
}

TEST(Summary, TheMinimumIsTheSlowestZoneOfAFastDrive) {
  Summary s = Summarise({2100000, 2000000, 2300000, 2000001, 2100000, 2100000, 2100000, 2100000}, 0);
  EXPECT_EQ(s.readLabel, "Read speed - maximum 2300000.0kps, minimum 2000000.0kps, average 2100000.1kps");
}

TEST(Summary, AccessTimesBelowAMillisecondKeepThreeSignificantDigits) {
  const struct {
    double ms;
    const char* line;
  } cases[] = {
      {12.25, "Access time: 12.3ms"},  // 1 ms and above: one decimal, as always
      {1.0, "Access time: 1.0ms"},
      {0.0734, "Access time: 0.0734ms"},
      {0.5, "Access time: 0.500ms"},
      {0.123456, "Access time: 0.123ms"},
      {0.0012345, "Access time: 0.00123ms"},
      {0.09996, "Access time: 0.100ms"},  // the carry makes a new first digit: still three
      {0.99996, "Access time: 1.00ms"},
      {0.0, "Access time: 0.000ms"},
  };
  for (const auto& c : cases) {
    Summary s = Summarise(std::vector<double>(8, 12000), 0, c.ms);
    ASSERT_GT(s.lines.size(), 2u);
    EXPECT_EQ(s.lines[2], c.line) << c.ms;
  }
}

namespace {

// The drive's last sector as the probe finds it, where the drive table holds
// tableSectors of the medium's mediumSectors; bad: an unreadable stretch.
std::int64_t Probe(std::int64_t tableSectors, std::int64_t mediumSectors,
                   std::pair<std::int64_t, std::int64_t> bad = {}) {
  DriveSpec drive = DriveSpec(mediumSectors).ExactSize(tableSectors);
  if (bad.second > 0) drive.Bad(bad.first, bad.second);
  UseMachine(OneDrive(drive));
  DiscoverDrives(true, "0A");
  SelectDrive(1);
  AttachBuffer(Bench.TransferBuffer, kTransferBufferBytes);
  RunState run;
  run.LastSector = CurrentRow().TotalSectors - 1;
  ProbeDriveSize(run);
  return run.LastSector;
}

}  // namespace

TEST(SizeProbe, FindsHowFarTheDriveReads) {
  const std::int64_t t = 3000000;
  EXPECT_EQ(Probe(t, t), t - 2);  // a right table: one below the last sector
  EXPECT_EQ(Probe(t, t + 2500001), t + 2499999);
  EXPECT_EQ(Probe(t, t, {0, 3000000}), t - 1);  // nothing reads: the table's size stays
  // An unreadable stretch below the end is no end: the table's size stays,
  // and the sweep meets the stretch as a read error.
  EXPECT_EQ(Probe(t, t, {2000000, 600000}), t - 1);
  // Past 32 bits the probe goes on to the drive's real end.
  EXPECT_EQ(Probe(2100000000, 2147483648LL), 2147483646);
  EXPECT_EQ(Probe(5000000000LL, 5002500001LL), 5002499999LL);
}

TEST(SizeProbe, OnlyDrivesAboveTwoMillionSectorsWhenAsked) {
  struct Case {
    std::int64_t table;
    const char* script;
    const char* zones;
  } cases[] = {
      {2000000, "check cbSizeCheck\nclick Button2\nwait Button1 \"&Ok\"\n", "30 zones"},
      {2000001, "check cbSizeCheck\nclick Button2\nwait Button1 \"&Ok\"\n", "45 zones"},
      {2000001, "click Button2\nwait Button1 \"&Ok\"\n", "30 zones"},
  };
  for (const Case& c : cases) {
    ProgramRun run = RunProgram(OneDrive(DriveSpec(3000000).ExactSize(c.table)), c.script);
    std::vector<std::string> lines = LogLines(run.log);
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(lines[4].substr(0, std::string(c.zones).size()), c.zones) << c.table << " " << c.script;
  }
}
