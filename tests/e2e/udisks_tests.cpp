// The program run by users who may not open the device, as on a desktop:
// udisks2 opens it for them where polkit allows. The test brings up what a
// desktop runs, the system bus, udevd, polkitd and udisksd, starting each one
// that does not run yet and stopping only those it started; it adds two users
// and a polkit rule that allows one of them and refuses the other, and takes
// both away again. Needs root; skips, saying why, where the services cannot
// run.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "program.h"
#include "support.h"

namespace fs = std::filesystem;
using testsupport::Checksum;
using testsupport::FillRandom;
using testsupport::Has;
using testsupport::LoopDevice;
using testsupport::ReadText;
using testsupport::Shell;
using testsupport::WriteText;

namespace {

constexpr const char* kAllowed = "spindlex-allowed";
constexpr const char* kRefused = "spindlex-refused";
constexpr const char* kUserComment = "Spindlex test user";
constexpr const char* kRuleFile = "/etc/polkit-1/rules.d/49-spindlex-test.rules";
constexpr std::int64_t kImageSize = 64 << 20;
// How the list names a loop device over an image of kImageSize bytes.
std::string LoopName(const fs::path& image, const std::string& device) {
  return image.string() + ", 64.0 MiB, " + device;
}
constexpr const char* kBusSocket = "/run/dbus/system_bus_socket";
constexpr const char* kUdevSocket = "/run/udev/control";

std::string FirstExisting(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

bool WaitUntil(const std::function<bool()>& ready, int seconds) {
  for (int tenths = 0; tenths < seconds * 10; ++tenths) {
    if (ready()) return true;
    usleep(100000);
  }
  return ready();
}

bool BusAnswers() {
  return Shell("dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId");
}

bool NameOwned(const std::string& name) {
  return Shell(
      "dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:" +
      name + " | grep -q 'boolean true'");
}

bool UdevAnswers() { return Shell("udevadm control --ping --timeout=2"); }

// A daemon this test started; stopped, and only it, when the object goes.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& argv, const fs::path& log) {
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Daemon() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int tenths = 0; tenths < 50; ++tenths) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(100000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

struct User {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  bool created = false;  // by this test or an earlier run of it, and removed again
};

// What a desktop has running, brought up for one test; `skip` says why it
// could not be.
struct Desktop {
  std::unique_ptr<testsupport::TempDir> logs;  // the started daemons' output
  std::vector<std::unique_ptr<Daemon>> started;
  std::vector<User> users;
  std::vector<std::string> leftSockets;
  bool ruleWritten = false;
  std::string skip;

  Desktop() {
    if (geteuid() != 0) {
      skip = "it needs root, to add users and a polkit rule and to start the services";
      return;
    }
    const std::string bus = FirstExisting({"/usr/bin/dbus-daemon"});
    const std::string udevd = FirstExisting({"/lib/systemd/systemd-udevd", "/usr/lib/systemd/systemd-udevd"});
    const std::string polkitd = FirstExisting({"/usr/lib/polkit-1/polkitd", "/usr/libexec/polkitd"});
    const std::string udisksd = FirstExisting({"/usr/libexec/udisks2/udisksd", "/usr/lib/udisks2/udisksd"});
    if (bus.empty() || udevd.empty() || polkitd.empty() || udisksd.empty() || !Shell("command -v pkcheck dbus-send")) {
      skip = "dbus, udev, polkitd or udisks2 is not installed (scripts/install-deps installs them)";
      return;
    }
    logs = std::make_unique<testsupport::TempDir>("spindlex-desktop");
    if (!AddUser(kAllowed) || !AddUser(kRefused)) return;
    // Before polkitd starts, so that it reads the rule with the others.
    WriteText(
        kRuleFile,
        "// Spindlex's test of udisks2: one user may open devices through it, one may not.\n"
        "polkit.addRule(function(action, subject) {\n"
        "  if (action.id.indexOf(\"org.freedesktop.udisks2.open-device\") != 0) return polkit.Result.NOT_HANDLED;\n"
        "  if (subject.user == \"" +
            std::string(kAllowed) +
            "\") return polkit.Result.YES;\n"
            "  if (subject.user == \"" +
            std::string(kRefused) +
            "\") return polkit.Result.NO;\n"
            "  return polkit.Result.NOT_HANDLED;\n"
            "});\n");
    chmod(kRuleFile, 0644);
    ruleWritten = true;
    if (!Start("the system bus", {bus, "--system", "--nofork", "--nopidfile", "--nosyslog"}, BusAnswers, kBusSocket) ||
        !Start("udevd", {udevd}, UdevAnswers, kUdevSocket) ||
        !Start("polkitd", {polkitd, "--no-debug"}, [] { return NameOwned("org.freedesktop.PolicyKit1"); }) ||
        !Start("udisksd", {udisksd}, [] { return NameOwned("org.freedesktop.UDisks2"); })) {
      return;
    }
    // A polkitd that ran before reads the new rule when it sees it.
    if (!WaitUntil([this] { return RuleAllows(users[0]); }, 20)) skip = "polkitd does not apply the test's rule";
  }

  ~Desktop() {
    while (!started.empty()) started.pop_back();  // the last started first
    // Programs take these sockets for a running bus or udevd.
    for (const std::string& socket : leftSockets) unlink(socket.c_str());
    if (ruleWritten) fs::remove(kRuleFile);
    for (const User& user : users) {
      if (user.created) Shell("userdel " + user.name);
    }
  }

  // A user of the test's own: made now, or left by a run that was killed.
  bool AddUser(const std::string& name) {
    User user;
    user.name = name;
    const passwd* entry = getpwnam(name.c_str());
    if (!entry) {
      Shell(
          "useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin"
          " --comment '" +
          std::string(kUserComment) + "' " + name);
      entry = getpwnam(name.c_str());
    }
    user.created = entry && std::string(entry->pw_gecos) == kUserComment;
    if (!entry) {
      skip = "the user " + name + " could not be added";
      return false;
    }
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
    users.push_back(user);
    return true;
  }

  // Starts the daemon unless `ready` says it runs already. `socket`: what
  // it leaves behind when it stops.
  bool Start(const std::string& what, const std::vector<std::string>& argv, const std::function<bool()>& ready,
             const std::string& socket = "") {
    if (ready()) return true;
    if (!socket.empty()) leftSockets.push_back(socket);
    const fs::path log = *logs / (fs::path(argv[0]).filename().string() + ".log");
    started.push_back(std::make_unique<Daemon>(argv, log));
    Daemon& daemon = *started.back();
    if (WaitUntil([&] { return !daemon.Running() || ready(); }, 20) && daemon.Running()) return true;
    skip = what + " cannot run here: " + ReadText(log);
    return false;
  }

  // Whether polkit allows a process of the user to open devices through udisks2.
  static bool RuleAllows(const User& user) {
    pid_t waiting = fork();
    if (waiting == 0) {
      if (setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0) pause();
      _exit(1);
    }
    if (waiting < 0) return false;
    usleep(100000);
    bool allowed =
        Shell("pkcheck --action-id org.freedesktop.udisks2.open-device --process " + std::to_string(waiting));
    kill(waiting, SIGKILL);
    waitpid(waiting, nullptr, 0);
    return allowed;
  }
};

using testsupport::Outcome;

constexpr const char* kWriteRun = "answer Yes\ncheck cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n";
constexpr const char* kReadRun = "check cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n";

class UdisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<Desktop>();
    if (!desktop_->skip.empty()) {
      std::printf("skipped: %s\n", desktop_->skip.c_str());
      GTEST_SKIP() << desktop_->skip;
    }
    // The allowed user's own folder: the user reaches the images through
    // the loop devices alone (only root may open those), but may read its
    // own backing files, as a user does whose image an administrator put
    // under a loop device; the program then watches it while it writes.
    images_ = std::make_unique<testsupport::TempDir>("spindlex-udisks");
    ASSERT_FALSE(images_->path().empty());
    ASSERT_EQ(chown(images_->path().c_str(), Allowed().uid, Allowed().gid), 0);
  }
  void TearDown() override {
    images_.reset();
    desktop_.reset();
  }

  const User& Allowed() const { return desktop_->users[0]; }
  const User& Refused() const { return desktop_->users[1]; }

  // A loop device over the image that udev has seen and udisks2 knows.
  std::unique_ptr<LoopDevice> Attach(const fs::path& image) {
    EXPECT_EQ(chown(image.c_str(), Allowed().uid, Allowed().gid), 0) << image;
    auto loop = std::make_unique<LoopDevice>(image);
    if (!loop->ok()) return loop;
    Shell("udevadm settle --timeout=10");
    const std::string object = "/org/freedesktop/UDisks2/block_devices/" + fs::path(loop->path()).filename().string();
    EXPECT_TRUE(WaitUntil(
        [&] {
          return Shell("dbus-send --system --print-reply --dest=org.freedesktop.UDisks2 " + object +
                       " org.freedesktop.DBus.Properties.Get string:org.freedesktop.UDisks2.Block string:Device");
        },
        10))
        << "udisks2 does not know " << loop->path();
    return loop;
  }

  // Runs the program as the user, in a folder of the user's, on exactly this device.
  Outcome RunAs(const User& user, const std::string& device, const std::string& script) {
    Outcome outcome;
    const testsupport::TempDir work("spindlex-user");
    if (work.path().empty() || chown(work.path().c_str(), user.uid, user.gid) != 0) return outcome;
    // Where the build put the program, the user may not reach it.
    const fs::path program = work / "spindlex";
    fs::copy_file(SPINDLEX_BINARY, program);
    chmod(program.c_str(), 0755);
    testsupport::Launch launch;
    launch.program = program.string();
    launch.folder = work.path();
    launch.script = script;
    launch.env = {{"SPINDLEX_MACHINE", ""},
                  {"HOME", work.path().string()},
                  {"SPINDLEX_DEVICES", device},
                  {"SPINDLEX_UI", "headless"}};
    launch.user = std::make_pair(user.uid, user.gid);
    return testsupport::RunProgram(launch);
  }

  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<testsupport::TempDir> images_;
};

// The figures below "Write speeds" up to the average: one a zone.
int WriteSpeedLines(const std::string& log) {
  std::size_t at = log.find("\r\nWrite speeds\r\n");
  std::size_t end = log.find("Average write speed: ");
  if (at == std::string::npos || end == std::string::npos) return 0;
  int lines = 0;
  for (at += 16; at < end; at = log.find("\r\n", at) + 2) ++lines;
  return lines;
}

// The writes a block device completed, from its statistics in sysfs.
long long WritesDone(const std::string& device) {
  std::ifstream stat("/sys/class/block/" + fs::path(device).filename().string() + "/stat");
  long long field[5] = {};
  for (long long& f : field) stat >> f;
  return stat ? field[4] : -1;
}

// Another user's loop device over a file in a private folder, which this
// user cannot look into, is attached all along: the user still tells it
// apart from the device it tests.
TEST_F(UdisksTest, AnAllowedUserRunsTheWholeTestOfABlankDevice) {
  const fs::path image = *images_ / "blank.img";
  ASSERT_FALSE(testsupport::SparseImage(image, kImageSize).empty());
  auto loop = Attach(image);
  REQUIRE_LOOP(*loop);
  struct stat node {};
  ASSERT_EQ(stat(loop->path().c_str(), &node), 0);
  ASSERT_EQ(node.st_mode & (S_IROTH | S_IWOTH), 0u) << "anyone may open " << loop->path() << " without udisks2";
  const testsupport::TempDir hidden("spindlex-other-user");
  ASSERT_FALSE(testsupport::SparseImage(hidden / "other.img", 1 << 20).empty());
  LoopDevice other(hidden / "other.img");
  ASSERT_TRUE(other.ok());
  const long long writesBefore = WritesDone(loop->path());

  // Another program's loop device over a deleted file rightly counts as
  // reading any device while it is attached (the user cannot tell what it
  // reads): the run is made again, a few times, once it is gone.
  Outcome o;
  for (int run = 1; run <= 4; ++run) {
    const std::string before = testsupport::LoopsOverDeletedFiles();
    o = RunAs(Allowed(), loop->path(), kWriteRun);
    const std::string during = before + testsupport::LoopsOverDeletedFiles();
    if (during.empty() || !Has(o.errors, "a loop device reads it")) break;
    std::printf("note: run %d was refused while other programs' loop devices over deleted files were attached: %s\n",
                run, during.c_str());
    if (run == 4) GTEST_SKIP() << "other programs kept loop devices over deleted files attached";
    sleep(5);
  }
  ASSERT_EQ(o.status, 0) << o.errors << o.transcript;
  EXPECT_EQ(o.errors, "");
  EXPECT_TRUE(Has(o.transcript, "list cbdrive \"(Read/Write) " + LoopName(image, loop->path()) + "\"\n"))
      << o.transcript;
  EXPECT_TRUE(Has(o.transcript, "caption fg.Button1 \"&Ok\"\n")) << o.transcript;
  EXPECT_TRUE(Has(o.log, "8 zones to be tested")) << o.log;
  EXPECT_EQ(WriteSpeedLines(o.log), 8) << o.log;
  EXPECT_GT(WritesDone(loop->path()), writesBefore) << "the write sweep did not reach the device";
}

TEST_F(UdisksTest, ARefusedUserIsToldWhyAndNothingIsWritten) {
  const fs::path image = *images_ / "blank.img";
  ASSERT_TRUE(FillRandom(image, kImageSize));
  const std::uint64_t before = Checksum(image);
  auto loop = Attach(image);
  REQUIRE_LOOP(*loop);

  Outcome o = RunAs(Refused(), loop->path(), kWriteRun);
  EXPECT_EQ(o.status, 3) << o.errors << "no drive: the status of a start without one";
  const std::string why =
      loop->path() + ": cannot be opened: this user may not open it, and polkit did not let udisks2 open it (";
  // The reason and what gives access stand under the box, as on stderr.
  EXPECT_EQ(o.transcript.rfind("detail \"" + why, 0), 0u) << o.transcript;
  EXPECT_TRUE(Has(o.transcript, "; run Spindlex as root")) << o.transcript;
  EXPECT_TRUE(Has(o.transcript, "\"\nbox \"ZIZADU\" \"Error opening RERODE.VXD.\" [OK] -> OK\n")) << o.transcript;
  const std::string line = "spindlex: " + why;
  EXPECT_EQ(o.errors.rfind(line, 0), 0u) << o.errors;
  EXPECT_TRUE(Has(o.errors, "; run Spindlex as root")) << o.errors;
  EXPECT_EQ(std::count(o.errors.begin(), o.errors.end(), '\n'), 1) << o.errors;
  EXPECT_EQ(o.log, "<no log>");
  loop.reset();
  EXPECT_EQ(Checksum(image), before) << "the device was written";
}

TEST_F(UdisksTest, AnAllowedUserOnlyReadsADeviceWithAFileSystem) {
  const fs::path image = *images_ / "ext4.img";
  ASSERT_TRUE(FillRandom(image, kImageSize));
  ASSERT_TRUE(Shell("mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 " + image.string()));
  const std::uint64_t before = Checksum(image);
  auto loop = Attach(image);
  REQUIRE_LOOP(*loop);

  Outcome o = RunAs(Allowed(), loop->path(), kReadRun);
  ASSERT_EQ(o.status, 0) << o.errors << o.transcript;
  EXPECT_EQ(o.errors, "");
  EXPECT_TRUE(Has(o.transcript, "list cbdrive \"(Read Only) Partitioned: " + LoopName(image, loop->path()) + "\"\n"))
      << o.transcript;
  EXPECT_TRUE(Has(o.transcript, "\"Write test is only available on non-partitioned (blank) drives!\"")) << o.transcript;
  EXPECT_FALSE(Has(o.transcript, "point Series4 ")) << o.transcript;
  EXPECT_TRUE(Has(o.log, "Average read speed: ")) << o.log;
  loop.reset();
  EXPECT_EQ(Checksum(image), before) << "the device was written";
}

}  // namespace
