// Whole test runs on simulated drives with the virtual clock, where every
// tick is known.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>

#include "bench/phases.h"
#include "drive/rerode.h"
#include "fixture.h"
#include "ui/spindlex.h"
#include "ui/ufg.h"
#include "ui/zodu1.h"

namespace {

using testsupport::DriveSpec;
using testsupport::MachineSpec;
using testsupport::OneDrive;
using testsupport::UnitSpec;

// 64 zones of 65,536 sectors; reads at 200 ticks per KiB and writes at 250
// of a 1 MHz counter: every zone reads at 5,000 and writes at 4,000 KiB/s.
// An access read seeks (1,000) and moves half a KiB (100): 1.1 ms.
const std::string kBlankDisk =
    OneDrive(DriveSpec(4259840).Identifier("BLANK DISK").ExactSize().Seek(1000).ReadRate(200).WriteRate(250));

const char* kFullRun = R"(
answer Yes
check cbwrite
click Button2
wait Button1 "&Ok"
)";

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(TestRun, ReadAndWriteLogLineByLine) {
  ProgramRun run = RunProgram(kBlankDisk, kFullRun);
  std::vector<std::string> lines = LogLines(run.log);
  ASSERT_EQ(lines.size(), 10u + 2 * 64) << run.log;
  EXPECT_EQ(lines[0], "Spindlex version 2.61");
  EXPECT_EQ(lines[1], "Drive: BLANK DISK");
  EXPECT_EQ(lines[2], "Access time: 1.1ms");
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(CPU utilization: (\d+\.\d%|not measurable))"))) << lines[3];
  EXPECT_EQ(lines[4], "64 zones to be tested (32768kb zones).");
  for (int q = 0; q < 64; ++q) EXPECT_EQ(lines[5 + q], "5000") << q;
  EXPECT_EQ(lines[69], "Burst speed: 5000kps");
  EXPECT_EQ(lines[70], "Average read speed: 5000");
  EXPECT_EQ(lines[71], "");
  EXPECT_EQ(lines[72], "Write speeds");
  // The write times less one read each: the closing read is not counted.
  for (int q = 0; q < 64; ++q) EXPECT_EQ(lines[73 + q], "4000") << q;
  EXPECT_EQ(lines[137], "Average write speed: 4000");

  EXPECT_EQ(fg->Label3->Caption(), "Read speed - maximum 5000.0kps, minimum 5000.0kps, average 5000.0kps");
  EXPECT_EQ(fg->Label4->Caption(), "Write speed - maximum 4000.0kps, minimum 4000.0kps, average 4000.0kps");
  EXPECT_EQ(fg->Series1->Count(), 64);
  EXPECT_EQ(fg->Series4->Count(), 64);
  EXPECT_EQ(fg->Series1->Points()[32].Label, "1.00gb");  // 32 zones of 32 MiB: one unit
  EXPECT_EQ(fg->Series1->Points()[63].X, 63 * 32);
  EXPECT_EQ(fg->Chart1->BottomAxis().Maximum(), 63 * 32);
  // 5,000 / 64 / 4 rounds to 20 and snaps to 50 at the first zone.
  EXPECT_EQ(fg->Chart1->LeftAxis().Increment(), 50);
  EXPECT_EQ(Count(run.transcript, "caption fg.Label5 \"Calculating CPU speed "), 5);
  EXPECT_NE(run.transcript.find("caption fg.Button1 \"&Ok\""), std::string::npos);
  // The options come back once the run returns.
  EXPECT_TRUE(fm->cbdrive->Enabled());
  EXPECT_TRUE(fm->Button2->Enabled());
}

TEST(TestRun, ADrivePast32BitsIsTestedWhole) {
  // 4 TiB of 512-byte sectors: 131,071 zones of 32 MiB, spaced wider until at
  // most 20,000 are left; the last zone lies near the drive's end.
  ProgramRun run =
      RunProgram(R"({ "drives": [ { "sectors": 8589934592 } ] })", "click Button2\nwait Button1 \"&Ok\"\n");
  std::vector<std::string> lines = LogLines(run.log);
  ASSERT_EQ(lines.size(), 7u + 16383) << run.transcript.substr(0, 2000);
  EXPECT_EQ(lines[4], "16383 zones to be tested (262144kb zones).");
  EXPECT_EQ(fg->Series1->Points().back().Label, "4095.50gb");
  // Half a KiB at 32 ticks per KiB of a 1 MHz counter, no seek: 0.016 ms a read.
  EXPECT_EQ(lines[2], "Access time: 0.0160ms");
  EXPECT_EQ(fg->Series2->MarkText(0), "0.0160ms");
}

TEST(TestRun, SummaryRaisesTheBurstToTheFastestZone) {
  // Reads get faster towards the end of the drive: the burst near the
  // start is slower than the last zones.
  ProgramRun run =
      RunProgram(OneDrive(DriveSpec(4259840).ExactSize().ReadRate(400, 100)), "click Button2\nwait Button1 \"&Ok\"\n");
  std::vector<std::string> lines = LogLines(run.log);
  ASSERT_EQ(lines.size(), 7u + 64);
  double fastest = 0;
  for (int q = 0; q < 64; ++q) fastest = std::max(fastest, fg->Series1->YValue(q));
  EXPECT_EQ(lines[69], "Burst speed: " + std::to_string(static_cast<int>(fastest)) + "kps");
  ASSERT_EQ(fg->Series3->Count(), 1);
  EXPECT_DOUBLE_EQ(fg->Series3->YValue(0), fastest / 1024);
  EXPECT_EQ(lines.back().rfind("Average read speed: ", 0), 0u);
}

TEST(TestRun, CancelAfterAZone) {
  ProgramRun run = RunProgram(kBlankDisk,
                              "answer Yes\ncheck cbwrite\nclick Button2\nwait Series1 3\n"
                              "click Button1\nwait Button1 \"&Ok\"\n");
  EXPECT_EQ(run.log, "User cancel.\r\n");
  EXPECT_EQ(fg->Series1->Count(), 3);
  EXPECT_EQ(fg->Series4->Count(), 0);
  EXPECT_EQ(fg->Label3->Caption(), "");
  EXPECT_EQ(fg->Label5->Caption(), "");
  EXPECT_EQ(fg->Button1->Caption(), "&Ok");
  EXPECT_TRUE(fg->Visible());
  EXPECT_FALSE(fm->Visible());
  EXPECT_EQ(Count(run.transcript, "Calculating CPU speed"), 0);
}

TEST(TestRun, CancelAfterTheLastZoneStillSkipsTheRest) {
  ProgramRun run = RunProgram(kBlankDisk, "click Button2\nwait Series1 64\nclick Button1\nwait Button1 \"&Ok\"\n");
  EXPECT_EQ(run.log, "User cancel.\r\n");
  EXPECT_EQ(fg->Series1->Count(), 64);
}

TEST(TestRun, CancelDuringTheProcessorMeasurementLeavesAnEmptyLog) {
  ProgramRun run = RunProgram(kBlankDisk,
                              "click Button2\nwait Label5 \"Calculating CPU speed 3\"\n"
                              "click Button1\nwait Button1 \"&Ok\"\n");
  EXPECT_EQ(run.log, "");
  EXPECT_EQ(fg->Label5->Caption().rfind("CPU utilization: ", 0), 0u);
  EXPECT_EQ(fg->Label3->Caption(), "");
  EXPECT_EQ(fg->Button1->Caption(), "&Ok");
}

TEST(TestRun, OkBringsTheMainWindowBackForAnotherRun) {
  // The first drive answers in 30 ms, the second in 10 ms: the access-time
  // axis is raised to 39 and stays there.
  ProgramRun run = RunProgram(R"({ "drives": [
      { "sectors": 2000000, "timing": { "seek": 29984 } },
      { "sectors": 2000000, "timing": { "seek": 9984 } } ] })",
                              "click Button2\nwait Button1 \"&Ok\"\nclick Button1\nselect 2\nclick Button2\n"
                              "wait Button1 \"&Ok\"\n");
  EXPECT_NE(run.transcript.find("chart Chart2 left auto step 5 bottom 0..39 step 0"), std::string::npos)
      << run.transcript;
  EXPECT_DOUBLE_EQ(fg->Chart2->BottomAxis().Maximum(), 39.0);
  EXPECT_EQ(fg->Series2->YValue(0), 10.0);
  EXPECT_EQ(Count(run.transcript, "show fm"), 2);
}

TEST(TestRun, TimedIntervalsHoldTransfersOnly) {
  UseMachine(kBlankDisk);
  CallRecorder recorder;
  UseScript(kFullRun);
  ProgramRun ignored;
  {
    const testsupport::TempDir folder("spindlex-trace");
    ASSERT_FALSE(folder.path().empty());
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    SpindlexMain();
    std::filesystem::current_path(previous);
  }
  const std::set<std::string> transfers = {"SetFilePointer", "ReadFile", "WriteFile", "FlushFileBuffers"};
  int intervals = 0, sleeps = 0, threadAfter = -1, flushesInside = 0;
  bool inside = false;
  // The access reads are timed one by one: 257 counter readings, each two
  // with one read between them and nothing else.
  int accessReadings = 0, accessReads = 0;
  for (const std::string& call : recorder.calls()) {
    if (accessReadings < 257) {
      if (call == "QueryPerformanceCounter") {
        if (accessReadings > 0) {
          EXPECT_EQ(accessReads, 1) << "between access readings " << accessReadings;
        }
        ++accessReadings;
        accessReads = 0;
      } else if (accessReadings > 0) {
        EXPECT_TRUE(call == "SetFilePointer" || call == "ReadFile") << call << " among the access reads";
        accessReads += call == "ReadFile";
      }
      continue;
    }
    if (call == "CreateThread") threadAfter = intervals;
    if (call == "QueryPerformanceCounter") {
      inside = !inside;
      intervals += inside;
    } else if (inside) {
      // The processor calibration sleeps inside its second; nothing else may happen.
      if (call == "Sleep") {
        ++sleeps;
      } else {
        EXPECT_TRUE(transfers.count(call)) << call << " inside timed interval " << intervals;
        flushesInside += call == "FlushFileBuffers";
      }
    }
  }
  EXPECT_FALSE(inside);
  EXPECT_EQ(accessReadings, 257);
  // Burst, both sweeps, the load pass (five read zones of 0.2 s and four
  // write zones of 0.26 s make a second each) and the five seconds.
  EXPECT_EQ(intervals, 32 + 64 + 64 + 5 + 4 + 5);
  // Each write zone's interval ends once the medium has its writes.
  EXPECT_EQ(flushesInside, 64 + 4);
  // The counting thread starts only once both sweeps are over: it never
  // takes the processor from their timed transfers.
  EXPECT_EQ(threadAfter, 32 + 64 + 64);
  EXPECT_EQ(sleeps, 5);
}

TEST(TestRun, AWriteZoneEndsWhenTheMediumHasItsWrites) {
  // kBlankDisk with a write cache: the writes land in it, and only the
  // flush at the end of each zone puts them on the medium, at the medium's
  // 250 ticks per KiB. Without that flush the zone's time would be one seek
  // (1,000 ticks: 1,024,000 KiB/s), the cache's speed taken for the disk's.
  struct Case {
    const char* what;
    std::int64_t bytes, rate;
    const char* write;  // every zone's write figure
  } cases[] = {
      {"a cache that takes writes in no time", 64 << 20, 0, "4000"},
      {"the time into the cache counts too: 32 KiB x (10 + 250) ticks a block", 64 << 20, 10, "3846"},
      {"a cache of half a zone, emptied whenever it is full", 512 << 10, 0, "4000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string machine = OneDrive(DriveSpec(4259840).ExactSize().Seek(1000).ReadRate(200).WriteRate(250).Set(
        "writeCache", {{"bytes", c.bytes}, {"rate", c.rate}}));
    ProgramRun run = RunProgram(machine, kFullRun);
    std::vector<std::string> lines = LogLines(run.log);
    ASSERT_EQ(lines.size(), 10u + 2 * 64) << run.log;
    for (int q = 0; q < 64; ++q) EXPECT_EQ(lines[5 + q], "5000") << q;
    for (int q = 0; q < 64; ++q) EXPECT_EQ(lines[73 + q], c.write) << q;
  }
}

TEST(TestRun, AZeroTimeZoneShowsTheTimingErrorAndGetsNoPoint) {
  ProgramRun run = RunProgram(OneDrive(DriveSpec(4259840).ExactSize().Seek(1000).ReadRate(0)),
                              "click Button2\nwait Button1 \"&Ok\"\n");
  EXPECT_EQ(Count(run.transcript, "dialog mtError \"Error in read timing.\" [OK] -> OK"), 64);
  EXPECT_EQ(fg->Series1->Count(), 0);
  std::vector<std::string> lines = LogLines(run.log);
  ASSERT_EQ(lines.size(), 7u + 64);  // each zone's line says it has no figure
  EXPECT_EQ(lines[5], "No figure.");
  EXPECT_EQ(lines[70], "Average read speed: 0");
}

namespace {

// A drive of 64 zones of 65,536 sectors that reads at `rate` ticks per KiB:
// a zone of 1 MiB takes 1,024 x rate ticks.
DriveSpec SixtyFourZones(int rate) { return DriveSpec(4259840).ExactSize().ReadRate(rate); }

const char* kReadRun = "click Button2\nwait Button1 \"&Ok\"\n";

}  // namespace

TEST(TestRun, ZoneSpeedsRoundHalfToEven) {
  // At 8,193 ticks per second a zone reads at 8,193 / rate KiB/s, and so does
  // the burst, which no zone then raises.
  struct Case {
    int rate;
    const char* zone;
    const char* burst;
  } cases[] = {
      {2, "4096", "Burst speed: 4096kps"},  // 4,096.5 rounds down
      {6, "1366", "Burst speed: 1366kps"},  // 1,365.5 rounds up
  };
  for (const Case& c : cases) {
    ProgramRun run = RunProgram(MachineSpec().Frequency(8193).Drive(SixtyFourZones(c.rate)), kReadRun);
    std::vector<std::string> lines = LogLines(run.log);
    ASSERT_EQ(lines.size(), 7u + 64) << c.rate;
    for (int q = 0; q < 64; ++q) EXPECT_EQ(lines[5 + q], c.zone) << c.rate << " zone " << q + 1;
    EXPECT_EQ(lines[69], c.burst);
  }
}

TEST(TestRun, TheSpeedAxisStepSnapsAndIsOnlyLowered) {
  // After the first of 64 zones the step is its speed / 64 / 4, snapped; the
  // window starts the axis at 500, and a step only ever lowers it, across the
  // runs of one program too.
  struct Case {
    std::vector<int> rates;  // one drive and one run each
    int increment;
  } cases[] = {
      {{65}, 100},      // 15,385 KiB/s: 60, snapped to 100
      {{20}, 250},      // 50,000: 195, snapped to 250
      {{10}, 500},      // 100,000: 391, snapped to 500
      {{6}, 500},       // 166,667: 651 stays 651, above the axis
      {{65, 20}, 100},  // the second run's 250 does not raise the first run's 100
  };
  for (const Case& c : cases) {
    MachineSpec machine;
    std::string script;
    for (std::size_t i = 0; i < c.rates.size(); ++i) {
      machine.Drive(SixtyFourZones(c.rates[i]));
      script += (i ? "select " + std::to_string(i + 1) + "\n" : "") + kReadRun + "click Button1\n";
    }
    ProgramRun run = RunProgram(machine, script);
    SCOPED_TRACE("rates " + std::to_string(c.rates.front()) + (c.rates.size() > 1 ? ", ..." : ""));
    EXPECT_EQ(Count(run.log, "\r\n"), 7 + 64);
    EXPECT_EQ(fg->Chart1->LeftAxis().Increment(), c.increment);
  }
}

TEST(TestRun, CancelIsSeenAfterTheZoneInProgress) {
  struct Case {
    const char* when;
    std::string script;
    int reads, writes;
  } cases[] = {
      // Pressed as soon as the results window shows: the first zone still runs.
      {"before the first zone", "answer Yes\ncheck cbwrite\nclick Button2\nwait Series2 1\nclick Button1\n", 1, 0},
      {"in the write sweep", "answer Yes\ncheck cbwrite\nclick Button2\nwait Series4 2\nclick Button1\n", 64, 2},
  };
  for (const Case& c : cases) {
    ProgramRun run = RunProgram(kBlankDisk, c.script + "wait Button1 \"&Ok\"\n");
    EXPECT_EQ(run.log, "User cancel.\r\n") << c.when;
    EXPECT_EQ(fg->Series1->Count(), c.reads) << c.when;
    EXPECT_EQ(fg->Series4->Count(), c.writes) << c.when;
    EXPECT_EQ(fg->Label3->Caption() + fg->Label4->Caption() + fg->Label5->Caption(), "") << c.when;
    EXPECT_EQ(Count(run.transcript, "Calculating CPU speed"), 0) << c.when;
    EXPECT_EQ(fg->Button1->Caption(), "&Ok") << c.when;
  }
}

namespace {

// The start and sector count of every read the port driver was sent.
std::vector<std::pair<DWORD, DWORD>> portReads;

void RecordPortReads(const char* call) {
  if (std::strcmp(call, "WaitForSingleObject") != 0) return;
  SimMachine* sim = AsSim(win32::ActiveMachine());
  if (sim->PortCalls(DrvRead) == static_cast<int>(portReads.size())) return;  // a write
  portReads.emplace_back(sim->LastRequest(DrvRead)->start, sim->LastRequest(DrvRead)->count);
}

}  // namespace

TEST(TestRun, ThePortDriversTransferLimitSizesTheBurstRead) {
  struct Case {
    int maxTransfer;
    DWORD sectors;  // of each timed burst read, from sector 104
  } cases[] = {{49152, 96}, {4096, 64}, {-1, 128}};
  for (const Case& c : cases) {
    portReads.clear();
    CallHook hook(&RecordPortReads);
    ProgramRun run = RunProgram(
        MachineSpec().Unit(UnitSpec(4259840, 1).MaxTransfer(c.maxTransfer).Drive(SixtyFourZones(200)).Registered("K")),
        kReadRun);
    std::vector<DWORD> burst;
    for (const auto& [start, count] : portReads) {
      if (start == 104) burst.push_back(count);
    }
    EXPECT_EQ(burst, std::vector<DWORD>(32, c.sectors)) << c.maxTransfer;
    // The rate counts the KiB that were read: 5,000 KiB/s like every zone.
    EXPECT_NE(run.log.find("\r\nBurst speed: 5000kps\r\n"), std::string::npos) << c.maxTransfer << run.log;
  }
}

TEST(TestRun, AFailedReadOfTheLastSectorDoesNotFailTheRun) {
  ProgramRun run = RunProgram(OneDrive(SixtyFourZones(200).Bad(4259839, 1)), kReadRun);
  // That read, before the sweeps, was the only one to fail.
  EXPECT_EQ(AsSim(win32::ActiveMachine())->DriveMedium("\\\\.\\PHYSICALDRIVE0")->failures(), 1);
  std::vector<std::string> lines = LogLines(run.log);
  ASSERT_EQ(lines.size(), 7u + 64);
  EXPECT_EQ(lines.back(), "Average read speed: 5000");
}

namespace {

// The timing model of a drive of `sectors` sectors of `size` bytes, no seek
// cost, reading (and writing) at 200 ticks per KiB at its start and 100 at
// its end, of a 1 MHz counter (docs/machine-file.md), worked out here
// rather than taken from the program.
struct Model {
  std::int64_t sectors;
  std::int64_t size;
  std::int64_t Rate(std::int64_t s) const { return 200 + (100 - 200) * s / sectors; }
  // n sectors from s.
  std::int64_t Cost(std::int64_t s, std::int64_t n) const { return n * size * Rate(s) / 1024; }
};

// KiB per second of 32 transfers of 32 KiB in `ticks`, rounded half to even.
std::int64_t ZoneSpeed(std::int64_t ticks) {
  const std::int64_t kib = 32 * 32 * 1000000, whole = kib / ticks, twice = 2 * (kib % ticks);
  return whole + (twice > ticks || (twice == ticks && whole % 2 == 1));
}

std::int64_t RoundedMean(const std::vector<std::int64_t>& speeds) {
  std::int64_t sum = 0;
  for (std::int64_t s : speeds) sum += s;
  const std::int64_t n = static_cast<std::int64_t>(speeds.size()), whole = sum / n, twice = 2 * (sum % n);
  return whole + (twice > n || (twice == n && whole % 2 == 1));
}

}  // namespace

// A drive of 4096-byte sectors takes the whole test, read and written, and
// measures exactly what a drive of 512-byte sectors of the same bytes does:
// the same zones at the same byte positions, the same bytes per second.
// Only its access time differs: each random read moves a whole 4 KiB sector.
TEST(TestRun, ADriveOf4096ByteSectorsIsTestedWholeAsOneOf512) {
  // 512 MiB: 131,072 sectors of 4 KiB. Its last sector is 131,071, and
  // 131,071 div 8,192 (the sectors of 32 MiB) gives 15 zones of 32 MiB.
  const Model model{131072, 4096};
  const std::int64_t zoneSectors = 8192, block = 8;  // 32 KiB a transfer
  std::vector<std::int64_t> reads, writes;
  for (std::int64_t q = 1; q <= 15; ++q) {
    const std::int64_t first = (q - 1) * zoneSectors;
    // After the untimed block at the zone's start, 32 timed blocks; a write
    // zone adds the closing read and takes off the read zone's time for one
    // transfer (truncated).
    std::int64_t readTicks = 0, writeTicks = 0;
    for (std::int64_t t = 1; t <= 32; ++t) readTicks += model.Cost(first + t * block, block);
    writeTicks = readTicks + model.Cost(first + 33 * block, block) - readTicks / 32;
    reads.push_back(ZoneSpeed(readTicks));
    writes.push_back(ZoneSpeed(writeTicks));
  }
  // The access reads, one sector each at the generator's 256 positions over
  // the first 99 %.
  std::int64_t accessTicks = 0;
  std::uint32_t state = 16922403;
  const std::int64_t last = 131071, highest = last * 99 / 100;
  for (int k = 0; k < 256; ++k) {
    state = state * 134775813u + 1;
    const std::int64_t p = static_cast<std::int64_t>((static_cast<std::uint64_t>(last) * state) >> 32);
    accessTicks += model.Cost(std::min(p, highest), 1);
  }
  // About 0.6 ms: three significant digits, rounded half up.
  ASSERT_GT(accessTicks, 25600);
  ASSERT_LT(accessTicks, 256000);
  char access[64];
  std::snprintf(access, sizeof access, "Access time: 0.%03lldms", static_cast<long long>((accessTicks + 128) / 256));
  // The burst's timed read, 64 KiB from sector 104, at 5,000 KiB/s; the
  // summary raises it to the fastest zone.
  ASSERT_EQ(model.Cost(104, 16), 12800);
  const std::int64_t burst = std::max<std::int64_t>(5000, *std::max_element(reads.begin(), reads.end()));

  std::vector<std::string> expected = {"Spindlex version 2.61", "Drive: 4K DISK", access, "",
                                       "15 zones to be tested (32768kb zones)."};
  for (std::int64_t v : reads) expected.push_back(std::to_string(v));
  expected.push_back("Burst speed: " + std::to_string(burst) + "kps");
  expected.push_back("Average read speed: " + std::to_string(RoundedMean(reads)));
  expected.push_back("");
  expected.push_back("Write speeds");
  for (std::int64_t v : writes) expected.push_back(std::to_string(v));
  expected.push_back("Average write speed: " + std::to_string(RoundedMean(writes)));

  const std::string script = "answer Yes\ncheck cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n";
  ProgramRun run = RunProgram(
      OneDrive(DriveSpec(131072).SectorSize(4096).Identifier("4K DISK").ExactSize().ReadRate(200, 100)), script);
  std::vector<std::string> lines = LogLines(run.log);
  ASSERT_EQ(lines.size(), expected.size()) << run.log;
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(CPU utilization: (\d+\.\d%|not measurable))"))) << lines[3];
  lines[3].clear();
  EXPECT_EQ(lines, expected);
  std::vector<std::string> labels;
  for (const TChartPoint& p : fg->Series1->Points()) labels.push_back(p.Label);
  EXPECT_EQ(labels.back(), "448.00mb");  // zone 15 starts at 14 x 32 MiB

  // The same bytes in 512-byte sectors: the log but for its access time
  // and processor load, and the chart's positions, are the same.
  ProgramRun same =
      RunProgram(OneDrive(DriveSpec(1048576).Identifier("4K DISK").ExactSize().ReadRate(200, 100)), script);
  std::vector<std::string> sameLines = LogLines(same.log);
  ASSERT_EQ(sameLines.size(), expected.size());
  sameLines[2] = access;
  sameLines[3].clear();
  EXPECT_EQ(sameLines, expected);
  std::vector<std::string> sameLabels;
  for (const TChartPoint& p : fg->Series1->Points()) sameLabels.push_back(p.Label);
  EXPECT_EQ(sameLabels, labels);
}

// The size probe steps and searches in 4 KiB sectors as in 512-byte ones:
// a drive whose geometry gives 2,500,000 sectors and whose medium holds
// 3,000,000 reads to sector 2,999,999, so the run takes 2,999,998 as its
// last: 366 zones of 32 MiB, spaced to 183 of 64 MiB.
TEST(TestRun, TheSizeProbeFindsTheEndOfADriveOf4096ByteSectors) {
  ProgramRun run = RunProgram(OneDrive(DriveSpec(3000000).SectorSize(4096).ExactSize(2500000)),
                              "check cbSizeCheck\nclick Button2\nwait Button1 \"&Ok\"\n");
  std::vector<std::string> lines = LogLines(run.log);
  ASSERT_EQ(lines.size(), 7u + 183) << run.transcript.substr(0, 2000);
  EXPECT_EQ(lines[4], "183 zones to be tested (65536kb zones).");
  // Zone 183 starts at 182 x 64 MiB = 11.375 GiB.
  EXPECT_EQ(fg->Series1->Points().back().Label, "11.38gb");
}
