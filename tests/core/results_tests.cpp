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

struct Ran {
  ProgramRun program;
  RunResults results;
};

Ran RunAndCollect(const std::string& machine, const std::string& script) {
  results::ResetRunResults();
  Ran ran;
  ran.program = RunProgram(machine, script);
  const RunResults* latest = results::LatestRunResults();
  EXPECT_NE(latest, nullptr);
  if (latest) ran.results = *latest;
  return ran;
}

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
  Ran ran = RunAndCollect(kBlankDisk, "click Button2\nclose\nwait Button1 \"&Ok\"\nclick Button1\n"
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

// Version 2: after every key of version 1, as it was, the drive, the
// computer and the conditions, here from the machine file's keys.
TEST(ResultsFile, Version2TellsTheDriveTheComputerAndTheConditionsAfterTheKeysOfVersion1) {
  const std::string machine = R"({ "host": { "name": "rack1-node3", "kernel": "Linux 6.1.0", "cpu": "Sim CPU",
      "governor": "performance" },
    "drives": [ { "sectors": 2000000, "model": "Sim Disk 1TB", "serial": "SD-0001", "firmware": "1.02",
      "transport": "sata", "linkSpeed": "6.0 Gbps", "rotational": true, "physicalSectorSize": 4096,
      "temperature": [31, 33.5] },
      { "sectors": 1000000 } ] })";
  Ran ran = RunAndCollect(machine, "click Button2\nwait Button1 \"&Ok\"\n");
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(results::RunResultsJson(ran.results));
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"version", "date", "device", "options", "accessTimeMs", "burstKBps", "cpuPercent",
                                      "zones", "averages", "status", "message", "accessSpreadMs", "drive", "host", "conditions"}));
  EXPECT_EQ(j["version"], 2);
  EXPECT_EQ(j["drive"], nlohmann::ordered_json::parse(R"({ "model": "Sim Disk 1TB", "serial": "SD-0001", "wwn": null,
      "firmware": "1.02", "transport": "sata", "linkSpeed": "6.0 Gbps", "rotational": true, "logicalSectorSize": 512,
      "physicalSectorSize": 4096, "bytes": 1024000000, "image": null, "key": "serial-Sim Disk 1TB-SD-0001" })"));
  EXPECT_EQ(j["host"]["name"], "rack1-node3");
  EXPECT_EQ(j["host"]["governor"], "performance");
  EXPECT_FALSE(j["host"]["version"].get<std::string>().empty());
  EXPECT_EQ(j["conditions"],
            nlohmann::ordered_json::parse(R"({ "temperatureBeforeC": 31.0, "temperatureAfterC": 33.5 })"));

  // Read back whole; a drive that says nothing of itself has a null key and
  // no temperatures.
  const testsupport::TempDir temp("spindlex-results");
  const std::string file = (temp.path() / "run.json").string();
  std::string error;
  RunResults back;
  ASSERT_TRUE(results::WriteRunResults(file, ran.results, &error) && results::ReadRunResults(file, &back, &error)) << error;
  EXPECT_EQ(back.Drive.Serial, "SD-0001");
  EXPECT_EQ(back.Drive.Rotational, true);
  EXPECT_EQ(back.Host.Cpu, "Sim CPU");
  EXPECT_EQ(back.Conditions.TemperatureAfter, 33.5);
  EXPECT_EQ(DriveKey(back.Drive), DriveKey(ran.results.Drive));
  Ran bare = RunAndCollect(machine, "select 2\nclick Button2\nwait Button1 \"&Ok\"\n");
  const nlohmann::ordered_json b = nlohmann::ordered_json::parse(results::RunResultsJson(bare.results));
  EXPECT_TRUE(b["drive"]["key"].is_null()) << b["drive"];
  EXPECT_EQ(b["drive"]["bytes"], 512000000);
  EXPECT_TRUE(b["conditions"]["temperatureBeforeC"].is_null());
}

// A file of version 1, as the program wrote it before, is still read.
TEST(ResultsFile, AFileOfVersion1IsStillRead) {
  const testsupport::TempDir temp("spindlex-results");
  const fs::path file = temp.path() / "before.json";
  testsupport::WriteText(file, R"({ "version": 1, "date": "2026-11-02T10:00:00Z",
    "device": { "name": "Physical Drive 0", "path": "/home/me/disk.img", "sectorSize": 512, "sectors": 1992060 },
    "options": { "write": false, "sizeCheck": false }, "accessTimeMs": 12.5, "burstKBps": 31250.0,
    "cpuPercent": null, "zones": [ { "index": 1, "firstSector": 0, "position": "0.00mb", "read": 31250,
    "write": null } ], "averages": { "read": 31250.0, "write": null }, "status": "completed", "message": "" })");
  RunResults r;
  std::string error;
  ASSERT_TRUE(results::ReadRunResults(file.string(), &r, &error)) << error;
  EXPECT_EQ(r.Date, "2026-11-02T10:00:00Z");
  EXPECT_EQ(r.ReadAverage, 31250.0);
  ASSERT_EQ(r.Zones.size(), 1u);
  EXPECT_EQ(r.Zones[0].Read, 31250);
  EXPECT_EQ(r.End, RunEnd::Completed);
  EXPECT_FALSE(r.Drive.Model || r.Drive.Bytes || r.Host.Name || r.Conditions.TemperatureBefore);
}

TEST(ResultsFile, AFileIsReplacedWholeOrNotAtAll) {
  const testsupport::TempDir temp("spindlex-results");
  const std::string folder = temp.path().string();
  ASSERT_FALSE(folder.empty());
  const fs::path file = fs::path(folder) / "run.json";
  RunResults r;
  r.DeviceName = "Name \xff\xfe with bytes that are not UTF-8";
  r.AccessTimeMs = std::nan("");
  std::string error;
  testsupport::WriteText(file, "an earlier run\n");
  chmod(file.c_str(), 0640);
  ASSERT_TRUE(results::WriteRunResults(file.string(), r, &error)) << error;
  struct stat st {};
  stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's permissions";
  const std::string text = testsupport::ReadText(file);
  EXPECT_NE(text.find("\"accessTimeMs\": null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"status\": \"failed\""), std::string::npos);
  RunResults back;
  EXPECT_TRUE(results::ReadRunResults(file.string(), &back, &error)) << error;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no file left beside it";

  struct Case {
    std::string path;
    const char* why;
  } cases[] = {{folder + "/no/such/folder/run.json", "no folder"}, {folder, "folder"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(results::WriteRunResults(c.path, r, &error)) << c.path;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  std::string problem;
  EXPECT_FALSE(results::ResultsPathUsable(cases[0].path, &problem));
  EXPECT_FALSE(results::ResultsPathUsable(folder, &problem));
  EXPECT_TRUE(results::ResultsPathUsable(file.string(), &problem));
}

TEST(ResultsFile, WhatIsNotAResultsFileIsRefusedByName) {
  const testsupport::TempDir temp("spindlex-results");
  const std::string folder = temp.path().string();
  ASSERT_FALSE(folder.empty());
  const fs::path file = fs::path(folder) / "earlier.json";
  struct Case {
    const char* text;  // nullptr: no file
    const char* why;
  } cases[] = {
      {nullptr, "cannot be read"},
      {"not json", "no JSON object"},
      {R"({ "zones": [] })", "no \"version\""},
      {R"({ "version": 3, "zones": [] })", "version 3"},
      {R"({ "version": 1 })", "no \"zones\""},
      {R"({ "version": 1, "zones": [ { "index": 1, "read": "fast" } ] })", "zone 1: \"read\" is not a number or null"},
      // Numbers the program never writes: a version beyond 32 bits is no
      // version 1, a zone's number has no fraction, speeds are neither
      // negative nor beyond the log's 32-bit figures, a share stays in 0..100.
      {R"({ "version": 4294967297, "zones": [] })", "results file version 4294967297 (this program reads 1 to 2)"},
      {R"({ "version": 1.5, "zones": [] })", "not a results file: \"version\" is not a whole number"},
      {R"({ "version": 1, "zones": [ { "index": 1.5, "read": 100 } ] })", "zone 1: \"index\" is not a whole number"},
      {R"({ "version": 1, "zones": [ { "index": 1, "read": -5 } ] })",
       "zone 1: \"read\" is -5, but a speed in KiB/s is from 0 to 2147483647"},
      {R"({ "version": 1, "zones": [ { "index": 1, "read": 5 }, { "index": 2, "write": 9200000000000000000 } ] })",
       "zone 2: \"write\" is 9200000000000000000, but a speed in KiB/s is from 0 to 2147483647"},
      {R"({ "version": 1, "zones": [], "cpuPercent": 186160.4 })",
       "\"cpuPercent\" is 186160.4, but a share in percent is from 0 to 100"},
      {R"({ "version": 1, "device": { "sectorSize": 4294967808 }, "zones": [] })",
       "device: \"sectorSize\" is 4294967808, but a sector size is from 0 to 2147483647"},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    if (c.text) testsupport::WriteText(file, c.text);
    RunResults r;
    std::string error;
    EXPECT_FALSE(results::ReadRunResults(file.string(), &r, &error)) << c.why;
    EXPECT_EQ(error.rfind(file.string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  std::string error;
  RunResults r;
  EXPECT_FALSE(results::ReadRunResults(folder, &r, &error));
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
  // A device is not read at all: /dev/full would give zeros for ever.
  EXPECT_FALSE(results::ReadRunResults("/dev/full", &r, &error));
  EXPECT_EQ(error, "/dev/full: is a character device, not a results file");
}
