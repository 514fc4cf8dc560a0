// The host Machine: which devices the program sees under which names, the
// device map in the registry, the clock and the threads.
#include <linux/fs.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "guard.h"
#include "host.h"
#include "host_device.h"
#include "inspect.h"
#include "printable.h"
#include "sysfs_facts.h"
#include "udisks.h"

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPhysicalDrives = 64;  // the program tries PHYSICALDRIVE0 to 63
constexpr std::size_t kMaxIdentifier = 199;     // the program reads the name into 200 bytes
constexpr const char* kBuffered = " (buffered)";
constexpr const char* kPhysicalDrive = "\\\\.\\PHYSICALDRIVE";
constexpr const char* kDeviceMapPrefix = "Hardware\\DEVICEMAP\\Scsi\\Scsi Port ";

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string DeviceMapKey(std::size_t port) {
  return kDeviceMapPrefix + std::to_string(port) + "\\Scsi Bus 0\\Target Id 0\\Logical Unit Id 0";
}

// "\\.\PHYSICALDRIVEn" to n; -1 for any other name.
int PhysicalDriveNumber(const std::string& upperName) {
  std::string prefix = kPhysicalDrive;
  if (upperName.rfind(prefix, 0) != 0) return -1;
  std::string digits = upperName.substr(prefix.size());
  if (digits.empty() || digits.size() > 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::stoi(digits);
}

// "\\.\X:" to X; 0 for any other name.
char DriveLetter(const std::string& upperName) {
  if (upperName.size() != 6 || upperName.rfind("\\\\.\\", 0) != 0 || upperName[5] != ':') return 0;
  char letter = upperName[4];
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

// The sector sizes the program tests (its Run Test check says the same).
bool TestableSectorSize(int bytes) {
  return bytes > 0 && bytes % 512 == 0 && (bytes <= 2048 || (bytes <= 16384 && 32768 % bytes == 0));
}
constexpr const char* kTestableSectorSizes = "512, 1024, 1536, 2048, 4096, 8192 or 16384";

struct Exposed {
  std::string path;
  std::string identifier;
};

std::vector<std::string> OpticalDrives() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/block", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("sr", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  for (std::string& name : names) name = "/dev/" + name;
  return names;
}

class HostMachine : public win32::Machine {
 public:
  explicit HostMachine(std::vector<std::string> paths) : optical_(OpticalDrives()) {
    for (std::string& path : paths) {
      // A file may be named with any byte but '/' and NUL, a device's model
      // with anything its firmware says: the name the program shows, writes
      // into its log and transcript, is one printable line, whole within
      // what the program reads of it, with room for the word on buffering.
      std::string identifier = Identify(path, kMaxIdentifier - std::strlen(kBuffered));
      drives_.push_back({std::move(path), std::move(identifier)});
    }
  }
  ~HostMachine() override { CloseUdisks(udisks_); }
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  DWORD PlatformId() override { return VER_PLATFORM_WIN32_NT; }

  std::unique_ptr<win32::Device> Open(const std::string& name, DWORD access, DWORD, DWORD) override {
    openFailure_.clear();
    std::string upper = Upper(name);
    bool write = (access & GENERIC_WRITE) != 0;
    int n = PhysicalDriveNumber(upper);
    if (n >= 0) {
      if (static_cast<std::size_t>(n) >= drives_.size()) return nullptr;
      return OpenPath(drives_[n].path, write, false, Listed::Always, n, &drives_[n].identifier);
    }
    char letter = DriveLetter(upper);
    if (letter == 'A' || letter == 'B') {
      return OpenPath(letter == 'A' ? "/dev/fd0" : "/dev/fd1", write, true, Listed::IfPermitted, -1, nullptr);
    }
    if (letter >= 'D' && static_cast<std::size_t>(letter - 'D') < optical_.size()) {
      return OpenPath(optical_[letter - 'D'], write, true, Listed::Never, -1, nullptr);
    }
    return nullptr;
  }

  UINT DriveType(const std::string& root) override {
    if (root.size() < 2 || root[1] != ':') return DRIVE_NO_ROOT_DIR;
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
    if (letter >= 'D' && letter <= 'Z' && static_cast<std::size_t>(letter - 'D') < optical_.size()) return DRIVE_CDROM;
    return DRIVE_NO_ROOT_DIR;
  }

  bool DiskFreeSpace(const std::string&, win32::VolumeSpace*) override { return false; }

  HostIdentity Host() override { return DescribeHost(); }
  std::string OpenFailureNotes() const override { return openFailure_; }

  // The device map key of every exposed drive and the keys above it.
  bool RegistryKeyExists(HKEY root, const std::string& path) override {
    if (root != HKEY_LOCAL_MACHINE) return false;
    std::string upper = Upper(path);
    for (std::size_t port = 0; port < drives_.size(); ++port) {
      std::string key = Upper(DeviceMapKey(port));
      if (key == upper || upper.empty() || (key.rfind(upper, 0) == 0 && key[upper.size()] == '\\')) return true;
    }
    return false;
  }

  bool RegistryValue(HKEY root, const std::string& path, const std::string& name, std::string* value) override {
    if (root != HKEY_LOCAL_MACHINE || Upper(name) != "IDENTIFIER") return false;
    std::string upper = Upper(path);
    for (std::size_t port = 0; port < drives_.size(); ++port) {
      if (Upper(DeviceMapKey(port)) == upper) {
        *value = drives_[port].identifier.substr(0, kMaxIdentifier);
        return true;
      }
    }
    return false;
  }

  std::int64_t CounterFrequency() override { return 1'000'000'000; }

  std::int64_t Counter() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  void Sleep(DWORD milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

  // The counting thread must compete with the transfers for one processor,
  // so its creator stays on the processor it runs on now...
  void ThreadStarted() override {
    std::lock_guard<std::mutex> lock(pinning_);
    if (threads_++ > 0) return;
    creator_ = pthread_self();
    creatorKept_ = pthread_getaffinity_np(creator_, sizeof creatorSet_, &creatorSet_) == 0;
    int cpu = sched_getcpu();
    if (cpu >= 0 && PinTo(creator_, cpu)) pinnedCpu_.store(cpu);
  }

  // ...and the counting thread goes to that same processor...
  void LowerThreadToIdle() override {
    win32::Machine::LowerThreadToIdle();
    int cpu = pinnedCpu_.load();
    if (cpu >= 0) PinTo(pthread_self(), cpu);
  }

  // ...until it ends: the creator may go anywhere again, so that the next
  // run's sweeps run as the first one's did.
  void ThreadEnded() override {
    std::lock_guard<std::mutex> lock(pinning_);
    if (--threads_ > 0) return;
    pinnedCpu_.store(-1);
    if (creatorKept_) pthread_setaffinity_np(creator_, sizeof creatorSet_, &creatorSet_);
  }

 private:
  static bool PinTo(pthread_t thread, int cpu) {
    if (cpu >= CPU_SETSIZE) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
  }

  // Whether the program lists a device that opens: the exposed drives; the
  // floppy drives, whose nodes may stand for no drive at all; not the
  // optical drives, which it opens only to leave them out.
  enum class Listed { Always, IfPermitted, Never };

  // mayBeEmpty: floppy and optical drives, which open without a medium. An
  // image file on a file system without direct I/O opens buffered and its
  // name says so. A device the program would list that cannot be opened is
  // named on stderr with the reason; udisks2 is asked for those this user
  // may not open.
  std::unique_ptr<win32::Device> OpenPath(const std::string& path, bool write, bool mayBeEmpty, Listed listed, int port,
                                          std::string* identifier) {
    OpenedDevice opened;
    if (!OpenDevice(path, write, mayBeEmpty, listed == Listed::Never ? nullptr : &udisks_, &opened)) {
      if (listed == Listed::Always || (listed == Listed::IfPermitted && opened.failedForPermission)) {
        // The program asks for the same words (GetOpenFailureNotes) to show them.
        openFailure_ = OneLine(path) + ": cannot be opened: " + OneLine(opened.failure);
        std::fprintf(stderr, "spindlex: %s\n", openFailure_.c_str());
      }
      return nullptr;
    }
    // The program refuses such a drive; its window says why as well.
    int sectorSize = 0;
    if (opened.imageSize < 0 && ioctl(opened.fd, BLKSSZGET, &sectorSize) == 0 && !TestableSectorSize(sectorSize)) {
      std::fprintf(stderr, "spindlex: %s: %d-byte sectors; Spindlex tests drives of %s bytes per sector\n",
                   OneLine(path).c_str(), sectorSize, kTestableSectorSizes);
    }
    if (opened.buffered && identifier && identifier->find(kBuffered) == std::string::npos) *identifier += kBuffered;
    return std::make_unique<HostDevice>(std::move(opened), port, path);
  }

  std::vector<Exposed> drives_;
  std::vector<std::string> optical_;
  std::string openFailure_;  // why the latest Open failed, where it was said
  std::atomic<int> pinnedCpu_{-1};
  std::mutex pinning_;  // the creator's processors while threads it started run
  int threads_ = 0;
  pthread_t creator_{};
  cpu_set_t creatorSet_{};
  bool creatorKept_ = false;
  Udisks udisks_;
};

// Why a listed entry cannot be used; empty when it can.
std::string CheckEntry(const std::string& path) {
  if (path.empty()) return "empty entry";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) return "not a block device or regular file";
  return {};
}

}  // namespace

std::vector<std::string> ListWholeDisks(const std::string& sysBlockDir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sysBlockDir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("sr", 0) == 0 || name.rfind("fd", 0) == 0) continue;
    std::ifstream sizeFile(entry.path() / "size");
    long long sectors = 0;
    if (!(sizeFile >> sectors) || sectors <= 0) continue;
    if (name.rfind("loop", 0) == 0) {
      std::ifstream backing(entry.path() / "loop" / "backing_file");
      std::string file;
      if (!std::getline(backing, file) || file.empty()) continue;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  for (std::string& name : names) name = "/dev/" + name;
  return names;
}

}  // namespace host

HostLoadResult MakeHostMachine(const char* devicesEnv) {
  HostLoadResult result;
  std::vector<std::string> paths;
  if (!devicesEnv) {
    paths = host::ListWholeDisks();
    if (paths.size() > host::kMaxPhysicalDrives) paths.resize(host::kMaxPhysicalDrives);
  } else {
    std::string list = devicesEnv;
    std::size_t start = 0;
    for (;;) {
      std::size_t colon = list.find(':', start);
      std::string path = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      std::string problem = host::CheckEntry(path);
      if (!problem.empty()) {
        result.error = "SPINDLEX_DEVICES entry " + std::to_string(paths.size() + 1) + " \"" + path + "\": " + problem;
        return result;
      }
      paths.push_back(path);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (paths.size() > host::kMaxPhysicalDrives) {
      result.error = "SPINDLEX_DEVICES: " + std::to_string(paths.size()) + " entries, at most " +
                     std::to_string(host::kMaxPhysicalDrives) + " devices can be exposed";
      return result;
    }
  }
  result.machine = std::make_unique<host::HostMachine>(std::move(paths));
  return result;
}
