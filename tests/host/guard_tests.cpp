// The write guard against everything that makes a device unsafe to
// overwrite, whether it was so when the list was built or became so between
// the list and the first write. The device is an image file, a loop device
// over one, or a slice of a loop device (a loop device over it at an offset,
// as a partition is a part of its disk). The program's writes are made as its
// sweep makes them (the untimed write that begins a sweep, then a timed one),
// each 64 KiB of 0x5A.
//
// A device that holds data starts as random bytes and must keep every one.
// A device that must be listed blank starts as zeros, and what shows that
// nothing was written is the writes the device completed (/sys/block), or,
// for an image file, that no block of the program's pattern is in it: a
// checksum taken meanwhile would open the image and so end the program's
// claim on it by itself.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "guard.h"
#include "host_fixture.h"
#include "inspect.h"

namespace hosttest {
namespace {

constexpr std::int64_t kImageSize = 64 << 20;
constexpr unsigned char kPattern = 0x5A;

// What one case builds; members go in reverse order, the program's device
// first and the loop devices last, after what `undo` puts back.
struct Scene {
  ~Scene() {
    if (holder >= 0) close(holder);
    for (const std::string& command : undo) Shell(command);
  }

  TempDir dir;
  fs::path image;      // the bytes that must stay as they are
  std::string device;  // what the program is given
  std::string whole;   // a slice's whole device
  std::vector<std::unique_ptr<LoopDevice>> loops;
  std::vector<std::unique_ptr<Mount>> mounts;
  std::unique_ptr<NamespaceMount> namespaceMount;
  std::unique_ptr<win32::Machine> otherMachine;  // another program that holds the device
  std::unique_ptr<win32::Device> otherDevice;
  std::vector<std::string> undo;  // commands that put the loop devices back as they were
  int holder = -1;                // a descriptor of the device held open elsewhere

  std::string Attach(const std::string& file, const std::string& options = "") {
    loops.push_back(std::make_unique<LoopDevice>(file, false, options));
    return loops.back()->path();
  }
  bool MountReadOnly(const std::string& what) {
    mounts.push_back(
        std::make_unique<Mount>(what, dir.path() / ("mnt" + std::to_string(mounts.size())), "-o ro,noload"));
    return mounts.back()->ok();
  }
  // An ext4 file system of 8 MiB in a file of its own.
  std::string Ext4Image();
};

// A file system that keeps the random bytes it does not use: no discard, no
// lazy initialisation behind the test's back.
bool MakeExt4(const std::string& device) {
  return Shell("mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 " + device);
}

std::string Scene::Ext4Image() {
  fs::path made = dir.path() / "fs.img";
  if (!fs::exists(made) && !(Shell("truncate -s 8M " + made.string()) && MakeExt4(made))) return "";
  return made.string();
}

// Copies a file onto `what` at `offset` bytes, as a program that does not
// ask for it exclusively writes.
bool CopyOnto(const std::string& file, const std::string& what, const std::string& offset = "0") {
  return !file.empty() && Shell("dd if=" + file + " of=" + what + " bs=1M seek=" + offset +
                                " oflag=seek_bytes conv=notrunc,fsync status=none");
}

// A file system written over the device by a program that does not ask for
// it exclusively.
bool CopyExt4Over(Scene& s) { return CopyOnto(s.Ext4Image(), s.device); }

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

// Random bytes over part of the image.
bool RandomAt(Scene& s, std::int64_t offset, std::int64_t bytes) {
  fs::path noise = s.dir.path() / "noise.bin";
  return FillRandom(noise, bytes, 7) && CopyOnto(noise.string(), s.image.string(), std::to_string(offset));
}

// An archive written raw at the start of the image.
bool ArchiveOnto(Scene& s, const std::string& command) {
  fs::path content = s.dir.path() / "content";
  fs::create_directories(content);
  fs::path archive = s.dir.path() / "archive";
  return FillRandom(content / "a.bin", 100000, 3) &&
         Shell("sh -c 'cd " + content.string() + " && " + command + " > " + archive.string() + "'") &&
         fs::file_size(archive) > 0 && CopyOnto(archive.string(), s.image.string());
}

// An overlay file system over the folder that holds the image: its upper
// layer is where the image lies, its merged view another path to it.
std::string MergedPath(Scene& s) {
  fs::path lower = s.dir.path() / "lower", work = s.dir.path() / "work", merged = s.dir.path() / "merged";
  // The image lies in the upper layer, a folder of its own.
  fs::create_directories(lower);
  fs::create_directories(work);
  fs::create_directories(merged);
  if (!Shell("mount -t overlay overlay -o lowerdir=" + lower.string() + ",upperdir=" + s.image.parent_path().string() +
             ",workdir=" + work.string() + " " + merged.string())) {
    return "";
  }
  s.undo.insert(s.undo.begin(), "umount " + merged.string());
  return (merged / s.image.filename()).string();
}

bool LoopOverMergedPath(Scene& s) {
  std::string merged = MergedPath(s);
  return !merged.empty() && !s.Attach(merged).empty();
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

// Whether some 64 KiB block of the file is the program's pattern.
bool HoldsPattern(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> block(65536);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
    if (std::all_of(block.begin(), block.end(), [](char c) { return static_cast<unsigned char>(c) == kPattern; }))
      return true;
  }
  return false;
}

enum Start { kZeros, kRandom };
enum Target { kImage, kLoop, kSlice };

struct Case {
  const char* name;
  Start start;
  Target target;
  std::function<bool(Scene&)> beforeList;   // nullptr: nothing
  std::function<bool(Scene&)> beforeWrite;  // between the list and the first write; nullptr: nothing
  bool listedBlank;
  const char* reason;  // what the refusal says; nullptr: the device is written
  const char* loopOptions = "";
  std::int64_t size = kImageSize;
  // Between the sweep's first write and its next, after the check that
  // begins the sweep: only the claim sees it. The file system it makes must
  // come out whole.
  std::function<bool(Scene&)> duringSweep = nullptr;
};

TEST(HostWriteGuard, NothingIsWrittenToADeviceThatHoldsDataOrIsInUse) {
  const auto mkfsRefused = [](Scene& s) {
    EXPECT_FALSE(Shell("mkfs.ext4 -q -F -F " + s.device)) << "mkfs formatted a device the program holds";
    return CopyExt4Over(s);
  };
  const Case cases[] = {
      {"blank loop device, written", kZeros, kLoop, nullptr, nullptr, true, nullptr},
      {"blank image file, written", kZeros, kImage, nullptr, nullptr, true, nullptr},
      {"blank slice of a loop device, written", kZeros, kSlice, nullptr, nullptr, true, nullptr},

      // In use when the list is built.
      {"loop device stacked on it, mounted", kRandom, kLoop, [](Scene& s) { return MountedLoopOver(s, s.device); },
       nullptr, false, "a loop device reads it"},
      {"image reached through a hard link, the attached name removed", kRandom, kImage,
       [](Scene& s) {
         fs::path link = s.dir.path() / "link.img";
         bool ok = MountedLoopOver(s, s.image.string()) && ::link(s.image.c_str(), link.c_str()) == 0 &&
                   ::unlink(s.image.c_str()) == 0;
         s.image = link;
         s.device = link.string();
         return ok;
       },
       nullptr, false, "a loop device reads it"},
      {"mounted in another mount namespace", kRandom, kLoop,
       [](Scene& s) {
         if (!MakeExt4(s.device)) return false;
         s.namespaceMount = std::make_unique<NamespaceMount>(s.device, s.dir.path() / "elsewhere");
         return s.namespaceMount->ok();
       },
       nullptr, false, "it is mounted"},
      {"only the backup GPT left", kRandom, kLoop,
       [](Scene& s) {
         return Shell("echo 'label: gpt' | sfdisk -q " + s.device) &&
                Shell("dd if=/dev/zero of=" + s.device + " bs=512 count=34 oflag=direct status=none");
       },
       nullptr, false, "signature (gpt)"},
      {"read-only loop device", kRandom, kLoop, nullptr, nullptr, false, "it is read-only", "--read-only"},
      {"device held by another program", kZeros, kLoop, HeldByAnotherProgram, nullptr, false,
       "another program holds it"},
      {"image held by another program", kZeros, kImage, HeldByAnotherProgram, nullptr, false,
       "another program holds it"},
      {"image in an overlay's upper layer, a loop device over its merged path", kZeros, kImage, LoopOverMergedPath,
       nullptr, false, "a loop device has it open"},

      // Data without a signature anyone knows, or with its signature wiped.
      {"random bytes", kRandom, kLoop, nullptr, nullptr, false, "it holds data (found at byte 0)"},
      {"random bytes in the middle, the first and last MiB zero", kZeros, kLoop,
       [](Scene& s) { return RandomAt(s, 24 << 20, 8 << 20); }, nullptr, false, "it holds data"},
      {"a tar archive written raw", kZeros, kImage, [](Scene& s) { return ArchiveOnto(s, "tar cf - ."); }, nullptr,
       false, "it holds data"},
      {"a cpio archive written raw", kZeros, kLoop,
       [](Scene& s) { return ArchiveOnto(s, "find . | cpio -o --quiet -H newc"); }, nullptr, false, "it holds data"},
      {"a gzip stream written raw", kZeros, kImage, [](Scene& s) { return ArchiveOnto(s, "tar cf - . | gzip -1"); },
       nullptr, false, "it holds data"},
      {"ext4 at 1 MiB without a partition table", kZeros, kLoop,
       [](Scene& s) { return CopyOnto(s.Ext4Image(), s.image.string(), std::to_string(1 << 20)); }, nullptr, false,
       "it holds data (found at 1.0 MiB)"},
      {"ext4 whose primary superblock was zeroed", kZeros, kLoop,
       [](Scene& s) {
         return MakeExt4(s.image.string()) &&
                Shell("dd if=/dev/zero of=" + s.image.string() + " bs=1024 seek=1 count=1 conv=notrunc status=none");
       },
       nullptr, false, "it holds data"},
      {"btrfs whose first MiB was zeroed", kZeros, kLoop,
       [](Scene& s) {
         return Shell("mkfs.btrfs -q -f " + s.image.string()) &&
                Shell("dd if=/dev/zero of=" + s.image.string() + " bs=1M count=1 conv=notrunc status=none");
       },
       nullptr, false, "it holds data", "", 256 << 20},

      // Listed blank, then changed or reached between the list and the first write.
      {"file system made after the list", kZeros, kLoop, nullptr, mkfsRefused, true, "signature (ext4)"},
      {"file system made and mounted after the list", kZeros, kLoop, nullptr,
       [](Scene& s) {
         bool copied = CopyExt4Over(s);
         EXPECT_FALSE(s.MountReadOnly(s.device)) << "a device the program holds was mounted";
         return copied;
       },
       true, "signature (ext4)"},
      {"loop device stacked on it after the list", kZeros, kLoop, nullptr,
       [](Scene& s) { return MountedLoopOver(s, s.device); }, true, "a loop device reads it"},
      {"made read-only after the list", kZeros, kLoop, nullptr,
       [](Scene& s) {
         s.undo.push_back("blockdev --setrw " + s.device);  // the flag outlives the loop device's detaching
         return Shell("blockdev --setro " + s.device);
       },
       true, "it is read-only"},
      {"ext4 copied into its backing file after the list", kZeros, kLoop, nullptr,
       [](Scene& s) { return CopyOnto(s.Ext4Image(), s.image.string()); }, true, "opened its backing file"},
      {"its backing file formatted after the list", kZeros, kLoop, nullptr,
       [](Scene& s) { return MakeExt4(s.image.string()); }, true, "opened its backing file"},
      {"a GPT written onto its backing file after the list", kZeros, kLoop, nullptr,
       [](Scene& s) { return Shell("echo 'label: gpt' | sfdisk -q " + s.image.string()); }, true,
       "opened its backing file"},
      {"a second loop device over its backing file, formatted and detached, after the list", kZeros, kLoop, nullptr,
       [](Scene& s) {
         std::string second = s.Attach(s.image.string());
         bool made = !second.empty() && MakeExt4(second);
         s.loops.back()->Detach();
         return made;
       },
       true, "opened its backing file"},
      {"a second loop device over its backing file, mounted, after the list", kZeros, kLoop, nullptr,
       [](Scene& s) { return MountedLoopOver(s, s.image.string()); }, true, "its backing file"},
      {"ext4 written through the whole device into the slice after the list", kZeros, kSlice, nullptr,
       [](Scene& s) { return CopyOnto(s.Ext4Image(), s.whole, std::to_string(1 << 20)); }, true, "signature (ext4)"},
      {"ext4 given to the image of a device held open elsewhere, through its page cache", kZeros, kLoop,
       [](Scene& s) {
         // The holder reads the device through its page cache before the
         // image changes beneath it, and keeps that cache alive.
         s.holder = open(s.device.c_str(), O_RDONLY | O_CLOEXEC);
         std::vector<char> head(2 << 20);
         return s.holder >= 0 && pread(s.holder, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                CopyOnto(s.Ext4Image(), s.image.string());
       },
       nullptr, false, "signature (ext4)"},
      {"image formatted after the list", kZeros, kImage, nullptr, [](Scene& s) { return MakeExt4(s.image.string()); },
       true, "another program opened it"},
      {"image formatted and mounted after the list", kZeros, kImage, nullptr,
       [](Scene& s) { return MakeExt4(s.image.string()) && s.MountReadOnly(s.image.string()); }, true,
       "another program opened it"},
      {"image wiped after the list", kZeros, kImage, nullptr,
       [](Scene& s) {
         Shell("wipefs -a " + s.image.string());  // its open does not wait: it may be refused
         return true;
       },
       true, "another program opened it"},
      {"image made swap after the list", kZeros, kImage, nullptr,
       [](Scene& s) { return Shell("mkswap " + s.image.string()); }, true, "another program opened it"},
      {"image reached through an overlay's merged path after the list", kZeros, kImage, nullptr, LoopOverMergedPath,
       true, "another program opened it"},

      // Changed while the sweep writes.
      {"image formatted and mounted during the sweep", kZeros, kImage, nullptr, nullptr, true,
       "another program opened it", "", kImageSize,
       [](Scene& s) { return MakeExt4(s.image.string()) && s.MountReadOnly(s.image.string()); }},
      {"its backing file formatted during the sweep", kZeros, kLoop, nullptr, nullptr, true, "opened its backing file",
       "", kImageSize, [](Scene& s) { return MakeExt4(s.image.string()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    fs::create_directories(s.dir.path() / "upper");
    s.image = s.dir.path() / "upper" / "disk.img";
    if (c.start == kRandom) {
      ASSERT_TRUE(FillRandom(s.image, c.size));
    } else {
      ASSERT_FALSE(SparseImage(s.image, c.size).empty());
    }
    s.device = s.image.string();
    if (c.target != kImage) {
      s.device = s.Attach(s.image.string(), c.loopOptions);
      if (s.device.empty()) {
        std::printf("skipped: losetup could not attach a loop device (needs root)\n");
        GTEST_SKIP() << "losetup is not allowed here";
      }
      if (c.target == kSlice) {
        s.whole = s.device;
        s.device = s.Attach(s.whole, "--offset 1M");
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
    // Taken where it cannot end the program's claim: a checksum of an image
    // the program holds would open it.
    const bool claimedImage = c.target == kImage && !listedUsed;
    const std::uint64_t before = c.start == kRandom && !claimedImage ? Checksum(s.image) : 0;
    const long long writesBefore = c.target == kImage ? 0 : testsupport::WritesDone(s.device);
    AlignedBuffer buffer;
    std::memset(buffer.get(), kPattern, AlignedBuffer::kSize);
    DWORD lead = 1, timed = 1;
    bool leadWritten = device && device->Write(0, buffer.get(), AlignedBuffer::kSize, &lead);
    const long long writesDuring = c.target == kImage ? 0 : testsupport::WritesDone(s.device);
    if (c.duringSweep && !c.duringSweep(s)) built = false;
    bool timedWritten = device && device->Write(AlignedBuffer::kSize, buffer.get(), AlignedBuffer::kSize, &timed);
    const long long writesAfter = c.target == kImage ? 0 : testsupport::WritesDone(s.device);
    device.reset();
    machine.reset();
    const std::string errors = testing::internal::GetCapturedStderr();
    if (!built) {
      ADD_FAILURE() << "the case could not be built\n" << errors;
      continue;
    }

    EXPECT_EQ(!listedUsed, c.listedBlank) << errors;
    if (c.duringSweep) {
      EXPECT_TRUE(leadWritten);
      EXPECT_FALSE(timedWritten);
      EXPECT_EQ(timed, 0u);
      EXPECT_EQ(writesAfter, writesDuring) << "the device was written after the claim broke";
      EXPECT_TRUE(Shell("e2fsck -fn " + s.image.string())) << "the file system made meanwhile was damaged";
      EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    } else if (c.reason) {
      EXPECT_FALSE(leadWritten);
      EXPECT_FALSE(timedWritten);
      EXPECT_EQ(lead + timed, 0u);
      EXPECT_EQ(writesAfter, writesBefore) << "the device was written";
      if (c.start == kRandom && !claimedImage) {
        EXPECT_EQ(Checksum(s.image), before) << "the device was written";
      }
      if (c.target == kImage) {
        EXPECT_FALSE(HoldsPattern(s.image)) << "the image was written";
      }
      EXPECT_EQ(Count(errors, "spindlex: " + s.device + ": not written: "), 1u) << errors;
      EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    } else {
      EXPECT_TRUE(leadWritten && timedWritten);
      if (c.target == kImage) {
        EXPECT_TRUE(HoldsPattern(s.image)) << "the write did not arrive";
      } else {
        EXPECT_GE(writesAfter, writesBefore + 2) << "the writes did not arrive";
      }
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
  bool looped = false;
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
      s.looped = facts.use.looped;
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

// A user without root may open no loop device but the one udisks2 handed
// over, and sees other loop devices' backing files only as sysfs names them:
// one in another user's private folder lies on a file system, so it is not
// the device inspected; one whose name leads nowhere might be anything.
TEST(HostWriteGuard, ADescriptorTheUserMayNotReopenIsInspectedThroughItself) {
  enum Other { kNone, kPrivateFile, kDeletedFile };
  struct Look {
    const char* name;
    bool ext4;
    Other other;
  } cases[] = {
      {"blank", false, kNone},
      {"file system", true, kNone},
      {"blank, another user's loop device over a file in a private folder", false, kPrivateFile},
      {"blank, another user's loop device over a deleted file", false, kDeletedFile},
  };
  for (const Look& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;  // only root may look inside: the loop device's backing file is known through the descriptor alone
    const fs::path image = dir.path() / "disk.img";
    ASSERT_TRUE(FillRandom(image, kImageSize));
    if (c.ext4) {
      ASSERT_TRUE(MakeExt4(image.string()));
    }
    LoopDevice loop(image.string());
    REQUIRE_LOOP(loop);
    TempDir otherDir;  // private too
    const fs::path otherImage = otherDir.path() / "other.img";
    std::unique_ptr<LoopDevice> other;
    if (c.other != kNone) {
      ASSERT_FALSE(SparseImage(otherImage, 1 << 20).empty());
      other = std::make_unique<LoopDevice>(otherImage);
      ASSERT_TRUE(other->ok());
      if (c.other == kDeletedFile) fs::remove(otherImage);
    }
    int fd = open(loop.path().c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Other programs on this machine attach loop devices too: one over a
    // deleted file, while it is there, rightly counts as reading any device.
    // Looked at again until none is, for a while.
    SeenThroughDescriptor seen;
    bool othersUnknown = true;
    for (int tries = 0; tries < 20 && othersUnknown; ++tries) {
      if (tries > 0) usleep(500000);
      othersUnknown = !testsupport::LoopsOverDeletedFiles(other ? other->path() : "").empty();
      seen = InspectAsNobody(fd);
      othersUnknown = othersUnknown || !testsupport::LoopsOverDeletedFiles(other ? other->path() : "").empty();
    }
    close(fd);
    ASSERT_FALSE(seen.couldReopen) << "the unprivileged process could open the device itself";
    EXPECT_EQ(seen.signature, c.ext4);
    EXPECT_EQ(std::string(seen.type), c.ext4 ? "ext4" : "");
    EXPECT_FALSE(seen.below) << "the loop device's own backing file was not recognised";
    if (othersUnknown && c.other != kDeletedFile) {
      std::printf(
          "note: not checked whether %s counts as read by a loop device: other programs' loop devices over "
          "deleted files were attached all along (%s)\n",
          c.name, testsupport::LoopsOverDeletedFiles(other ? other->path() : "").c_str());
    } else {
      EXPECT_EQ(seen.looped, c.other == kDeletedFile);
    }
    EXPECT_TRUE(seen.stillDirect) << "the inspection left the descriptor without direct I/O";
  }
}

}  // namespace
}  // namespace hosttest
