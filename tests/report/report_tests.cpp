// The fleet report: cohorts by model, the drives that fall behind theirs,
// its picture and its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "plot.h"
#include "report.h"
#include "resultsfile.h"
#include "support.h"

namespace {

// A completed run of a drive of this model and serial number whose zones
// read these speeds (KiB/s).
std::pair<std::string, RunResults> DriveRun(const std::string& model, const std::string& serial,
                                            std::vector<std::int64_t> zones, double accessMs = 12) {
  RunResults r;
  r.Date = "2026-12-12T10:00:00Z";
  r.DeviceName = "Physical Drive 0";
  r.DevicePath = "/dev/" + serial;
  r.Host.Name = "node";
  r.Drive.Model = model;
  r.Drive.Serial = serial;
  r.AccessTimeMs = accessMs;
  r.BurstKBps = static_cast<double>(zones.front());
  double sum = 0;
  for (std::size_t i = 0; i < zones.size(); ++i) {
    r.Zones.push_back({static_cast<std::int32_t>(i + 1), static_cast<std::int64_t>(i) * 65536, "", zones[i], {}});
    sum += static_cast<double>(zones[i]);
  }
  r.ReadAverage = sum / static_cast<double>(zones.size());
  r.End = RunEnd::Completed;
  return {"/results/" + serial + ".json", r};
}

std::vector<std::string> NamesOutside(const report::Report& r) {
  std::vector<std::string> names;
  for (const report::Outside& o : r.outside) names.push_back(o.drive->name + " " + o.figure->key);
  return names;
}

}  // namespace

// Each model is its own cohort; a drive is named where a figure is worse
// than its cohort's median by more than the margin, in that figure's bad
// direction only; a lone drive of its model has nothing to be held to.
TEST(Report, DrivesFallingBehindTheirModelsMedianAreNamed) {
  std::vector<std::pair<std::string, RunResults>> runs = {
      DriveRun("A", "a1", {100000, 90000}),      DriveRun("A", "a2", {101000, 91000}),
      DriveRun("A", "a3", {99000, 89000}),       DriveRun("A", "a4", {80000, 70000}),  // slow
      DriveRun("A", "a5", {130000, 120000}, 16),                                       // fast, but slow to seek
      DriveRun("B", "b1", {10000, 10000}),                                             // alone
  };
  const report::Report r = report::Judge(runs, 10);
  ASSERT_EQ(r.cohorts.size(), 2u);
  EXPECT_EQ(r.cohorts[0].model, "A");
  EXPECT_EQ(r.cohorts[0].drives.size(), 5u);
  const report::Stat& read = *r.cohorts[0].stats[2];
  EXPECT_EQ(read.median, 95000);
  EXPECT_DOUBLE_EQ(read.spreadPercent, (125000.0 - 75000) / 95000 * 100);
  EXPECT_EQ(NamesOutside(r), (std::vector<std::string>{"node:/dev/a4 burstKBps", "node:/dev/a4 readAverageKBps",
                                                       "node:/dev/a4 readMinimumKBps", "node:/dev/a5 accessTimeMs"}));
  EXPECT_TRUE(report::Judge(runs, 40).outside.empty()) << "a wider margin";
  const std::string text = report::Text(r);
  EXPECT_NE(text.find("node:/dev/a4 (A, serial a4): read average 75000.0 KiB/s, 21.1 % below the median 95000.0"),
            std::string::npos)
      << text;
  const nlohmann::json j = nlohmann::json::parse(report::Json(r));
  EXPECT_EQ(j["outside"].size(), 4u);
  EXPECT_EQ(j["models"][0]["figures"]["readAverageKBps"]["median"], 95000.0);
}

// A drive counts once, by its latest completed run; a drive whose runs all
// failed stands apart and makes the report fail.
TEST(Report, EachDriveCountsOnceByItsLatestCompletedRun) {
  auto older = DriveRun("A", "a1", {50000, 50000});
  older.second.Date = "2026-12-01T10:00:00Z";
  auto failed = DriveRun("A", "a2", {100000, 100000});
  failed.second.End = RunEnd::Failed;
  failed.second.Message = "Read or write error, test halted.";
  failed.second.Date = "2026-12-13T10:00:00Z";
  const report::Report r =
      report::Judge({older, DriveRun("A", "a1", {100000, 100000}), DriveRun("A", "a3", {100000, 100000}), failed}, 10);
  ASSERT_EQ(r.drives.size(), 3u);
  EXPECT_TRUE(r.outside.empty()) << "the older, slower run of a1 does not count";
  ASSERT_EQ(r.incomplete.size(), 1u);
  EXPECT_EQ(r.incomplete[0]->name, "node:/dev/a2");
  EXPECT_NE(report::Text(r).find("failed: Read or write error, test halted."), std::string::npos);
}

TEST(Report, ThePictureIsAValidPngOfTheCohortsCurves) {
  const report::Report r =
      report::Judge({DriveRun("A", "a1", {100000, 80000}), DriveRun("A", "a2", {50000, 40000})}, 10);
  const report::Canvas canvas = report::PlotCohort(r, r.cohorts[0]);
  const std::string png = report::EncodePng(canvas);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The one IDAT chunk inflates to a filter byte and the pixels of every row.
  const std::size_t at = png.find("IDAT");
  ASSERT_NE(at, std::string::npos);
  const std::uint32_t length = (std::uint8_t(png[at - 4]) << 24) | (std::uint8_t(png[at - 3]) << 16) |
                               (std::uint8_t(png[at - 2]) << 8) | std::uint8_t(png[at - 1]);
  std::vector<Bytef> raw(static_cast<std::size_t>(canvas.height) * (1 + canvas.width * 3) + 1);
  uLongf size = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(png.data() + at + 4), length), Z_OK);
  EXPECT_EQ(size, raw.size() - 1);
  // The slower drive falls outside and is drawn in red.
  int red = 0;
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) red += canvas.At(x, y) == 0xD62728;
  }
  EXPECT_GT(red, 500);
}

// The program: the exit status says whether a drive falls outside, and
// bad input is refused with one line and status 2.
TEST(ReportProgram, ExitStatusTellsOutsideFromInsideAndBadInput) {
  const testsupport::TempDir temp("spindlex-report");
  const auto folder = temp.path();
  for (auto [model, serial, speed] : {std::tuple{"A", "a1", 100000}, {"A", "a2", 101000}, {"A", "a3", 60000}}) {
    std::string error;
    auto run = DriveRun(model, serial, {speed, speed});
    std::filesystem::create_directories(folder / "host");
    ASSERT_TRUE(
        results::WriteRunResults((folder / "host" / (std::string(serial) + ".json")).string(), run.second, &error))
        << error;
  }
  testsupport::WriteText(folder / "not-results.txt", "{}");
  auto status = [&](const std::string& args) {
    const int s = std::system((std::string(SPINDLEX_REPORT) + " " + args + " >" + (folder / "out").string() + " 2>" +
                               (folder / "err").string())
                                  .c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  const std::string a1 = (folder / "host" / "a1.json").string(), a2 = (folder / "host" / "a2.json").string();
  EXPECT_EQ(status(a1 + " " + a2), 0);
  EXPECT_EQ(status(folder.string() + "/host --plot " + (folder / "a.png").string()), 1);
  EXPECT_NE(testsupport::ReadText(folder / "out").find("node:/dev/a3"), std::string::npos);
  EXPECT_EQ(testsupport::ReadText(folder / "a.png").substr(1, 3), "PNG");
  EXPECT_EQ(status("--json --margin 50 " + folder.string() + "/host"), 0);
  EXPECT_EQ(nlohmann::json::parse(testsupport::ReadText(folder / "out"))["drives"].size(), 3u);
  struct Bad {
    std::string args, error;
  } bad[] = {
      {"", "no results files named"},
      {(folder / "missing.json").string(), "missing.json: cannot be read"},
      {(folder / "not-results.txt").string(), "not a results file"},
      {"--margin lots " + a1, "--margin: \"lots\" is no percentage"},
      {"--frobnicate " + a1, "unknown option --frobnicate"},
      {"--plot " + (folder / "p.png").string() + " --model Z " + a1, "no completed run of model \"Z\""},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(status(b.args), 2) << b.args;
    const std::string errors = testsupport::ReadText(folder / "err");
    EXPECT_EQ(errors.rfind("spindlex-report: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(b.error), std::string::npos) << errors;
  }
}
