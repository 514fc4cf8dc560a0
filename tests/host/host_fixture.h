// Mounts, swap, boot records and the program's transfer buffer for the host
// tests, beside the shared support (temporary folders, images, loop
// devices). Every device a test touches is an image file in its own
// temporary folder or a loop device attached to one; each helper undoes
// itself when it goes out of scope, also when a test fails.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "machines.h"
#include "support.h"
#include "windows.h"

namespace hosttest {

namespace fs = std::filesystem;
using testsupport::Capture;
using testsupport::Checksum;
using testsupport::FillRandom;
using testsupport::LoadHostMachine;
using testsupport::LoopDevice;
using testsupport::Shell;
using testsupport::SparseImage;
using testsupport::TempDir;

inline bool WriteAt(const std::string& path, std::int64_t pos, const void* data, std::size_t n) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = pwrite(fd, data, n, pos) == static_cast<ssize_t>(n);
  close(fd);
  return ok;
}

// A master boot record with one used entry of the given type from sector
// 2048 on (or none with type 0) and the 0x55AA signature.
inline bool WriteMbr(const std::string& path, BYTE type, DWORD sectors) {
  BYTE mbr[512] = {};
  BYTE* entry = mbr + 446;
  if (type != 0) {
    entry[4] = type;
    DWORD first = 2048;
    std::memcpy(entry + 8, &first, 4);
    std::memcpy(entry + 12, &sectors, 4);
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return WriteAt(path, 0, mbr, sizeof mbr);
}

class Mount {
 public:
  Mount(const std::string& device, const fs::path& dir, const std::string& options = "") : dir_(dir) {
    fs::create_directories(dir_);
    mounted_ = Shell("mount " + options + " " + device + " " + dir_.string());
  }
  ~Mount() {
    if (mounted_) Shell("umount " + dir_.string());
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool ok() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// A read-only mount in a mount namespace of its own, held by a child process
// until the object goes: this process's mount table never shows it.
class NamespaceMount {
 public:
  NamespaceMount(const std::string& device, const fs::path& dir) {
    fs::create_directories(dir);
    int ready[2];
    if (pipe(ready) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      bool ok = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount(device.c_str(), dir.c_str(), "ext4", MS_RDONLY, "noload") == 0;
      if (ok && write(ready[1], "m", 1) == 1) pause();
      _exit(1);
    }
    close(ready[1]);
    char byte = 0;
    mounted_ = child_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~NamespaceMount() {
    if (child_ <= 0) return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  NamespaceMount(const NamespaceMount&) = delete;
  NamespaceMount& operator=(const NamespaceMount&) = delete;
  bool ok() const { return mounted_; }

 private:
  pid_t child_ = -1;
  bool mounted_ = false;
};

class SwapOn {
 public:
  explicit SwapOn(const std::string& device) : device_(device) { on_ = Shell("swapon " + device_); }
  ~SwapOn() {
    if (on_) Shell("swapoff " + device_);
  }
  SwapOn(const SwapOn&) = delete;
  SwapOn& operator=(const SwapOn&) = delete;
  bool ok() const { return on_; }

 private:
  std::string device_;
  bool on_ = false;
};

// The transfer buffer as the program has it: 65,536 bytes, 4096-aligned.
struct AlignedBuffer {
  static constexpr DWORD kSize = 65536;
  std::unique_ptr<BYTE, decltype(&std::free)> data{static_cast<BYTE*>(std::aligned_alloc(4096, kSize)), &std::free};
  BYTE* get() const { return data.get(); }
};

inline std::string Drive(int n) { return "\\\\.\\PHYSICALDRIVE" + std::to_string(n); }

inline std::unique_ptr<win32::Device> OpenDrive(win32::Machine& machine, int n) {
  return machine.Open(Drive(n), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
}

}  // namespace hosttest
