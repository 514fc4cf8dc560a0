// A reference device of known speed: a FUSE file system that serves one
// image file and makes every request to it cost a programmed time, the way a
// hard disk would. Figures measured on it can be held to the figures it was
// given, which no real device of a shared machine allows.
//
//   refdevice --backing=FILE [--name=disk.img] [--access-ms=8]
//             [--outer-mbps=20] [--inner-mbps=10] [--slow=FIRST:END:MBPS]...
//             [--cache-bytes=N] [--cache-mbps=0] [--spin-us=200] [--poll]
//             [--realtime] [--log=FILE] MOUNTPOINT [FUSE options]
//
// The image's bytes live in the backing file, whose size is the device's.
// The medium has a head: a request that does not start where the medium's
// previous transfer ended first pays the access time (a sequential one pays
// none). Bytes then move at a bandwidth that falls linearly from the first
// byte (outer) to the last (inner), as on a disk's zones, except in the slow
// regions [FIRST, END) (bytes), which move at their own speed. MB are 10^6
// bytes; a speed of 0 moves bytes in no time.
//
// With a write cache (--cache-bytes), a write that fits goes into it at the
// cache's speed and leaves the head where it is; only a flush (fsync,
// fdatasync) writes the cached ranges to the medium, in ascending order, at
// the medium's cost, as does a write that finds the cache full. Reads always
// come from the medium.
//
// A request is answered when its cost has passed since it arrived: the
// daemon sleeps until shortly before (--spin-us) and spins for the rest, so
// that the answer is not late by a timer's slack. It serves one request at a
// time, as a disk does. A request is taken to arrive when the daemon reads
// it: the time it takes the daemon to wake for it is the caller's loss.
// --poll has the daemon wait for requests awake instead (a processor of
// its own while mounted), so that a request that follows a pause finds it
// ready, as a drive's controller is. --realtime runs it at a real-time
// priority (root), so that other programs on a busy machine do not make its
// answers late. The kernel caches nothing of the file (direct_io), so
// every transfer of a program reaches it.
//
// --log writes one line per request when the file system is unmounted:
// kind, byte offset, bytes, arrival, cost and how late the answer went out
// (nanoseconds).
#define FUSE_USE_VERSION 35
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

struct SlowRegion {
  std::int64_t first = 0;
  std::int64_t end = 0;
  double bytesPerNs = 0;  // 0: no time
};

struct LogEntry {
  char kind;
  std::int64_t offset;
  std::int64_t bytes;
  std::int64_t arrival;
  std::int64_t cost;
  std::int64_t late;
};

struct Device {
  // What it was given.
  std::string name = "disk.img";
  int backing = -1;
  std::int64_t size = 0;
  std::int64_t accessNs = 8'000'000;
  double outerBytesPerNs = 0.02;  // 20 MB/s
  double innerBytesPerNs = 0.01;  // 10 MB/s
  std::vector<SlowRegion> slow;
  std::int64_t cacheBytes = 0;
  double cacheBytesPerNs = 0;
  std::int64_t spinNs = 200'000;
  std::string logPath;

  // The medium now.
  std::int64_t head = 0;                       // where the last medium transfer ended
  std::map<std::int64_t, std::int64_t> dirty;  // cached writes: first byte -> end, disjoint
  std::int64_t dirtyBytes = 0;
  std::vector<LogEntry> log;
};

Device g;

std::int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Waits until the monotonic clock reads `deadline`: a sleep to shortly
// before it, then a spin.
void WaitUntil(std::int64_t deadline) {
  const std::int64_t wake = deadline - g.spinNs;
  if (wake > Now()) {
    timespec t{static_cast<time_t>(wake / 1'000'000'000), static_cast<long>(wake % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
  }
  while (Now() < deadline) {
  }
}

double BandwidthAt(double position) {
  if (g.size <= 0) return g.outerBytesPerNs;
  return g.outerBytesPerNs + (g.innerBytesPerNs - g.outerBytesPerNs) * position / static_cast<double>(g.size);
}

// Nanoseconds to move the bytes [first, end) under the head: the slow
// regions at their speed, the rest by the profile, each byte at the speed of
// its own position (for a linear profile, the log of the speeds' ratio over
// the slope).
double TransferNs(std::int64_t first, std::int64_t end) {
  const double slope = g.size > 0 ? (g.innerBytesPerNs - g.outerBytesPerNs) / static_cast<double>(g.size) : 0;
  double ns = 0;
  std::int64_t at = first;
  while (at < end) {
    const SlowRegion* inside = nullptr;
    std::int64_t pieceEnd = end;
    for (const SlowRegion& r : g.slow) {
      if (r.first <= at && at < r.end) inside = &r;
      if (r.first > at) pieceEnd = std::min(pieceEnd, r.first);
    }
    if (inside) pieceEnd = std::min(end, inside->end);
    const double bytes = static_cast<double>(pieceEnd - at);
    if (inside) {
      if (inside->bytesPerNs > 0) ns += bytes / inside->bytesPerNs;
    } else if (g.outerBytesPerNs > 0 && slope != 0) {
      ns += std::log(BandwidthAt(static_cast<double>(pieceEnd)) / BandwidthAt(static_cast<double>(at))) / slope;
    } else if (g.outerBytesPerNs > 0) {
      ns += bytes / g.outerBytesPerNs;
    }
    at = pieceEnd;
  }
  return ns;
}

// What a transfer of the medium costs, and the head after it.
std::int64_t MediumNs(std::int64_t first, std::int64_t end) {
  std::int64_t ns = first != g.head ? g.accessNs : 0;
  ns += static_cast<std::int64_t>(TransferNs(first, end) + 0.5);
  g.head = end;
  return ns;
}

// Writes every cached range to the medium, in ascending order.
std::int64_t Drain() {
  std::int64_t ns = 0;
  for (const auto& [first, end] : g.dirty) ns += MediumNs(first, end);
  g.dirty.clear();
  g.dirtyBytes = 0;
  return ns;
}

void Cache(std::int64_t first, std::int64_t end) {
  auto it = g.dirty.upper_bound(first);
  if (it != g.dirty.begin() && std::prev(it)->second >= first) --it;
  while (it != g.dirty.end() && it->first <= end) {
    first = std::min(first, it->first);
    end = std::max(end, it->second);
    g.dirtyBytes -= it->second - it->first;
    it = g.dirty.erase(it);
  }
  g.dirty[first] = end;
  g.dirtyBytes += end - first;
}

void Answer(char kind, std::int64_t offset, std::int64_t bytes, std::int64_t arrival, std::int64_t cost) {
  const std::int64_t deadline = arrival + cost;
  WaitUntil(deadline);
  if (!g.logPath.empty()) g.log.push_back({kind, offset, bytes, arrival, cost, Now() - deadline});
}

bool IsImage(const char* path) { return path[0] == '/' && g.name == path + 1; }

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (!IsImage(path)) return -ENOENT;
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = g.size;
  st->st_blksize = 4096;
  st->st_blocks = g.size / 512;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buffer, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buffer, g.name.c_str(), nullptr, 0, FUSE_FILL_DIR_PLUS);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (!IsImage(path)) return -ENOENT;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

int Read(const char*, char* buffer, size_t n, off_t offset, fuse_file_info*) {
  const std::int64_t arrival = Now();
  if (offset >= g.size) return 0;
  const std::int64_t end = std::min<std::int64_t>(g.size, offset + static_cast<std::int64_t>(n));
  const std::int64_t cost = MediumNs(offset, end);
  ssize_t got = pread(g.backing, buffer, static_cast<size_t>(end - offset), offset);
  if (got < 0) return -errno;
  Answer('r', offset, end - offset, arrival, cost);
  return static_cast<int>(got);
}

int Write(const char*, const char* buffer, size_t n, off_t offset, fuse_file_info*) {
  const std::int64_t arrival = Now();
  if (offset >= g.size) return -ENOSPC;
  const std::int64_t end = std::min<std::int64_t>(g.size, offset + static_cast<std::int64_t>(n));
  std::int64_t cost = 0;
  if (g.cacheBytes > 0 && end - offset <= g.cacheBytes) {
    if (g.dirtyBytes + (end - offset) > g.cacheBytes) cost += Drain();
    Cache(offset, end);
    if (g.cacheBytesPerNs > 0) cost += static_cast<std::int64_t>(static_cast<double>(end - offset) / g.cacheBytesPerNs);
  } else {
    cost = MediumNs(offset, end);
  }
  ssize_t put = pwrite(g.backing, buffer, static_cast<size_t>(end - offset), offset);
  if (put < 0) return -errno;
  Answer('w', offset, end - offset, arrival, cost);
  return static_cast<int>(put);
}

int Fsync(const char*, int, fuse_file_info*) {
  const std::int64_t arrival = Now();
  const std::int64_t bytes = g.dirtyBytes;
  const std::int64_t cost = Drain();
  Answer('f', 0, bytes, arrival, cost);
  return 0;
}

// A close is no flush of the medium's cache.
int Flush(const char*, fuse_file_info*) { return 0; }

int Truncate(const char*, off_t, fuse_file_info*) { return -EPERM; }

void* Init(fuse_conn_info*, fuse_config* config) {
  config->direct_io = 1;
  config->kernel_cache = 0;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->use_ino = 0;
  return nullptr;
}

void Destroy(void*) {
  if (g.logPath.empty()) return;
  std::FILE* out = std::fopen(g.logPath.c_str(), "w");
  if (!out) return;
  for (const LogEntry& e : g.log) {
    std::fprintf(out, "%c %lld %lld %lld %lld %lld\n", e.kind, static_cast<long long>(e.offset),
                 static_cast<long long>(e.bytes), static_cast<long long>(e.arrival), static_cast<long long>(e.cost),
                 static_cast<long long>(e.late));
  }
  std::fclose(out);
}

// Reads requests without sleeping between them; false when the device
// failed.
bool PollLoop(fuse_session* session) {
  const int fd = fuse_session_fd(session);
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return false;
  fuse_buf buf{};
  bool ok = true;
  while (!fuse_session_exited(session)) {
    const int got = fuse_session_receive_buf(session, &buf);
    if (got == -EAGAIN || got == -EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    fuse_session_process_buf(session, &buf);
  }
  std::free(buf.mem);
  return ok;
}

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "refdevice: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: refdevice --backing=FILE [--name=NAME] [--access-ms=MS] [--outer-mbps=MBPS] "
               "[--inner-mbps=MBPS] [--slow=FIRST:END:MBPS]... [--cache-bytes=N] [--cache-mbps=MBPS] "
               "[--spin-us=US] [--poll] [--realtime] [--log=FILE] MOUNTPOINT [FUSE options]\n");
  std::exit(2);
}

double Number(const std::string& option, const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || value < 0) Usage(option + " wants a number of 0 or more, not \"" + text + "\"");
  return value;
}

double MBpsToBytesPerNs(double mbps) { return mbps * 1e6 / 1e9; }

SlowRegion SlowOption(const std::string& text) {
  SlowRegion r;
  std::size_t a = text.find(':');
  std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos) Usage("--slow wants FIRST:END:MBPS, not \"" + text + "\"");
  r.first = static_cast<std::int64_t>(Number("--slow", text.substr(0, a)));
  r.end = static_cast<std::int64_t>(Number("--slow", text.substr(a + 1, b - a - 1)));
  r.bytesPerNs = MBpsToBytesPerNs(Number("--slow", text.substr(b + 1)));
  if (r.end <= r.first) Usage("--slow: END must lie after FIRST in \"" + text + "\"");
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> fuseArgs{argv[0]};
  std::string backing;
  bool realtime = false;
  bool poll = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::size_t eq = arg.find('=');
    std::string key = arg.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    if (key == "--backing") {
      backing = value;
    } else if (key == "--name") {
      if (value.empty() || value.find('/') != std::string::npos) Usage("--name wants a file name");
      g.name = value;
    } else if (key == "--access-ms") {
      g.accessNs = static_cast<std::int64_t>(Number(key, value) * 1e6);
    } else if (key == "--outer-mbps") {
      g.outerBytesPerNs = MBpsToBytesPerNs(Number(key, value));
    } else if (key == "--inner-mbps") {
      g.innerBytesPerNs = MBpsToBytesPerNs(Number(key, value));
    } else if (key == "--slow") {
      g.slow.push_back(SlowOption(value));
    } else if (key == "--cache-bytes") {
      g.cacheBytes = static_cast<std::int64_t>(Number(key, value));
    } else if (key == "--cache-mbps") {
      g.cacheBytesPerNs = MBpsToBytesPerNs(Number(key, value));
    } else if (key == "--spin-us") {
      g.spinNs = static_cast<std::int64_t>(Number(key, value) * 1e3);
    } else if (key == "--poll") {
      poll = true;
    } else if (key == "--realtime") {
      realtime = true;
    } else if (key == "--log") {
      g.logPath = value;
    } else if (arg.rfind("--", 0) == 0 && arg != "--") {
      Usage("unknown option " + arg);
    } else {
      fuseArgs.push_back(argv[i]);
    }
  }
  if (backing.empty()) Usage("--backing is missing");
  if ((g.outerBytesPerNs == 0) != (g.innerBytesPerNs == 0)) Usage("the outer and inner speeds are both 0 or neither");
  g.backing = open(backing.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (g.backing < 0 || fstat(g.backing, &st) != 0) Usage("cannot open " + backing + ": " + std::strerror(errno));
  g.size = st.st_size;
  // The answer's time is ours, not the timer's.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  if (realtime) {
    sched_param param{};
    param.sched_priority = 20;
    if (sched_setscheduler(0, SCHED_FIFO, &param) != 0 || mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
      std::fprintf(stderr, "refdevice: no real-time priority: %s\n", std::strerror(errno));
    }
  }

  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.fsync = Fsync;
  ops.flush = Flush;
  ops.truncate = Truncate;
  ops.init = Init;
  ops.destroy = Destroy;
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(fuseArgs.size()), fuseArgs.data());
  fuse_cmdline_opts options{};
  if (fuse_parse_cmdline(&args, &options) != 0 || !options.mountpoint) Usage("no mount point");
  fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
  if (!fs) return 1;
  int status = 1;
  if (fuse_mount(fs, options.mountpoint) == 0) {
    fuse_session* session = fuse_get_session(fs);
    if (fuse_set_signal_handlers(session) == 0) {
      status = (poll ? PollLoop(session) : fuse_loop(fs) == 0) ? 0 : 1;
      fuse_remove_signal_handlers(session);
    }
    fuse_unmount(fs);
  }
  fuse_destroy(fs);
  std::free(options.mountpoint);
  fuse_opt_free_args(&args);
  return status;
}
