// The results file: what it holds, what is read back, and how it is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "fixture.h"
#include "results.h"
#include "resultsfile.h"
#include "support.h"

namespace fs = std::filesystem;

// Version 2: after every key of version 1, as it was, the drive, the
// computer and the conditions, here from the machine file's keys.
TEST(ResultsFile, Version2TellsTheDriveTheComputerAndTheConditionsAfterTheKeysOfVersion1) {
  const std::string machine = R"({ "host": { "name": "rack1-node3", "kernel": "Linux 6.1.0", "cpu": "Sim CPU",
      "governor": "performance" },
    "drives": [ { "sectors": 2000000, "model": "Sim Disk 1TB", "serial": "SD-0001", "firmware": "1.02",
      "transport": "sata", "linkSpeed": "6.0 Gbps", "rotational": true, "physicalSectorSize": 4096,
      "temperature": [31, 33.5] },
      { "sectors": 1000000 } ] })";
  // The script clicks Button2 and then waits until Button1 shows the caption "&Ok", a run of the
  // first drive from start to end; its results are what the rest of the test reads.
  Ran ran = RunAndCollect(machine, "click Button2\nwait Button1 \"&Ok\"\n");
  // An ordered_json keeps the keys in the order they stand in the text, so the list below checks
  // the order the writer emits them in, not just that each is present.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(results::RunResultsJson(ran.results));
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  // The last three keys, drive, host and conditions, come after all the others.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "date", "device", "options", "accessTimeMs", "burstKBps",
                                            "cpuPercent", "zones", "averages", "status", "message", "accessSpreadMs",
                                            "drive", "host", "conditions"}));
  EXPECT_EQ(j["version"], 2);
  // bytes is 2000000 sectors times the logical sector size of 512; wwn and image are null because
  // the machine file gives neither; the key joins model and serial as DriveKey does when there is
  // no WWN.
  EXPECT_EQ(j["drive"], nlohmann::ordered_json::parse(R"({ "model": "Sim Disk 1TB", "serial": "SD-0001", "wwn": null,
      "firmware": "1.02", "transport": "sata", "linkSpeed": "6.0 Gbps", "rotational": true, "logicalSectorSize": 512,
      "physicalSectorSize": 4096, "bytes": 1024000000, "image": null, "key": "serial-Sim Disk 1TB-SD-0001" })"));
  EXPECT_EQ(j["host"]["name"], "rack1-node3");
  EXPECT_EQ(j["host"]["governor"], "performance");
  // The host's version is not taken from the machine file, so only its presence is checked.
  EXPECT_FALSE(j["host"]["version"].get<std::string>().empty());
  // The drive's two temperature readings [31, 33.5] become the reading before the run and the
  // reading after it.
  EXPECT_EQ(j["conditions"],
            nlohmann::ordered_json::parse(R"({ "temperatureBeforeC": 31.0, "temperatureAfterC": 33.5 })"));

  // Read back whole; a drive that says nothing of itself has a null key and
  // no temperatures.
  const testsupport::TempDir temp("spindlex-results");
  const std::string file = (temp.path() / "run.json").string();
  std::string error;
  RunResults back;
  // Both calls share one error string, so the message printed is from whichever call failed first.
  ASSERT_TRUE(results::WriteRunResults(file, ran.results, &error) && results::ReadRunResults(file, &back, &error))
      << error;
  EXPECT_EQ(back.Drive.Serial, "SD-0001");
  EXPECT_EQ(back.Drive.Rotational, true);
  EXPECT_EQ(back.Host.Cpu, "Sim CPU");
  EXPECT_EQ(back.Conditions.TemperatureAfter, 33.5);
  // The key is not read from the file but worked out again from the identity read back, and it
  // comes out the same.
  EXPECT_EQ(DriveKey(back.Drive), DriveKey(ran.results.Drive));
  // select 2 picks the second drive, which gives only its size: 1000000 sectors of 512 bytes make
  // the 512000000 bytes checked below.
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
  // A version 1 file has no drive, host or conditions objects and no accessSpreadMs.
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
  // Every field that only version 2 carries tests as empty when the file has none of them.
  EXPECT_FALSE(r.Drive.Model || r.Drive.Bytes || r.Host.Name || r.Conditions.TemperatureBefore);
}

TEST(ResultsFile, AFileIsReplacedWholeOrNotAtAll) {
  const testsupport::TempDir temp("spindlex-results");
  const std::string folder = temp.path().string();
  ASSERT_FALSE(folder.empty());
  const fs::path file = fs::path(folder) / "run.json";
  RunResults r;
  // A device name with bytes that are not UTF-8 and a NaN access time must still be written; the
  // NaN comes out as null.
  r.DeviceName = "Name \xff\xfe with bytes that are not UTF-8";
  r.AccessTimeMs = std::nan("");
  std::string error;
  testsupport::WriteText(file, "an earlier run\n");
  // The earlier file gets mode 0640 so the test can see that the file replacing it keeps that
  // mode.
  chmod(file.c_str(), 0640);
  ASSERT_TRUE(results::WriteRunResults(file.string(), r, &error)) << error;
  struct stat st {};
  stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's permissions";
  const std::string text = testsupport::ReadText(file);
  EXPECT_NE(text.find("\"accessTimeMs\": null"), std::string::npos) << text;
  // A RunResults left at its defaults is written with the status failed.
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
  // ResultsPathUsable gives the same verdict before any writing: both bad paths are refused, and
  // an existing regular file is accepted.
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
  // Each case starts with the file removed, so the case with no text reads a path that does not
  // exist.
  for (const Case& c : cases) {
    fs::remove(file);
    if (c.text) testsupport::WriteText(file, c.text);
    RunResults r;
    std::string error;
    EXPECT_FALSE(results::ReadRunResults(file.string(), &r, &error)) << c.why;
    // Every refusal begins with the file's path and ": ", whatever the reason.
    EXPECT_EQ(error.rfind(file.string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  std::string error;
  RunResults r;
  // A folder is refused by its kind before any reading is tried.
  EXPECT_FALSE(results::ReadRunResults(folder, &r, &error));
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
  // A device is not read at all: /dev/full would give zeros for ever.
  EXPECT_FALSE(results::ReadRunResults("/dev/full", &r, &error));
  // The whole message is fixed: the path, then the kind of file found.
  EXPECT_EQ(error, "/dev/full: is a character device, not a results file");
}
