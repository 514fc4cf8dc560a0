// The history of every drive's completed runs, and the metrics file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "fixture.h"
#include "history.h"
#include "metrics.h"
#include "results.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// A drive that tells its model and serial number, 30 zones.
constexpr const char* kDrive = R"({ "drives": [ { "sectors": 2000000, "model": "Sim Disk", "serial": "SD/0001" } ] })";
constexpr const char* kWholeRun = "click Button2\nwait Button1 \"&Ok\"\n";

std::vector<std::string> Files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class History : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    results::ResetRunResults();
    results::KeepHistoryIn(history_.string());
  }
  void TearDown() override {
    results::KeepHistoryIn("");
    results::ResetRunResults();
  }
  const testsupport::TempDir temp_{"spindlex-history"};
  const fs::path history_ = temp_.path() / "history";
};

}  // namespace

// Each completed run is filed under the drive's key, by the date it ended;
// the next run of the drive finds the latest; cancelled runs are not kept.
TEST_F(History, CompletedRunsAreFiledByDriveAndTheNextRunFindsTheLatest) {
  RunProgram(kDrive, kWholeRun);
  const RunResults first = *results::LatestRunResults();
  EXPECT_EQ(results::EarlierRunOfDrive(), nullptr) << "nothing filed before the first run";
  const std::string folder = "serial-Sim%20Disk-SD%2F0001";
  ASSERT_EQ(Files(history_), (std::vector<std::string>{folder + "/" + [&] {
              std::string stem = first.Date;
              std::erase(stem, '-');
              std::erase(stem, ':');
              return stem;
            }() + ".json"}));

  RunProgram(kDrive, kWholeRun + std::string("wait Button1 \"&Ok\"\n"));
  ASSERT_NE(results::EarlierRunOfDrive(), nullptr);
  EXPECT_EQ(results::EarlierRunOfDrive()->Date, first.Date);
  EXPECT_EQ(results::EarlierRunOfDrive()->ReadAverage, first.ReadAverage);
  EXPECT_EQ(Files(history_).size(), 2u) << "two runs of one second get names of their own";
  RunResults latest;
  ASSERT_TRUE(results::LatestInHistory(history_.string(), DriveKey(first.Drive), &latest));

  RunProgram(kDrive, "click Button2\nwait Series1 2\nclick Button1\nwait Button1 \"&Ok\"\n");
  EXPECT_EQ(results::LatestRunResults()->End, RunEnd::Cancelled);
  EXPECT_EQ(Files(history_).size(), 2u) << "a cancelled run is not kept";
  // Another drive has a folder of its own.
  RunProgram(R"({ "drives": [ { "sectors": 2000000, "model": "Sim Disk", "serial": "SD/0002" } ] })", kWholeRun);
  EXPECT_EQ(results::EarlierRunOfDrive(), nullptr);
  EXPECT_EQ(Files(history_).size(), 3u);
}

TEST(HistoryFolder, ComesFromTheSettingElseTheDataFolders) {
  struct Case {
    const char* setting;
    const char* data;  // XDG_DATA_HOME; nullptr: unset
    const char* home;
    std::string folder;
  } cases[] = {
      {"/srv/runs", "/x", "/home/me", "/srv/runs"},
      {"off", "/x", "/home/me", ""},
      {nullptr, "/data", "/home/me", "/data/spindlex/history"},
      {"", "relative/data", "/home/me", "/home/me/.local/share/spindlex/history"},
      {nullptr, nullptr, "/home/me", "/home/me/.local/share/spindlex/history"},
  };
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  for (const Case& c : cases) {
    c.data ? setenv("XDG_DATA_HOME", c.data, 1) : unsetenv("XDG_DATA_HOME");
    setenv("HOME", c.home, 1);
    EXPECT_EQ(results::HistoryFolderFor(c.setting), c.folder) << (c.setting ? c.setting : "(unset)");
  }
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", home.c_str(), 1);
}

TEST(HistoryFolder, EveryKeyMakesOneNameOfItsOwn) {
  EXPECT_EQ(results::HistoryFolderName("wwn-0x5000c500a1b2c3d4"), "wwn-0x5000c500a1b2c3d4");
  EXPECT_EQ(results::HistoryFolderName("..model-/a_b"), "%2E.model-%2Fa_b");
  EXPECT_NE(results::HistoryFolderName("a/b"), results::HistoryFolderName("a%2Fb"));
  const std::string a = "model--size-1-path-/" + std::string(300, 'x') + "/a";
  const std::string b = "model--size-1-path-/" + std::string(300, 'x') + "/b";
  EXPECT_LE(results::HistoryFolderName(a).size(), 255u);
  EXPECT_NE(results::HistoryFolderName(a), results::HistoryFolderName(b));
}

// What tells drives apart: the WWN, else model and serial number, else
// model, size and path; for a loop device the file it reads.
TEST(DriveKeys, TheMostLastingFactThatTellsTheDriveApart) {
  DriveIdentity d;
  EXPECT_EQ(DriveKey(d), "") << "nothing at all";
  d.Bytes = 1000;
  d.Path = "/dev/loop3";
  EXPECT_EQ(DriveKey(d), "model--size-1000-path-/dev/loop3");
  d.Transport = "loop";
  d.ImagePath = "/srv/disk.img";
  EXPECT_EQ(DriveKey(d), "model--size-1000-path-/srv/disk.img");
  d.Model = "M";
  d.Serial = "S";
  EXPECT_EQ(DriveKey(d), "serial-M-S");
  d.Wwn = "0x5000";
  EXPECT_EQ(DriveKey(d), "wwn-0x5000");
}

// The drive's folder is reached by the rule for links of every file the
// program writes: a link someone else planted there is not followed, and
// an entry's name is never written through.
TEST_F(History, ALinkPlantedWhereTheDrivesFolderGoesIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const fs::path elsewhere = temp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(history_);
  const fs::path folder = history_ / "wwn-0x5000";
  fs::create_directory_symlink(elsewhere, folder);
  ASSERT_EQ(lchown(folder.c_str(), 1001, 1001), 0);
  testing::internal::CaptureStderr();
  RunProgram(R"({ "drives": [ { "sectors": 2000000, "wwn": "0x5000" } ] })", kWholeRun);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("the run was not kept in the history: its folder is reached through"), std::string::npos)
      << errors;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}
