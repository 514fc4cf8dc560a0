// Claiming a device at discovery and checking it again before writes.
#include "guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

}  // namespace

bool MayWrite(const DeviceFacts& facts) { return facts.use.Blank() || (facts.removable && !facts.use.InUse()); }

bool OpenDevice(const std::string& path, bool write, bool mayBeEmpty, OpenedDevice* opened) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const bool block = S_ISBLK(st.st_mode);
  if (!block && !S_ISREG(st.st_mode)) {
    errno = ENODEV;
    return false;
  }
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
      } else if (errno == EACCES || errno == EPERM) {
        refused.denied = true;
      } else {
        return false;
      }
    } else if (!LockWholeFile(fd)) {
      refused.busy = true;
      close(fd);
      fd = -1;
    }
  }
  bool claimed = fd >= 0;
  if (fd < 0) fd = OpenForTransfers(path, flags | O_RDONLY, &opened->buffered);
  if (fd < 0) return false;
  struct stat now {};
  if (fstat(fd, &now) != 0 || S_ISBLK(now.st_mode) != block || !(S_ISBLK(now.st_mode) || S_ISREG(now.st_mode))) {
    close(fd);  // the name was given to something else meanwhile
    errno = ENODEV;
    return false;
  }

  opened->facts = Inspect(fd);
  DeviceUse& use = opened->facts.use;
  use.busy = use.busy || refused.busy;
  use.readOnly = use.readOnly || refused.readOnly;
  use.denied = use.denied || refused.denied;
  if (claimed && !MayWrite(opened->facts)) {
    // Reopened through the descriptor: the same device, whatever its name
    // leads to now.
    int reader = OpenForTransfers("/proc/self/fd/" + std::to_string(fd), flags | O_RDONLY, &opened->buffered);
    close(fd);
    if (reader < 0) return false;
    fd = reader;
    claimed = false;
  }
  opened->fd = fd;
  opened->claimed = claimed;
  opened->imageSize = S_ISREG(now.st_mode) ? static_cast<std::int64_t>(now.st_size) : -1;

  // The list shows a device refused for its use as "Partitioned" like one
  // that holds data; say why.
  bool contentAllows = opened->facts.removable || (!use.partitioned && !use.signature);
  if (write && !claimed && contentAllows) {
    std::fprintf(stderr, "spindlex: %s: read tests only: %s\n", path.c_str(), use.Why().c_str());
  }
  return true;
}

WriteGuard MakeWriteGuard(const std::string& path, bool claimed, const DeviceFacts& facts) {
  WriteGuard guard;
  guard.path = path;
  if (!claimed) guard.refusal = facts.use.Blank() ? "it was opened for reading only" : facts.use.Why();
  return guard;
}

[[gnu::cold]] bool CheckBeforeWrite(WriteGuard& guard, int fd) {
  if (guard.refusal.empty()) {
    DeviceFacts facts = Inspect(fd);
    if (!MayWrite(facts)) guard.refusal = facts.use.Why();
  }
  if (guard.refusal.empty()) return true;
  guard.lastWrite = std::numeric_limits<std::int64_t>::max();
  if (!guard.told) {
    std::fprintf(stderr, "spindlex: %s: not written: %s\n", guard.path.c_str(), guard.refusal.c_str());
    guard.told = true;
  }
  return false;
}

}  // namespace host
