// The files the program writes: a regular file or nothing is replaced, a
// link is followed only where nobody else could have planted it, and a file
// is whole or not there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "outfile.h"
#include "support.h"
#include "system.h"

namespace fs = std::filesystem;
using testsupport::ReadText;
using testsupport::WriteText;

namespace {

// Each case plants something at folder/file and checks that OutputPathProblem and WriteWholeFile
// agree: the write succeeds exactly when no problem is expected, and the problem it reports is the
// same text OutputPathProblem gives.
TEST(OutputFile, OnlyARegularFileOrNothingIsReplaced) {
  const testsupport::TempDir temp("spindlex-outfile");
  const fs::path folder = temp / "out", elsewhere = temp / "elsewhere";
  fs::create_directories(folder);
  fs::create_directories(elsewhere);
  // This is the target of the planted links; its content is checked after all cases to show that
  // no write went through a link.
  WriteText(elsewhere / "precious", "precious\n");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    const char* problem;  // nullptr: written
  } cases[] = {
      {"nothing", [](const fs::path&) {}, nullptr},
      {"a regular file", [](const fs::path& at) { WriteText(at, "earlier\n"), chmod(at.c_str(), 0640); }, nullptr},
      {"a link to a file in another folder",
       [&](const fs::path& at) { fs::create_symlink(elsewhere / "precious", at); }, "it is a link"},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(elsewhere / "made", at); }, "it is a link"},
      {"a FIFO without a reader", [](const fs::path& at) { mkfifo(at.c_str(), 0666); }, "it is a FIFO"},
      {"a socket", [](const fs::path& at) { ASSERT_TRUE(testsupport::MakeSocket(at)); }, "it is a socket"},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = folder / "file";
    // remove_all clears whatever the previous case planted, a folder included, so each case starts
    // with the name free.
    fs::remove_all(at);
    c.plant(at);
    // The listing is taken after planting and before writing. A successful write may add only
    // "file", so any temporary name left beside it fails the comparison at the end.
    auto after = testsupport::Names(folder);
    if (!c.problem) after.insert("file");
    std::string problem;
    EXPECT_EQ(win32::OutputPathProblem(at), c.problem ? c.problem : "");
    // WriteWholeFile fills problem only on refusal; it starts empty so the written cases compare
    // equal to "".
    EXPECT_EQ(win32::WriteWholeFile(at, "new\n", &problem), c.problem == nullptr);
    EXPECT_EQ(problem, c.problem ? c.problem : "");
    EXPECT_EQ(testsupport::Names(folder), after) << "nothing left beside it";
    if (!c.problem) {
      EXPECT_EQ(ReadText(at), "new\n");
      struct stat st {};
      stat(at.c_str(), &st);
      // Only the planted regular file was given mode 0640, and the replacement must keep that
      // mode.
      if (std::string(c.what) == "a regular file") {
        EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's";
      }
    }
  }
  EXPECT_EQ(ReadText(elsewhere / "precious"), "precious\n");
  // The dangling link's target must not have been created by a write through it.
  EXPECT_FALSE(fs::exists(elsewhere / "made"));
  // These paths are only inspected, never written. /dev/stdout is expected to be reported as a
  // link before its target is considered.
  EXPECT_EQ(win32::OutputPathProblem("/dev/null"), "it is a device");
  EXPECT_EQ(win32::OutputPathProblem("/dev/stdout"), "it is a link");
}

// Each case reaches real/ by a different route, or fails to reach it. out.json is removed first,
// so the exists check shows whether this case alone wrote it.
TEST(OutputFile, ALinkInTheFolderIsFollowedOnlyWhenRootOrThisUserOwnsIt) {
  const testsupport::TempDir temp("spindlex-outfile");
  const fs::path real = temp / "real";
  fs::create_directories(real / "below");
  WriteText(temp / "plain", "a file\n");
  fs::create_directory_symlink(real, temp / "mine");
  // This relative link resolves to real/ itself, because real/below/.. climbs back out of below,
  // so it must be followed like the direct link.
  fs::create_directory_symlink("real/below/..", temp / "relative");
  // Two links naming each other never resolve, so the write has to stop with a link-count problem.
  fs::create_symlink("loop-b", temp / "loop-a");
  fs::create_symlink("loop-a", temp / "loop-b");
  struct Case {
    std::string path;
    const char* problem;  // nullptr: written into real/
  } cases[] = {
      {(temp / "mine" / "out.json").string(), nullptr},
      {(temp / "relative" / "out.json").string(), nullptr},
      {(temp / "mine" / ".." / "real" / "out.json").string(), nullptr},
      {(temp / "loop-a" / "out.json").string(), "too many links in "},
      {(temp / "plain" / "out.json").string(), "plain is not a folder"},
      {(temp / "none" / "out.json").string(), "there is no folder "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove(real / "out.json");
    std::string problem;
    EXPECT_EQ(win32::WriteWholeFile(c.path, "{}\n", &problem), c.problem == nullptr) << problem;
    if (c.problem) {
      // Only part of the message is checked, because the rest contains the temporary path.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    EXPECT_EQ(fs::exists(real / "out.json"), c.problem == nullptr);
  }

  // A link another user planted in a sticky folder that everyone may write
  // to, as in /tmp: not followed, whoever runs the program.
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  // This part runs only as root, which is needed to give a link another owner.
  const fs::path sticky = temp / "sticky";
  fs::create_directory(sticky);
  // 01777 lets everyone write to the folder and sets the sticky bit.
  chmod(sticky.c_str(), 01777);
  fs::create_directory_symlink(real, sticky / "theirs");
  // lchown changes the owner of the link itself and leaves real/ alone, so only the link belongs
  // to user 65534.
  ASSERT_EQ(lchown((sticky / "theirs").c_str(), 65534, 65534), 0);
  // This link has the same target but keeps the running user's ownership, so following it is
  // allowed.
  fs::create_directory_symlink(real, sticky / "roots");
  std::string problem;
  EXPECT_FALSE(win32::WriteWholeFile((sticky / "theirs" / "out.json").string(), "{}\n", &problem));
  EXPECT_EQ(problem, "its folder is reached through " + (sticky / "theirs").string() +
                         ", a link of user 65534, which is not followed");
  EXPECT_FALSE(fs::exists(real / "out.json"));
  EXPECT_NE(win32::OutputFolderProblem((sticky / "theirs").string()).find("a link of user 65534"), std::string::npos);
  // problem still holds the previous refusal; it is streamed only to explain a failure.
  EXPECT_TRUE(win32::WriteWholeFile((sticky / "roots" / "out.json").string(), "{}\n", &problem)) << problem;
}

// A user other than root cannot replace another user's file in a sticky
// folder: the file is refused before anything is written, not when the new
// one would take its name.
TEST(OutputFile, AnotherUsersFileInAStickyFolderIsRefusedAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "two users' files need root to make";
  const testsupport::TempDir temp("spindlex-outfile");
  // The child drops to user 65534 and must still reach the sticky folder, so its parent is opened
  // to 0755.
  chmod(temp.path().c_str(), 0755);
  const fs::path sticky = temp / "sticky";
  fs::create_directory(sticky);
  chmod(sticky.c_str(), 01777);
  WriteText(sticky / "spindlex.log", "theirs\n");
  // Mode 0666 leaves the file's content writable by anyone. The refusal therefore has to come from
  // the sticky folder's rule about replacing the file.
  chmod((sticky / "spindlex.log").c_str(), 0666);
  // The owner 65533 differs from the 65534 the child becomes, so the file is another user's.
  ASSERT_EQ(chown((sticky / "spindlex.log").c_str(), 65533, 65533), 0);
  // Forked as it stands, then the user 65534.
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(2);
        std::string problem;
        const bool written = win32::WriteWholeFile((sticky / "spindlex.log").string(), "mine\n", &problem);
        const bool refused =
            !written && problem == "it belongs to user 65533 in a folder where only they may replace it";
        std::_Exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // After the child exits, its refusal must have left the content unchanged and no second name in
  // the folder.
  EXPECT_EQ(ReadText(sticky / "spindlex.log"), "theirs\n");
  EXPECT_EQ(testsupport::Names(sticky), std::set<std::string>{"spindlex.log"});
}

TEST(OutputFile, AFolderForPicturesExistsAndTakesFiles) {
  const testsupport::TempDir temp("spindlex-outfile");
  WriteText(temp / "shot.png", "a picture\n");
  // An empty string means the folder is usable. The listing below checks that finding this out
  // left no file behind.
  EXPECT_EQ(win32::OutputFolderProblem(temp.path().string()), "");
  EXPECT_EQ(testsupport::Names(temp.path()), std::set<std::string>{"shot.png"}) << "the probe left nothing";
  EXPECT_EQ(win32::OutputFolderProblem((temp / "shot.png").string()),
            (temp / "shot.png").string() + " is not a folder");
  EXPECT_EQ(win32::OutputFolderProblem((temp / "none").string()), "there is no folder " + (temp / "none").string());
}

// The log: the earlier one stays until the new one is closed, and a process
// killed meanwhile leaves it as it was and nothing beside it, on a file
// system with unnamed files and on one without.
TEST(LogFile, TheEarlierLogStaysUntilTheNewOneIsClosedAndAKilledRunLeavesIt) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "named files only");
    win32::UseUnnamedFiles(unnamed);
    const testsupport::TempDir temp("spindlex-log");
    const fs::path log = temp / "spindlex.log";
    WriteText(log, "earlier\r\n");
    {
      TextFile file;
      // Until Close, the new content is kept apart from the log: the old text still reads back and
      // no second name appears.
      ASSERT_TRUE(file.Rewrite(log.string(), 1 << 20));
      file.WriteLine("Spindlex version 2.61");
      EXPECT_EQ(ReadText(log), "earlier\r\n");
      EXPECT_EQ(testsupport::Names(temp.path()), std::set<std::string>{"spindlex.log"});
      file.Close();
    }
    // Each line written ends in \r\n, as the expected text shows.
    EXPECT_EQ(ReadText(log), "Spindlex version 2.61\r\n");
    struct stat st {};
    stat(log.c_str(), &st);
    // st_blocks counts 512-byte units, so this allows at most 16 blocks, far below the 1 << 20 =
    // 1,048,576 bytes passed to Rewrite.
    EXPECT_LE(st.st_blocks * 512, 8192) << "the room it did not use is given back";

    // Forked as it stands: the child writes into this test's folder.
    EXPECT_EXIT(
        {
          TextFile file;
          if (file.Rewrite(log.string(), 1 << 20)) file.WriteLine("User");
          raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // The child was killed before any Close, so the log from the run above is intact and nothing
    // was left beside it.
    EXPECT_EQ(ReadText(log), "Spindlex version 2.61\r\n");
    EXPECT_EQ(testsupport::Names(temp.path()), std::set<std::string>{"spindlex.log"});
  }
  win32::UseUnnamedFiles(true);
}

}  // namespace
