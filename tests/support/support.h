// Small helpers every test folder shares: shell commands, temporary folders,
// whole files, images and loop devices attached to files of their own, and
// the skips of tests that need a loop device or the reference device.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Runs a shell command; its output is kept out of the test log.
inline bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The first line a command prints, "" when it fails.
inline std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char line[512];
  if (std::fgets(line, sizeof line, pipe)) out = line;
  if (pclose(pipe) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A folder of the test's own under the temporary directory
// (/tmp/PREFIX-XXXXXX), or under `base`, removed with everything in it when
// the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "spindlex-test", const std::filesystem::path& base = {}) {
    std::string pattern =
        ((base.empty() ? std::filesystem::temp_directory_path() : base) / (prefix + "-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path_ = name.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A sparse image file of `bytes` zeros (its holes take no room); its path,
// or "" when it cannot be made.
inline std::string SparseImage(const std::filesystem::path& path, std::int64_t bytes) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "";
  bool ok = ftruncate(fd, bytes) == 0;
  close(fd);
  return ok ? path.string() : "";
}

// A whole file, or "<no log>" when it cannot be read.
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<no log>";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file of `bytes` pseudo-random bytes, the same for the same seed. A test
// that shows a device was not written starts from one: a write of zeros over
// zeros would change no checksum. A fixed seed, so that no run finds a
// signature by chance.
inline bool FillRandom(const std::filesystem::path& path, std::int64_t bytes, std::uint64_t seed = 1) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> chunk(1 << 17);  // 1 MiB
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::int64_t left = bytes; out && left > 0;) {
    for (std::uint64_t& word : chunk) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size() * sizeof chunk[0]));
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  return static_cast<bool>(out.flush());
}

// FNV-1a over every byte of a file (or a device).
inline std::uint64_t Checksum(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t hash = 14695981039346656037ull;
  std::vector<char> chunk(1 << 20);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      hash = (hash ^ static_cast<unsigned char>(chunk[i])) * 1099511628211ull;
    }
  }
  return hash;
}

// The names in a folder.
inline std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A Unix socket's file at `path`, left there when its socket is closed.
inline bool MakeSocket(const std::filesystem::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool made = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return made;
}

// The writes a block device completed, from its statistics in sysfs; -1
// where they cannot be read.
inline long long WritesDone(const std::string& device) {
  std::ifstream stat("/sys/class/block/" + std::filesystem::path(device).filename().string() + "/stat");
  long long field[5] = {};
  for (long long& f : field) stat >> f;
  return stat ? field[4] : -1;
}

// Loop devices other than `except` whose backing file was deleted, with it
// ("/dev/loop7 /tmp/x.img (deleted); "): other programs' devices that a
// guard cannot tell apart from the one a test attached.
inline std::string LoopsOverDeletedFiles(const std::string& except = "") {
  std::string found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ec)) {
    std::ifstream in(entry.path() / "loop" / "backing_file");
    std::string backing;
    std::getline(in, backing);
    const std::string device = "/dev/" + entry.path().filename().string();
    if (device != except && backing.size() > 10 && backing.compare(backing.size() - 10, 10, " (deleted)") == 0) {
      found += device + " " + backing + "; ";
    }
  }
  return found;
}

// A loop device on a file (or device) of the test's own, attached for direct
// I/O and detached when it goes out of scope (also when the test fails).
// options: more losetup options ("--offset 1M", "--read-only").
class LoopDevice {
 public:
  explicit LoopDevice(const std::filesystem::path& file, bool partitions = false, const std::string& options = "")
      : path_(Capture("losetup --find --show --direct-io=on " + std::string(partitions ? "--partscan " : "") + options +
                      " " + file.string())) {}
  ~LoopDevice() { Detach(); }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  void Detach() {
    // A device still open elsewhere (a probe by udev) is detached by the
    // kernel when it is closed.
    if (!path_.empty()) Shell("losetup -d " + path_);
    path_.clear();
  }
  const std::string& path() const { return path_; }
  bool ok() const { return !path_.empty(); }
  // Whether the kernel kept direct I/O on (a backing file system without it turns it off).
  bool DirectIo() const {
    std::ifstream dio("/sys/block/" + std::filesystem::path(path_).filename().string() + "/loop/dio");
    int on = 0;
    return (dio >> on) && on == 1;
  }

 private:
  std::string path_;
};

}  // namespace testsupport

// Skips the test, saying why, when losetup could not attach the loop device
// (it needs root).
#define REQUIRE_LOOP(loop)                                                                 \
  if (!(loop).ok()) {                                                                      \
    std::printf("skipped: losetup could not attach a loop device here (it needs root)\n"); \
    GTEST_SKIP() << "losetup is not allowed here";                                         \
  }

// Skips the test, saying why, where the reference device (reference_device.h)
// cannot run.
#define REQUIRE_REFERENCE_DEVICE(device)                                            \
  if (!(device).ok()) {                                                             \
    std::printf("skipped: no reference device here: %s\n", (device).why().c_str()); \
    GTEST_SKIP() << (device).why();                                                 \
  }
