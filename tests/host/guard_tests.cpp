// The write guard against everything that makes a device unsafe to
// overwrite, whether it was so when the list was built or became so between
// the list and the first write. Every device is an image of random bytes,
// given to the program as a loop device over it or as the file itself; the
// program's writes are made as its sweep makes them (the untimed write that
// begins a sweep, then a timed one), and a refused device keeps every byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "guard.h"
#include "inspect.h"
#include "host_fixture.h"

namespace hosttest {
namespace {

constexpr std::int64_t kImageSize = 64 << 20;

// What one case builds; members go in reverse order, the program's device
// first and the loop devices last, after what `undo` puts back.
struct Scene {
  ~Scene() {
    for (const std::string& command : undo) Shell(command);
  }

  TempDir dir;
  fs::path image;      // the random bytes that must stay as they are
  std::string device;  // what the program is given
  std::vector<std::unique_ptr<LoopDevice>> loops;
  std::vector<std::unique_ptr<Mount>> mounts;
  std::unique_ptr<NamespaceMount> namespaceMount;
  std::unique_ptr<win32::Machine> otherMachine;  // another program that holds the device
  std::unique_ptr<win32::Device> otherDevice;
  std::vector<std::string> undo;  // commands that put the loop devices back as they were

  std::string Attach(const std::string& file, const std::string& options = "") {
    loops.push_back(std::make_unique<LoopDevice>(file, false, options));
    return loops.back()->path();
  }
  bool MountReadOnly(const std::string& what) {
    mounts.push_back(std::make_unique<Mount>(what, dir.path() / ("mnt" + std::to_string(mounts.size())), "-o ro,noload"));
    return mounts.back()->ok();
  }
};

// A file system that keeps the random bytes it does not use: no discard, no
// lazy initialisation behind the test's back.
bool MakeExt4(const std::string& device) {
  return Shell("mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 " + device);
}

// A file system written over the device by a program that does not ask for
// it exclusively.
bool CopyExt4Over(Scene& s) {
  fs::path made = s.dir.path() / "fs.img";
  return Shell("truncate -s 8M " + made.string()) && MakeExt4(made) &&
         Shell("dd if=" + made.string() + " of=" + s.device + " bs=1M oflag=direct status=none");
}

// A loop device over `what` from 1 MiB on, with a mounted file system.
bool MountedLoopOver(Scene& s, const std::string& what) {
  std::string loop = s.Attach(what, "--offset 1M");
  return !loop.empty() && MakeExt4(loop) && s.MountReadOnly(loop);
}

bool HeldByAnotherProgram(Scene& s) {
  s.otherMachine = LoadHostMachine(s.device);
  s.otherDevice = s.otherMachine ? OpenDrive(*s.otherMachine, 0) : nullptr;
  return s.otherDevice != nullptr;
}

// Whether the layout reply lists the device as used, as the program reads it.
bool ListedUsed(win32::Device& device) {
  BYTE layout[456] = {};
  DWORD returned = 0;
  if (!device.IoControl(IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, layout, sizeof layout, &returned)) return true;
  DWORD count = 0;
  std::memcpy(&count, layout, 4);
  for (DWORD i = 0; i < count && i < 14; ++i) {
    if (layout[8 + 32 * i + 24] != 0) return true;
  }
  return false;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Case {
  const char* name;
  const char* loopOptions;                     // the program gets a loop device over the image; nullptr: the image
  std::function<bool(Scene&)> beforeList;      // nullptr: nothing
  std::function<bool(Scene&)> beforeWrite;     // between the list and the first write
  bool listedBlank;
  const char* reason;  // what the refusal says; nullptr: the device is written
};

TEST(HostWriteGuard, NothingIsWrittenToADeviceThatHoldsDataOrIsInUse) {
  const Case cases[] = {
      {"blank, and still blank when written", "", nullptr, nullptr, true, nullptr},
      {"file system made after the list", "", nullptr,
       [](Scene& s) {
         EXPECT_FALSE(Shell("mkfs.ext4 -q -F -F " + s.device)) << "mkfs formatted a device the program holds";
         return CopyExt4Over(s);
       },
       true, "signature (ext4)"},
      {"file system made and mounted after the list", "", nullptr,
       [](Scene& s) {
         bool copied = CopyExt4Over(s);
         EXPECT_FALSE(s.MountReadOnly(s.device)) << "a device the program holds was mounted";
         return copied;
       },
       true, "signature (ext4)"},
      {"loop device stacked on it, mounted", "", [](Scene& s) { return MountedLoopOver(s, s.device); }, nullptr,
       false, "a loop device reads it"},
      {"loop device stacked on it after the list", "", nullptr,
       [](Scene& s) { return MountedLoopOver(s, s.device); }, true, "a loop device reads it"},
      {"second loop device over its image after the list", "", nullptr,
       [](Scene& s) { return MountedLoopOver(s, s.image.string()); }, true, "its backing file"},
      {"image reached through a hard link, the attached name removed", nullptr,
       [](Scene& s) {
         fs::path link = s.dir.path() / "link.img";
         bool ok = MountedLoopOver(s, s.image.string()) && ::link(s.image.c_str(), link.c_str()) == 0 &&
                   ::unlink(s.image.c_str()) == 0;
         s.image = link;
         s.device = link.string();
         return ok;
       },
       nullptr, false, "a loop device reads it"},
      {"mounted in another mount namespace", "",
       [](Scene& s) {
         if (!MakeExt4(s.device)) return false;
         s.namespaceMount = std::make_unique<NamespaceMount>(s.device, s.dir.path() / "elsewhere");
         return s.namespaceMount->ok();
       },
       nullptr, false, "it is mounted"},
      {"only the backup GPT left", "",
       [](Scene& s) {
         return Shell("echo 'label: gpt' | sfdisk -q " + s.device) &&
                Shell("dd if=/dev/zero of=" + s.device + " bs=512 count=34 oflag=direct status=none");
       },
       nullptr, false, "signature (gpt)"},
      {"read-only loop device", "--read-only", nullptr, nullptr, false, "it is read-only"},
      {"made read-only after the list", "", nullptr, [](Scene& s) {
         s.undo.push_back("blockdev --setrw " + s.device);  // the flag outlives the loop device's detaching
         return Shell("blockdev --setro " + s.device);
       },
       true, "it is read-only"},
      {"device held by another program", "", HeldByAnotherProgram, nullptr, false, "another program holds it"},
      {"image held by another program", nullptr, HeldByAnotherProgram, nullptr, false, "another program holds it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.image = s.dir.path() / "disk.img";
    ASSERT_TRUE(FillRandom(s.image, kImageSize));
    s.device = s.image.string();
    if (c.loopOptions) {
      s.device = s.Attach(s.image.string(), c.loopOptions);
      if (s.device.empty()) {
        std::printf("skipped: losetup could not attach a loop device (needs root)\n");
        GTEST_SKIP() << "losetup is not allowed here";
      }
    }
    if (c.beforeList && !c.beforeList(s)) {
      ADD_FAILURE() << "the case could not be built";
      continue;
    }

    testing::internal::CaptureStderr();
    auto machine = LoadHostMachine(s.device);
    auto device = machine ? OpenDrive(*machine, 0) : nullptr;
    bool listedUsed = device && ListedUsed(*device);
    bool built = device && (!c.beforeWrite || c.beforeWrite(s));
    Shell("sync");
    const std::uint64_t before = Checksum(s.image);
    AlignedBuffer buffer;
    std::memset(buffer.get(), 0x5A, AlignedBuffer::kSize);
    DWORD lead = 1, timed = 1;
    bool leadWritten = device && device->Write(0, buffer.get(), AlignedBuffer::kSize, &lead);
    bool timedWritten = device && device->Write(AlignedBuffer::kSize, buffer.get(), AlignedBuffer::kSize, &timed);
    device.reset();
    machine.reset();
    const std::string errors = testing::internal::GetCapturedStderr();
    if (!built) {
      ADD_FAILURE() << "the case could not be built\n" << errors;
      continue;
    }

    EXPECT_EQ(!listedUsed, c.listedBlank);
    if (c.reason) {
      EXPECT_FALSE(leadWritten);
      EXPECT_FALSE(timedWritten);
      EXPECT_EQ(lead + timed, 0u);
      EXPECT_EQ(Checksum(s.image), before) << "the device was written";
      EXPECT_EQ(Count(errors, "spindlex: " + s.device + ": not written: "), 1u) << errors;
      EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    } else {
      EXPECT_TRUE(leadWritten && timedWritten);
      EXPECT_NE(Checksum(s.image), before) << "the write did not arrive";
      EXPECT_EQ(errors, "");
    }
  }
}


// What a process that may not open the device sees through a descriptor it
// was handed, as udisks2 hands one over.
struct SeenThroughDescriptor {
  bool couldReopen = true;  // the device could be opened again by this user
  bool signature = false;
  char type[16] = {};
  bool below = false;
  bool stillDirect = false;  // the descriptor kept O_DIRECT
};

SeenThroughDescriptor InspectAsNobody(int fd) {
  SeenThroughDescriptor seen;
  int result[2];
  if (pipe(result) != 0) return seen;
  pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    SeenThroughDescriptor s;
    if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
      int again = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
      s.couldReopen = again >= 0;
      if (again >= 0) close(again);
      host::DeviceFacts facts = host::Inspect(fd);
      s.signature = facts.use.signature;
      std::snprintf(s.type, sizeof s.type, "%s", facts.use.signatureType.c_str());
      s.below = facts.use.below;
      s.stillDirect = (fcntl(fd, F_GETFL) & O_DIRECT) != 0;
    }
    _exit(write(result[1], &s, sizeof s) == sizeof s ? 0 : 1);
  }
  close(result[1]);
  if (child < 0 || read(result[0], &seen, sizeof seen) != sizeof seen) seen.couldReopen = true;
  close(result[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return seen;
}

TEST(HostWriteGuard, ADescriptorTheUserMayNotReopenIsInspectedThroughItself) {
  struct Case {
    const char* name;
    bool ext4;
  } cases[] = {{"blank", false}, {"file system", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;  // only root may look inside: the loop device's backing file is known through the descriptor alone
    const fs::path image = dir.path() / "disk.img";
    ASSERT_TRUE(FillRandom(image, kImageSize));
    if (c.ext4) {
      ASSERT_TRUE(MakeExt4(image.string()));
    }
    LoopDevice loop(image.string());
    REQUIRE_LOOP(loop);
    int fd = open(loop.path().c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SeenThroughDescriptor seen = InspectAsNobody(fd);
    close(fd);
    ASSERT_FALSE(seen.couldReopen) << "the unprivileged process could open the device itself";
    EXPECT_EQ(seen.signature, c.ext4);
    EXPECT_EQ(std::string(seen.type), c.ext4 ? "ext4" : "");
    EXPECT_FALSE(seen.below) << "the loop device's own backing file was not recognised";
    EXPECT_TRUE(seen.stillDirect) << "the inspection left the descriptor without direct I/O";
  }
}

}  // namespace
}  // namespace hosttest
