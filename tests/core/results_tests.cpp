// The results a run hands to the platform, and the results file written
// from them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bench/phases.h"
#include "fixture.h"
#include "results.h"
#include "resultsfile.h"
#include "support.h"
#include "support/WinGen.h"
#include "ui/ufg.h"
#include "ui/zodu1.h"

namespace fs = std::filesystem;

namespace {

// A blank drive of 30 zones whose speeds fall across it, on the virtual clock.
constexpr const char* kBlankDisk = R"({ "drives": [ { "sectors": 2000000, "timing": { "seek": 9000,
    "readStart": 30, "readEnd": 60, "writeStart": 40, "writeEnd": 90 } } ] })";

// The zone lines of a log section: the count of them from index `from`.
std::vector<std::string> Slice(const std::vector<std::string>& lines, std::size_t from, std::size_t count) {
  return from + count <= lines.size() ? std::vector<std::string>(lines.begin() + from, lines.begin() + from + count)
                                      : std::vector<std::string>();
}

}  // namespace

TEST(RunResults, ACompletedWriteRunAgreesWithItsLog) {
  Ran ran = RunAndCollect(kBlankDisk, "answer Yes\ncheck cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n");
  const RunResults& r = ran.results;
  const std::vector<std::string> log = LogLines(ran.program.log);
  ASSERT_EQ(log.size(), 10u + 2 * 30) << ran.program.log;
  EXPECT_EQ(r.End, RunEnd::Completed);
  EXPECT_EQ(r.Message, "");
  EXPECT_EQ("Drive: " + r.DeviceName, log[1]);
  EXPECT_EQ(r.SectorSize, 512);
  EXPECT_EQ(r.Sectors, 1992060);  // whole cylinders of 255 x 63
  EXPECT_FALSE(r.DevicePath) << "a drive in memory has no file";
  EXPECT_TRUE(r.WriteTest);
  EXPECT_FALSE(r.SizeCheck);
  ASSERT_TRUE(r.AccessTimeMs && r.BurstKBps);
  EXPECT_EQ("Access time: " + FixedText(*r.AccessTimeMs, AccessTimeDecimals(*r.AccessTimeMs)) + "ms", log[2]);
  EXPECT_EQ(r.CpuPercent ? "CPU utilization: " + FixedText(*r.CpuPercent, 1) + "%" : "CPU utilization: not measurable",
            log[3]);
  EXPECT_EQ("Burst speed: " + IntText(RoundHalfEven(*r.BurstKBps)) + "kps", log[35]);
  ASSERT_EQ(r.Zones.size(), 30u);
  const std::vector<std::string> reads = Slice(log, 5, 30), writes = Slice(log, 39, 30);
  for (std::size_t i = 0; i < 30; ++i) {
    SCOPED_TRACE(i + 1);
    const ZoneResult& z = r.Zones[i];
    EXPECT_EQ(z.Index, static_cast<int>(i + 1));
    EXPECT_EQ(z.FirstSector, static_cast<std::int64_t>(i) * 65536);
    ASSERT_TRUE(z.Read && z.Write);
    EXPECT_EQ(std::to_string(*z.Read), reads[i]);
    EXPECT_EQ(std::to_string(*z.Write), writes[i]);
    // The position as the chart labels the zone.
    EXPECT_NE(ran.program.transcript.find("point Series1 " + std::to_string(i * 32) + " " + reads[i] + " \"" +
                                          z.Position + "\""),
              std::string::npos);
  }
  ASSERT_TRUE(r.ReadAverage && r.WriteAverage);
  EXPECT_EQ("Average read speed: " + std::to_string(RoundHalfEven(*r.ReadAverage)), log[36]);
  EXPECT_EQ("Average write speed: " + std::to_string(RoundHalfEven(*r.WriteAverage)), log.back());
  // Every figure the window shows, as the log has it: the bars' access time
  // and burst, the read and write lines, the processor load.
  ASSERT_EQ(r.Summary.size(), 5u);
  EXPECT_EQ(r.Summary[0], log[2]);
  EXPECT_EQ(r.Summary[1], log[35]);
  EXPECT_NE(r.Summary[2].find("average " + FixedText(*r.ReadAverage, 1) + "kps"), std::string::npos);
  EXPECT_NE(r.Summary[3].find("average " + FixedText(*r.WriteAverage, 1) + "kps"), std::string::npos);
  EXPECT_EQ(r.Summary[4], log[3]);

  // The file holds the record as it is.
  const testsupport::TempDir temp("spindlex-results");
  const std::string folder = temp.path().string();
  ASSERT_FALSE(folder.empty());
  const std::string file = folder + "/run.json";
  std::string error;
  ASSERT_TRUE(results::WriteRunResults(file, r, &error)) << error;
  RunResults back;
  ASSERT_TRUE(results::ReadRunResults(file, &back, &error)) << error;
  EXPECT_EQ(back.AccessTimeMs, r.AccessTimeMs) << "exact, not rounded";
  EXPECT_EQ(back.BurstKBps, r.BurstKBps);
  EXPECT_EQ(back.ReadAverage, r.ReadAverage);
  EXPECT_EQ(back.Date, r.Date);
  EXPECT_EQ(back.End, RunEnd::Completed);
  ASSERT_EQ(back.Zones.size(), 30u);
  EXPECT_EQ(back.Zones[29].Write, r.Zones[29].Write);
  EXPECT_EQ(back.Zones[29].Position, r.Zones[29].Position);
}

TEST(RunResults, ARunThatStopsEarlyKeepsWhatItMeasured) {
  struct Case {
    const char* what;
    std::string script;
    RunEnd end;
    const char* message;
    int readZones;      // -1: at least one, fewer than all
    std::size_t lines;  // of the summary: the bars' two figures, and the lines the window shows
  } cases[] = {
      {"cancelled in the read sweep", "click Button2\nwait Series1 3\nclick Button1\nwait Button1 \"&Ok\"\n",
       RunEnd::Cancelled, "User cancel.", -1, 2},
      {"cancelled in the processor measurement",
       "click Button2\nwait Label5 \"Calculating CPU speed 3\"\nclick Button1\nwait Button1 \"&Ok\"\n",
       RunEnd::Cancelled, "User cancel.", 30, 3},  // the utilization is still shown
      {"the main window closed during the run", "click Button2\nclose\nwait Button1 \"&Ok\"\n", RunEnd::Cancelled,
       "User cancel.", -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ran ran = RunAndCollect(kBlankDisk, c.script);
    const RunResults& r = ran.results;
    EXPECT_EQ(r.End, c.end);
    EXPECT_EQ(r.Message, c.message);
    ASSERT_EQ(r.Zones.size(), 30u) << "every planned zone";
    int read = 0;
    for (const ZoneResult& z : r.Zones) {
      read += z.Read.has_value();
      EXPECT_FALSE(z.Write);
    }
    if (c.readZones < 0) {
      EXPECT_GE(read, 1);
      EXPECT_LT(read, 30);
    } else {
      EXPECT_EQ(read, c.readZones);
    }
    EXPECT_TRUE(r.AccessTimeMs && r.BurstKBps);
    EXPECT_EQ(r.ReadAverage.has_value(), read > 0);
    ASSERT_EQ(r.Summary.size(), c.lines);
    EXPECT_EQ(r.Summary[0].rfind("Access time: ", 0), 0u);
    EXPECT_EQ(r.Summary[1].rfind("Burst speed: ", 0), 0u);
  }
}

// Closing the main window during a run stops the run as Cancel does: the
// results window stays with "&Ok", and "&Ok" brings the main window back;
// the program goes on.
TEST(RunResults, ClosingTheMainWindowDuringARunCancelsItAndKeepsTheResultsOnScreen) {
  Ran ran = RunAndCollect(kBlankDisk,
                          "click Button2\nclose\nwait Button1 \"&Ok\"\nclick Button1\n"
                          "wait Button2 \"Run Test\"\nclick Button2\nwait Button1 \"&Ok\"\n");
  const std::string& t = ran.program.transcript;
  const std::size_t ok = t.find("caption fg.Button1 \"&Ok\"");
  ASSERT_NE(ok, std::string::npos) << t;
  EXPECT_LT(t.find("show fg"), t.find("hide fm")) << "no moment without a window";
  EXPECT_NE(t.find("show fm", ok), std::string::npos) << "back after \"&Ok\"";
  EXPECT_EQ(ran.results.End, RunEnd::Completed) << "and a second run went through whole";
  EXPECT_EQ(LogLines(ran.program.log).size(), 7u + 30);
}

TEST(RunResults, ADriveOnAnImageNamesItsFile) {
  const testsupport::TempDir temp("spindlex-results");
  const std::string folder = temp.path().string();
  ASSERT_FALSE(folder.empty());
  const fs::path image = fs::path(folder) / "disk.img";
  ASSERT_TRUE(testsupport::FillRandom(image, 1000000 * 512));
  Ran ran = RunAndCollect(R"({ "drives": [ { "sectors": 1000000, "image": ")" + image.string() + R"(" } ] })",
                          "click Button2\nwait Button1 \"&Ok\"\n");
  EXPECT_EQ(ran.results.DevicePath, image.string());
}

namespace {

// Counter readings so far, and which access reads (1 to 256, every
// `slowEvery`-th; 0: none) take 0.1 s more than the drive says.
int accessReadings = 0;
int slowEvery = 0;

void SlowSomeAccessReads(const char* call) {
  if (std::strcmp(call, "QueryPerformanceCounter") == 0) ++accessReadings;
  if (std::strcmp(call, "ReadFile") != 0 || accessReadings < 1 || accessReadings > 256) return;
  if (slowEvery > 0 && accessReadings % slowEvery == 0) {
    AsSim(win32::ActiveMachine())->clock().Spend(std::chrono::steady_clock::now(), 100000);
  }
}

}  // namespace

TEST(RunResults, EachAccessReadIsKeptAndTheMedianShowsWhereTheMeanHidesIt) {
  // kBlankDisk on a 1 MHz counter: an access read seeks (9,000 ticks) and
  // moves half a KiB at 30 to 60 ticks per KiB by its position.
  std::int64_t positions[256];
  AccessPositions(1992059, positions);
  for (int every : {0, 32}) {
    SCOPED_TRACE(every);
    accessReadings = 0;
    slowEvery = every;
    CallHook hook(&SlowSomeAccessReads);
    Ran ran = RunAndCollect(kBlankDisk, "click Button2\nwait Button1 \"&Ok\"\n");
    ASSERT_TRUE(ran.results.Access && ran.results.AccessTimeMs);
    const AccessSpread& a = *ran.results.Access;
    ASSERT_EQ(a.ReadsMs.size(), 256u);
    std::vector<double> expected;
    double sum = 0;
    for (int k = 0; k < 256; ++k) {
      const std::int64_t rate = 30 + 30 * positions[k] / 2000000;
      const std::int64_t ticks = 9000 + 512 * rate / 1024 + (every && (k + 1) % every == 0 ? 100000 : 0);
      expected.push_back(static_cast<double>(ticks) / 1000.0);
      sum += static_cast<double>(ticks) / 1000.0;
      EXPECT_DOUBLE_EQ(a.ReadsMs[k], expected.back()) << "read " << k + 1;
    }
    EXPECT_NEAR(*ran.results.AccessTimeMs, sum / 256, 1e-9) << "the mean is the reads' mean";
    std::sort(expected.begin(), expected.end());
    EXPECT_DOUBLE_EQ(a.MinMs, expected[0]);
    EXPECT_DOUBLE_EQ(a.MedianMs, (expected[127] + expected[128]) / 2);
    EXPECT_DOUBLE_EQ(a.P99Ms, expected[253]);
    EXPECT_DOUBLE_EQ(a.MaxMs, expected[255]);

    // The file has them; the window shows the median where eight slow reads
    // lift the mean by a third; the log stays as it was.
    const testsupport::TempDir temp("spindlex-results");
    ASSERT_FALSE(temp.path().empty());
    const fs::path file = temp / "run.json";
    std::string error;
    ASSERT_TRUE(results::WriteRunResults(file.string(), ran.results, &error)) << error;
    const nlohmann::json j = nlohmann::json::parse(testsupport::ReadText(file));
    const nlohmann::json& spread = j.at("accessSpreadMs");
    EXPECT_EQ(spread.at("min").get<double>(), a.MinMs);
    EXPECT_EQ(spread.at("median").get<double>(), a.MedianMs);
    EXPECT_EQ(spread.at("p99").get<double>(), a.P99Ms);
    EXPECT_EQ(spread.at("max").get<double>(), a.MaxMs);
    ASSERT_EQ(spread.at("reads").size(), 256u);
    EXPECT_EQ(spread.at("reads")[255].get<double>(), a.ReadsMs[255]);
    const bool noted = ran.program.transcript.find("mark Series2 ") != std::string::npos;
    EXPECT_EQ(noted, every != 0) << ran.program.transcript;
    const char* mark = every ? "12.1ms (median 9ms)" : "9ms";
    EXPECT_EQ(fg->Series2->MarkText(0), mark);
    if (every) {
      EXPECT_NE(ran.program.transcript.find("mark Series2 \"" + std::string(mark) + "\"\n"), std::string::npos);
    }
    EXPECT_EQ(LogLines(ran.program.log)[2], every ? "Access time: 12.1ms" : "Access time: 9.0ms");
  }
}
