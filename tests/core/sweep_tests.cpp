// The zone sweep on its own: what ends it, and what a zone without a figure
// leaves in the log.
#include <gtest/gtest.h>

#include "bench/phases.h"
#include "drive/rerode.h"
#include "fixture.h"
#include "ui/ufg.h"

namespace {

// 2,000,000 sectors: 30 zones of 65,536. Zone 2 moves to its first block at
// 65,536, times 32 blocks from 65,600 and, writing, reads back at 67,648.
RunState Sweep(bool isRead, const std::string& bad) {
  UseMachine(R"({ "drives": [ { "sectors": 2000000, "bad": )" + bad + " } ] }");
  UseScript("");
  EXPECT_TRUE(DiscoverDrives(true, "0A"));
  CreateWindows();
  SelectDrive(1);
  AttachBuffer(Bench.TransferBuffer, kTransferBufferBytes);
  RunState run;
  run.LastSector = CurrentRow().TotalSectors - 1;
  run.BlockSectors = 64;
  run.CounterFrequency = 1000000;
  PlanZones(run);
  SweepZones(run, isRead, isRead ? fg->Series1 : fg->Series4);
  return run;
}

}  // namespace

TEST(Sweep, AnyFailedTransferOfAZoneEndsTheSweep) {
  struct Case {
    const char* what;
    bool isRead;
    const char* bad;
  } cases[] = {
      {"the read of zone 2's first block", true, "[[65536, 1]]"},
      {"the write of zone 2's first block", false, "[[65536, 1]]"},
      {"zone 2's closing read", false, "[[67648, 1]]"},
      {"a timed read of zone 2", true, "[[67000, 1]]"},
  };
  for (const Case& c : cases) {
    RunState run = Sweep(c.isRead, c.bad);
    EXPECT_FALSE(run.TransferOk) << c.what;
    EXPECT_EQ(run.ZoneCount, 30) << c.what;
    EXPECT_EQ((c.isRead ? fg->Series1 : fg->Series4)->Count(), 1) << c.what << ": zone 1 only";
  }
  EXPECT_TRUE(Sweep(true, "[[1999999, 1]]").TransferOk);  // beyond every zone
  EXPECT_EQ(fg->Series1->Count(), 30);
}

TEST(Sweep, AZoneWithoutAFigureIsNamedInTheLog) {
  // Reads at the very start cost no ticks: zone 1, read and written, takes
  // no time and gets no figure; its line says so and the averages leave it out.
  ProgramRun run = RunProgram(testsupport::OneDrive(testsupport::DriveSpec(4259840).ExactSize().ReadRate(0, 1000)),
                              "answer Yes\ncheck cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n");
  std::vector<std::string> lines = LogLines(run.log);
  ASSERT_EQ(lines.size(), 10u + 2 * 64) << run.log;
  EXPECT_EQ(lines[4], "64 zones to be tested (32768kb zones).");
  EXPECT_EQ(lines[5], "No figure.");
  EXPECT_EQ(lines[6], std::to_string(static_cast<long long>(fg->Series1->YValue(0))));
  EXPECT_EQ(lines[72], "Write speeds");
  EXPECT_EQ(lines[73], "No figure.");
  EXPECT_EQ(fg->Series1->Count(), 63);
  EXPECT_EQ(fg->Series4->Count(), 63);
  long long sum = 0;
  for (int i = 0; i < 63; ++i) sum += static_cast<long long>(fg->Series1->YValue(i));
  EXPECT_EQ(lines[70], "Average read speed: " + std::to_string(RoundHalfEven(static_cast<long double>(sum) / 63)));
}

TEST(Sweep, TheResultsTakeEachZoneAsTheSweepMeasuredItNotAsTheChartDrawsIt) {
  RunState run = Sweep(true, "[]");
  ASSERT_TRUE(run.TransferOk);
  ASSERT_EQ(run.Zones.size(), 30u);
  std::vector<std::int64_t> drawn;
  for (int i = 0; i < fg->Series1->Count(); ++i) drawn.push_back(RoundHalfEven(fg->Series1->YValue(i)));
  // The same line drawn against the zones' positions in gigabytes, which no
  // binary fraction holds exactly (0.1, 0.2, ...): the results do not care.
  fg->Series1->Clear();
  for (int i = 0; i < static_cast<int>(drawn.size()); ++i) {
    fg->Series1->AddXY(0.1 * i, static_cast<double>(drawn[static_cast<std::size_t>(i)]), "", clTeeColor);
  }
  RunProgress progress;
  progress.Swept = true;
  const RunResults r = CollectRunResults(run, progress, RunEnd::Completed, "");
  ASSERT_EQ(r.Zones.size(), 30u);
  for (std::size_t i = 0; i < r.Zones.size(); ++i) {
    EXPECT_EQ(r.Zones[i].Read, drawn[i]) << "zone " << i + 1;
    EXPECT_EQ(r.Zones[i].Position, run.Zones[i].Position);
    EXPECT_FALSE(r.Zones[i].Write.has_value());
  }
  EXPECT_TRUE(r.ReadAverage.has_value());
}
