// Claiming a device at discovery and checking it again before writes.
#include "guard.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "printable.h"

namespace host {

namespace {

// Opens with O_DIRECT, so transfers reach the medium; an image file on a file
// system without direct I/O opens buffered.
int OpenForTransfers(const std::string& path, int flags, bool* buffered) {
  int fd = open(path.c_str(), flags | O_DIRECT);
  struct stat st {};
  if (fd < 0 && errno == EINVAL && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    fd = open(path.c_str(), flags);
    if (fd >= 0) *buffered = true;
  }
  return fd;
}

// A write lock on the whole file, which other Spindlex processes take too
// (and virtual machines, on their disk images). False only when someone else
// holds a lock; a file system without locks cannot tell.
bool LockWholeFile(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  return errno != EAGAIN && errno != EACCES;
}

bool Denied(int error) { return error == EACCES || error == EPERM; }

// Whether the descriptor is what the name was when it was looked at: a
// regular file, or the same block device.
bool SameDevice(int fd, const struct stat& named, struct stat* now) {
  if (fstat(fd, now) != 0) return false;
  if (S_ISBLK(named.st_mode)) return S_ISBLK(now->st_mode) && now->st_rdev == named.st_rdev;
  return S_ISREG(now->st_mode);
}

// The name of the group that may read the device node, where one may;
// empty when only root may.
std::string ReadingGroup(const struct stat& st) {
  if ((st.st_mode & S_IRGRP) == 0 || st.st_gid == 0) return {};
  struct group* group = getgrgid(st.st_gid);
  return group ? group->gr_name : std::to_string(st.st_gid);
}

// Records why the device cannot be opened; for lack of permission, what
// would give access. `reply`: what udisks2 said, when it was asked.
bool Fail(OpenedDevice* opened, const struct stat& st, int error, const UdisksReply* reply) {
  opened->failedForPermission = Denied(error);
  if (!Denied(error)) {
    opened->failure = error == ENODEV ? "not a block device or regular file" : std::strerror(error);
    errno = error;
    return false;
  }
  std::string& why = opened->failure;
  why = "this user may not open it";
  if (!S_ISBLK(st.st_mode)) {
    why += "; run Spindlex as root or give the user access to the file";
    errno = error;
    return false;
  }
  std::string ways = "run Spindlex as root";
  std::string group = ReadingGroup(st);
  if (!group.empty()) ways += ", add the user to the group " + group;
  if (reply && reply->refused) {
    why += ", and polkit did not let udisks2 open it (" + reply->error + ")";
    ways += ", or have polkit allow the user udisks2's open-device action";
  } else if (reply && reply->absent) {
    why += ", and udisks2 cannot be asked: " + reply->error;
    ways += ", or install and start udisks2 and polkit";
  } else if (reply) {
    why += ", and udisks2 could not open it: " + reply->error;
  }
  why += "; " + ways;
  errno = error;
  return false;
}

// Holds, beside the device itself, what it is made of: an image file with a
// lease; a loop device's backing file with a watch, or the block device it
// reads opened exclusively (and what that reads in turn).
bool ClaimAll(int fd, Claim* claim, ClaimRefusal* refusal) {
  if (!OpenClaim(claim)) {
    refusal->why = "too many devices are held";
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    refusal->why = std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return LeaseImage(*claim, fd, refusal);
  int current = fd;
  for (int depth = 0; depth < 8; ++depth) {
    LoopBacking backing = BackingOf(current);
    if (!backing.loop) return true;
    if (!backing.known) {
      refusal->why = "what its loop device reads cannot be told";
      return false;
    }
    if (backing.blockDevice == 0) return WatchFile(*claim, backing.path, backing.fileDev, backing.fileIno, refusal);
    int lower = OpenBlockDevice(backing.blockDevice, O_RDONLY | O_EXCL);
    if (lower < 0) {
      refusal->busy = errno == EBUSY;
      refusal->why =
          refusal->busy ? "another program holds the device its loop device reads"
                        : "the device its loop device reads cannot be held (" + std::string(std::strerror(errno)) + ")";
      return false;
    }
    HoldDescriptor(*claim, lower);
    current = lower;
  }
  refusal->why = "its loop devices are stacked too deep";
  return false;
}

// What a refused claim makes of the device's use.
void Record(const ClaimRefusal& refusal, DeviceUse* use) {
  if (refusal.busy) {
    use->busy = true;
    use->busyWhy = refusal.why;
  } else {
    use->unclaimable = true;
    use->claimWhy = refusal.why;
  }
}

// The claim of a descriptor opened for writing, then the look at the device
// under it: nothing that changes after the look goes unseen. False when the
// device may not be written; `facts` then say why.
bool ClaimAndInspect(int fd, OpenedDevice* opened, const DeviceUse& refused) {
  ClaimRefusal refusal;
  bool held = ClaimAll(fd, &opened->claim, &refusal);
  opened->facts = Inspect(fd);
  DeviceUse& use = opened->facts.use;
  use.busy = use.busy || refused.busy;
  use.readOnly = use.readOnly || refused.readOnly;
  use.denied = use.denied || refused.denied;
  if (!held) Record(refusal, &use);
  SampleIfWritable(fd, &opened->facts);
  if (held && opened->facts.MayBeWritten()) return true;
  ReleaseClaim(&opened->claim);
  return false;
}

// The claim, made by udisks2 for a user who may not write to the device:
// its open (exclusive, as ours), our lock, and the inspection under both.
// The descriptor, or -1 with `opened->facts` saying why the device stays
// read-only.
int ClaimThroughUdisks(Udisks& udisks, const std::string& path, const struct stat& named, OpenedDevice* opened) {
  UdisksReply reply = OpenThroughUdisks(udisks, path, true);
  DeviceUse& use = opened->facts.use;
  if (reply.fd < 0) {
    // Refused; or allowed, and its exclusive open failed: someone else holds
    // the device.
    if (reply.errorName == "org.freedesktop.UDisks2.Error.Failed") {
      use.busy = true;
      use.denied = false;
    }
    return -1;
  }
  struct stat now {};
  if (!SameDevice(reply.fd, named, &now)) {
    close(reply.fd);
    return -1;
  }
  if (!LockWholeFile(reply.fd)) {
    use.busy = true;
    close(reply.fd);
    return -1;
  }
  OpenedDevice claimed;
  if (!ClaimAndInspect(reply.fd, &claimed, DeviceUse{})) {
    opened->facts = claimed.facts;
    close(reply.fd);
    return -1;
  }
  opened->facts = claimed.facts;
  opened->claim = claimed.claim;
  return reply.fd;
}

}  // namespace

bool OpenDevice(const std::string& path, bool write, bool mayBeEmpty, Udisks* udisks, OpenedDevice* opened) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Fail(opened, st, errno, nullptr);
  const bool block = S_ISBLK(st.st_mode);
  if (!block && !S_ISREG(st.st_mode)) return Fail(opened, st, ENODEV, nullptr);
  const int flags = O_CLOEXEC | (mayBeEmpty ? O_NONBLOCK : 0);
  DeviceUse refused;  // what stood in the way of the claim
  int fd = -1;
  if (write) {
    // O_EXCL on a block device fails while it is mounted, used as swap or
    // claimed by the kernel or another program, in any mount namespace, and
    // keeps all of them off while we hold it.
    fd = OpenForTransfers(path, flags | O_RDWR | (block ? O_EXCL : 0), &opened->buffered);
    if (fd < 0) {
      if (errno == EBUSY || errno == ETXTBSY) {
        refused.busy = true;
      } else if (errno == EROFS) {
        refused.readOnly = true;
      } else if (Denied(errno)) {
        refused.denied = true;
      } else {
        return Fail(opened, st, errno, nullptr);
      }
    } else if (!LockWholeFile(fd)) {
      refused.busy = true;
      close(fd);
      fd = -1;
    }
  }
  bool claimed = fd >= 0;
  if (fd < 0) fd = OpenForTransfers(path, flags | O_RDONLY, &opened->buffered);
  if (fd < 0 && Denied(errno) && block && udisks) {
    UdisksReply reply = OpenThroughUdisks(*udisks, path, false);
    if (reply.fd < 0) return Fail(opened, st, EACCES, &reply);
    fd = reply.fd;
  }
  if (fd < 0) return Fail(opened, st, errno, nullptr);
  struct stat now {};
  if (!SameDevice(fd, st, &now)) {
    close(fd);  // the name was given to something else meanwhile
    return Fail(opened, st, ENODEV, nullptr);
  }

  if (claimed) {
    if (!ClaimAndInspect(fd, opened, refused)) {
      // Reopened through the descriptor, now that its lease is given up:
      // the same device, whatever its name leads to now.
      int reader = OpenForTransfers("/proc/self/fd/" + std::to_string(fd), flags | O_RDONLY, &opened->buffered);
      close(fd);
      if (reader < 0) return Fail(opened, st, errno, nullptr);
      fd = reader;
      claimed = false;
    }
  } else {
    opened->facts = Inspect(fd);
    const bool mayWrite = opened->facts.MayBeWritten();
    DeviceUse& use = opened->facts.use;
    use.busy = use.busy || refused.busy;
    use.readOnly = use.readOnly || refused.readOnly;
    use.denied = use.denied || refused.denied;
    if (write && refused.denied && mayWrite && block && udisks) {
      // This user may not write to a device that may be written: udisks2
      // opens it for writing, and only now that a write test may follow.
      int writer = ClaimThroughUdisks(*udisks, path, st, opened);
      if (writer >= 0) {
        close(fd);
        fd = writer;
        claimed = true;
      }
    }
  }
  opened->fd = fd;
  opened->claimed = claimed;
  opened->imageSize = S_ISREG(now.st_mode) ? static_cast<std::int64_t>(now.st_size) : -1;

  // The list shows a device refused for its use as "Partitioned" like one
  // that holds data; say why.
  const DeviceUse& use = opened->facts.use;
  bool contentAllows = opened->facts.removable || (!use.partitioned && !use.signature && !use.data);
  if (write && !claimed && contentAllows) {
    std::fprintf(stderr, "spindlex: %s: read tests only: %s\n", OneLine(path).c_str(), OneLine(use.Why()).c_str());
  }
  return true;
}

WriteGuard MakeWriteGuard(const std::string& path, bool claimed, const DeviceFacts& facts, Claim claim) {
  WriteGuard guard;
  guard.path = path;
  guard.claim = claim;
  if (!claimed) guard.refusal = facts.use.Blank() ? "it was opened for reading only" : facts.use.Why();
  return guard;
}

void Refuse(WriteGuard& guard, const std::string& why) {
  if (guard.refusal.empty()) guard.refusal = why;
  guard.lastWrite = std::numeric_limits<std::int64_t>::max();
  if (!guard.told) {
    std::fprintf(stderr, "spindlex: %s: not written: %s\n", OneLine(guard.path).c_str(),
                 OneLine(guard.refusal).c_str());
    guard.told = true;
  }
}

[[gnu::cold]] bool CheckBeforeWrite(WriteGuard& guard, int fd) {
  std::string why = guard.refusal;
  if (why.empty()) ClaimBroken(guard.claim, &why);
  if (why.empty()) {
    DeviceFacts facts = Inspect(fd);
    SampleIfWritable(fd, &facts);
    if (!facts.MayBeWritten()) why = facts.use.Why();
  }
  // A break during the look.
  if (why.empty()) ClaimBroken(guard.claim, &why);
  if (why.empty()) return true;
  Refuse(guard, why);
  return false;
}

}  // namespace host
