// A reference device of known speed for the tests and the benchmarks: the
// refdevice program (refdevice/refdevice.cpp, a FUSE file system) serving
// one image file, mounted in a temporary folder for as long as the object
// lives and unmounted when it goes, also when a test fails. Should the test
// process die, the daemon is told (a parent-death signal) and its mount goes
// with it (auto_unmount). Header only, on its own: the target
// reference_device, which the tests (through test_support) and the
// benchmarks link.
//
// The profile is the truth: what each request to the image costs, and so
// what a figure measured on it must come to. Expected figures are worked out
// here with the daemon's own formulas.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace refdevice {

struct DeviceProfile {
  std::int64_t bytes = std::int64_t{64} << 20;
  double accessMs = 8;
  double outerMBps = 20;  // MB: 10^6 bytes; at the first byte
  double innerMBps = 10;  // at the last byte
  struct Slow {
    std::int64_t first = 0;  // bytes [first, end)
    std::int64_t end = 0;
    double mbps = 0;
  };
  std::vector<Slow> slow;
  std::int64_t cacheBytes = 0;  // a volatile write cache; 0: none
  double cacheMBps = 0;         // into the cache; 0: no time

  // Seconds to move the bytes [first, end) with the head already there, as
  // the daemon reckons them.
  double TransferSeconds(std::int64_t first, std::int64_t end) const {
    const double outer = outerMBps * 1e6, inner = innerMBps * 1e6;
    const double slope = (inner - outer) / static_cast<double>(bytes);
    auto speed = [&](double at) { return outer + slope * at; };
    double seconds = 0;
    for (std::int64_t at = first; at < end;) {
      const Slow* inside = nullptr;
      std::int64_t pieceEnd = end;
      for (const Slow& s : slow) {
        if (s.first <= at && at < s.end) inside = &s;
        if (s.first > at) pieceEnd = std::min(pieceEnd, s.first);
      }
      if (inside) pieceEnd = std::min(end, inside->end);
      const double n = static_cast<double>(pieceEnd - at);
      if (inside) {
        if (inside->mbps > 0) seconds += n / (inside->mbps * 1e6);
      } else if (outer > 0 && slope != 0) {
        seconds += std::log(speed(static_cast<double>(pieceEnd)) / speed(static_cast<double>(at))) / slope;
      } else if (outer > 0) {
        seconds += n / outer;
      }
      at = pieceEnd;
    }
    return seconds;
  }

  // The speed of that stretch in KiB/s, as Spindlex gives its figures.
  double KiBps(std::int64_t first, std::int64_t end) const {
    return static_cast<double>(end - first) / 1024 / TransferSeconds(first, end);
  }

  // The daemon's options for this profile.
  std::vector<std::string> Options() const {
    std::vector<std::string> o = {"--access-ms=" + Number(accessMs), "--outer-mbps=" + Number(outerMBps),
                                  "--inner-mbps=" + Number(innerMBps)};
    for (const Slow& s : slow) {
      o.push_back("--slow=" + std::to_string(s.first) + ":" + std::to_string(s.end) + ":" + Number(s.mbps));
    }
    if (cacheBytes > 0) {
      o.push_back("--cache-bytes=" + std::to_string(cacheBytes));
      o.push_back("--cache-mbps=" + Number(cacheMBps));
    }
    return o;
  }

 private:
  static std::string Number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
  }
};

// Runs a shell command, its output thrown away; true when it succeeded.
inline bool Quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Why the reference device cannot run here; empty when it can.
inline std::string ReferenceDeviceMissing(const std::string& program) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing or not usable";
  if (!Quietly("command -v fusermount3")) return "fusermount3 is not installed (Debian: fuse3)";
  if (program.empty() || access(program.c_str(), X_OK) != 0)
    return "the refdevice program was not built (libfuse3-dev)";
  return {};
}

class ReferenceDevice {
 public:
  // Mounts the device: `program` is the refdevice binary; `extra` more
  // daemon options (--log=FILE, --spin-us=US).
  ReferenceDevice(const std::string& program, const DeviceProfile& profile, const std::vector<std::string>& extra = {})
      : profile_(profile) {
    why_ = ReferenceDeviceMissing(program);
    if (!why_.empty()) return;
    // In memory where it can be: the backing file's transfers then reach no disk.
    std::string pattern =
        (std::filesystem::path(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") / "spindlex-refdevice-XXXXXX")
            .string();
    if (!mkdtemp(pattern.data())) {
      why_ = "no temporary folder";
      return;
    }
    folder_ = pattern;
    const std::filesystem::path backing = folder_ / "backing.img";
    mount_ = folder_ / "mnt";
    std::filesystem::create_directory(mount_);
    const int fd = open(backing.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ftruncate(fd, profile.bytes) == 0;  // sparse: its holes take no room
    if (fd >= 0) close(fd);
    if (!sized) {
      why_ = "no backing file could be made";
      return;
    }
    std::vector<std::string> args = {program, "--backing=" + backing.string()};
    for (const std::string& o : profile.Options()) args.push_back(o);
    for (const std::string& o : extra) args.push_back(o);
    for (const char* o : {"-f", "-s", "-o", "auto_unmount,fsname=refdevice"}) args.push_back(o);
    args.push_back(mount_.string());
    const std::string errors = (folder_ / "daemon.err").string();
    const pid_t parent = getpid();
    daemon_ = fork();
    if (daemon_ == 0) {
      // The daemon goes when this process does, and its mount with it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (err >= 0) dup2(err, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (daemon_ < 0) {
      why_ = "fork failed";
      return;
    }
    // Mounted once the image shows with its size.
    for (int tries = 0; tries < 1000; ++tries) {
      struct stat st {};
      if (stat(image().c_str(), &st) == 0 && st.st_size == profile.bytes) {
        mounted_ = true;
        return;
      }
      int status = 0;
      if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
        daemon_ = -1;
        std::ifstream text(errors);
        why_ = "refdevice ended: " + std::string(std::istreambuf_iterator<char>(text), {});
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why_ = "refdevice did not mount within 10 s";
  }

  ~ReferenceDevice() {
    Unmount();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  ReferenceDevice(const ReferenceDevice&) = delete;
  ReferenceDevice& operator=(const ReferenceDevice&) = delete;

  // Unmounts and waits for the daemon (which writes its --log then).
  void Unmount() {
    if (!mount_.empty()) Quietly("fusermount3 -u -z " + mount_.string());
    if (daemon_ > 0) {
      int status = 0;
      for (int tries = 0; tries < 500 && waitpid(daemon_, &status, WNOHANG) == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (waitpid(daemon_, &status, WNOHANG) == 0) {
        kill(daemon_, SIGKILL);
        waitpid(daemon_, &status, 0);
      }
      daemon_ = -1;
    }
    mounted_ = false;
  }

  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  const DeviceProfile& profile() const { return profile_; }
  // The image as a program opens it.
  std::string image() const { return (mount_ / "disk.img").string(); }
  // A folder of the device's own, beside the mount point, for logs.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;  // empty until made
  DeviceProfile profile_;
  std::filesystem::path mount_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace refdevice
