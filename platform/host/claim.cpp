// Claims on devices: write leases on image files, fanotify watches on the
// files loop devices read, exclusive descriptors of devices under loop
// devices. A lease breaks in a signal handler and a watch in a thread of
// its own, so the state each claim shares with them is atomic: a write of
// the main thread and a break never pass each other (each side sets its
// own flag, then reads the other's).
#include "claim.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace host {

namespace {

// Every device the program may list, and the floppy drives.
constexpr int kSlots = 80;

enum Cause : std::uint32_t { kLeaseBroken = 1, kOpened = 2 };

struct Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> broken{false};
  std::atomic<bool> writing{false};
  std::atomic<int> leaseFd{-1};              // the image's descriptor while its lease is held
  std::atomic<std::uint64_t> cause{0};       // Cause << 32 | the process that broke it
  std::atomic<std::uint32_t> generation{0};  // a watch's events count only for the claim they were made for
  char opener[32] = {};                      // that process's name, written by the watcher before cause
  std::vector<int> held;                     // exclusive descriptors (main thread only)
};

Slot g_slots[kSlots];

// Gives the lease up; whoever gets its descriptor first does it, once.
// Safe in a signal handler.
void ReleaseLease(Slot& slot) {
  int fd = slot.leaseFd.exchange(-1);
  if (fd >= 0) fcntl(fd, F_SETLEASE, F_UNLCK);
}

// A lease is being broken: find which (the kernel says only that one is),
// mark it broken, and give it up unless a write is under way, in which
// case the writer gives it up when its write returns.
struct sigaction g_previousSigio {};

void OnLeaseBreak(int signal, siginfo_t* info, void* context) {
  int saved = errno;
  for (Slot& slot : g_slots) {
    int fd = slot.leaseFd.load();
    if (fd < 0 || fcntl(fd, F_GETLEASE) == F_WRLCK) continue;
    slot.cause.store(std::uint64_t{kLeaseBroken} << 32);
    slot.broken.store(true);
    if (!slot.writing.load()) ReleaseLease(slot);
  }
  errno = saved;
  // Another part of the process may use SIGIO for itself.
  if (g_previousSigio.sa_flags & SA_SIGINFO) {
    if (g_previousSigio.sa_sigaction) g_previousSigio.sa_sigaction(signal, info, context);
  } else if (g_previousSigio.sa_handler != SIG_DFL && g_previousSigio.sa_handler != SIG_IGN) {
    g_previousSigio.sa_handler(signal);
  }
}

bool InstallLeaseHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnLeaseBreak;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGIO, &action, &g_previousSigio) == 0;
  }();
  return installed;
}

std::string ProcessName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The fanotify groups, one a watched file, and the thread that answers them.
struct Watch {
  int group = -1;
  int slot = -1;
  std::uint32_t generation = 0;
  bool permission = false;  // opens wait for our answer
  bool released = false;    // the thread closes the group
};

struct Watcher {
  std::mutex mutex;
  std::vector<Watch> watches;
  int wake[2] = {-1, -1};
  bool started = false;
};

Watcher& W() {
  static Watcher* watcher = new Watcher;  // lives until the process ends, as its thread
  return *watcher;
}

void Break(Slot& slot, const Watch& watch, pid_t pid) {
  if (slot.generation.load() != watch.generation) return;
  if (slot.cause.load() == 0) {
    std::snprintf(slot.opener, sizeof slot.opener, "%s", ProcessName(pid).c_str());
  }
  slot.cause.store(std::uint64_t{kOpened} << 32 | static_cast<std::uint32_t>(pid));
  slot.broken.store(true);
}

void Answer(const Watch& watch) {
  alignas(fanotify_event_metadata) char buffer[4096];
  const pid_t self = getpid();
  for (;;) {
    ssize_t n = read(watch.group, buffer, sizeof buffer);
    if (n <= 0) return;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
      Slot& slot = g_slots[watch.slot];
      if (event->pid != self) {
        Break(slot, watch, event->pid);
        // The opener goes on only once no write of ours is under way; the
        // next write sees the claim broken.
        while (watch.permission && slot.writing.load()) usleep(50);
      }
      if (watch.permission) {
        fanotify_response response{};
        response.fd = event->fd;
        response.response = FAN_ALLOW;
        if (write(watch.group, &response, sizeof response) != sizeof response) {
          // The group is going away; its waiting opens are let through.
        }
      }
      if (event->fd >= 0) close(event->fd);
    }
  }
}

void WatchLoop() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  Watcher& w = W();
  std::vector<Watch> current;
  std::vector<pollfd> polled;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      for (auto it = w.watches.begin(); it != w.watches.end();) {
        if (it->released) {
          close(it->group);  // opens waiting on it are let through
          it = w.watches.erase(it);
        } else {
          ++it;
        }
      }
      current = w.watches;
    }
    polled.assign(1, pollfd{w.wake[0], POLLIN, 0});
    for (const Watch& watch : current) polled.push_back(pollfd{watch.group, POLLIN, 0});
    if (poll(polled.data(), polled.size(), -1) < 0) continue;
    if (polled[0].revents) {
      char drain[64];
      while (read(w.wake[0], drain, sizeof drain) > 0) {
      }
    }
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (polled[i + 1].revents) Answer(current[i]);
    }
  }
}

void Wake() {
  if (write(W().wake[1], "w", 1) < 0) {
    // The pipe is full: the thread wakes anyway.
  }
}

bool StartWatcher() {
  Watcher& w = W();
  if (w.started) return true;
  if (pipe2(w.wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  std::thread(WatchLoop).detach();
  w.started = true;
  return true;
}

// A group that makes every open wait for our answer (root), or one that
// tells of opens after they happened (any user, since Linux 5.13).
int NewGroup(bool* permission) {
  int group = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
  *permission = group >= 0;
  if (group < 0) group = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_FID | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
  return group;
}

bool ParseHexDev(const std::string& text, dev_t* dev) {
  unsigned major = 0, minor = 0;
  if (std::sscanf(text.c_str(), "%x:%x", &major, &minor) != 2) return false;
  *dev = makedev(major, minor);
  return true;
}

bool AllDigits(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// Whether the process has the file open: its descriptors' inode numbers
// (fdinfo, which touches no file system) and, for those that match, the
// file itself.
bool HasOpen(const std::string& proc, dev_t dev, ino_t ino) {
  DIR* dir = opendir((proc + "/fdinfo").c_str());
  if (!dir) return false;  // gone, or not ours to look at
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (!AllDigits(entry->d_name)) continue;
    std::ifstream info(proc + "/fdinfo/" + entry->d_name);
    std::string line;
    bool candidate = true;  // without an ino line, look at the file
    while (std::getline(info, line)) {
      if (line.rfind("ino:", 0) == 0) candidate = std::strtoull(line.c_str() + 4, nullptr, 10) == ino;
    }
    struct stat st {};
    if (candidate && stat((proc + "/fd/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == dev && st.st_ino == ino) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Whether the process maps the file: "start-end perms offset MAJ:MIN inode path".
bool HasMapped(const std::string& proc, dev_t dev, ino_t ino) {
  std::ifstream maps(proc + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device;
    unsigned long long inode = 0;
    dev_t mapped = 0;
    if (fields >> range >> perms >> offset >> device >> inode && inode == ino && ParseHexDev(device, &mapped) &&
        mapped == dev) {
      return true;
    }
  }
  return false;
}

// Another process that has the file open or mapped now; 0 when none was
// seen. Processes this user may not look into are passed over.
pid_t FindOpener(dev_t dev, ino_t ino) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  const pid_t self = getpid();
  pid_t opener = 0;
  while (dirent* entry = readdir(proc)) {
    if (!AllDigits(entry->d_name)) continue;
    pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid == self) continue;
    std::string path = std::string("/proc/") + entry->d_name;
    if (HasOpen(path, dev, ino) || HasMapped(path, dev, ino)) {
      opener = pid;
      break;
    }
  }
  closedir(proc);
  return opener;
}

std::string Named(pid_t pid) {
  std::string name = ProcessName(pid);
  return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

bool OpenClaim(Claim* claim) {
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!g_slots[i].used.compare_exchange_strong(expected, true)) continue;
    Slot& slot = g_slots[i];
    slot.broken.store(false);
    slot.writing.store(false);
    slot.cause.store(0);
    slot.opener[0] = '\0';
    slot.generation.fetch_add(1);
    claim->slot = i;
    return true;
  }
  return false;
}

bool LeaseImage(Claim& claim, int fd, ClaimRefusal* refusal) {
  if (claim.slot < 0 || !InstallLeaseHandler()) {
    refusal->why = "no lease can be taken on it here";
    return false;
  }
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    if (errno == EAGAIN || errno == EBUSY) {
      refusal->busy = true;
      refusal->why = "another program or a loop device has it open";
    } else if (errno == EACCES) {
      refusal->why = "only its owner or root can hold it against other programs";
    } else {
      refusal->why =
          std::string("its file system cannot hold it against other programs (") + std::strerror(errno) + ")";
    }
    return false;
  }
  g_slots[claim.slot].leaseFd.store(fd);
  return true;
}

bool WatchFile(Claim& claim, const std::string& path, dev_t dev, ino_t ino, ClaimRefusal* refusal) {
  if (claim.slot < 0) {
    refusal->why = "too many devices are held";
    return false;
  }
  // The path is looked up once; the mark is made on what it led to, after
  // making sure that this is still the file.
  int file = open(path.c_str(), O_PATH | O_CLOEXEC);
  struct stat st {};
  if (file < 0 || fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev || st.st_ino != ino) {
    if (file >= 0) close(file);
    refusal->why = "its backing file cannot be reached by this user";
    return false;
  }
  bool permission = false;
  int group = NewGroup(&permission);
  // Marked through the descriptor's name in /proc: fanotify takes no O_PATH
  // descriptor itself.
  const std::string self = "/proc/self/fd/" + std::to_string(file);
  if (group < 0 ||
      fanotify_mark(group, FAN_MARK_ADD, permission ? FAN_OPEN_PERM : FAN_OPEN, AT_FDCWD, self.c_str()) != 0) {
    refusal->why = std::string("its backing file cannot be watched (") + std::strerror(errno) + ")";
    if (group >= 0) close(group);
    close(file);
    return false;
  }
  close(file);
  // What opened the file before the watch began is found now; what opens
  // it later, the watch sees.
  if (pid_t opener = FindOpener(dev, ino)) {
    close(group);
    refusal->busy = true;
    refusal->why = Named(opener) + " has its backing file open";
    return false;
  }
  Watcher& w = W();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (!StartWatcher()) {
    close(group);
    refusal->why = "its backing file cannot be watched (no thread)";
    return false;
  }
  Watch watch;
  watch.group = group;
  watch.slot = claim.slot;
  watch.generation = g_slots[claim.slot].generation.load();
  watch.permission = permission;
  w.watches.push_back(watch);
  Wake();
  return true;
}

void HoldDescriptor(Claim& claim, int fd) {
  if (claim.slot < 0) {
    close(fd);
    return;
  }
  g_slots[claim.slot].held.push_back(fd);
}

bool BeginClaimedWrite(const Claim& claim) {
  if (claim.slot < 0) return true;
  Slot& slot = g_slots[claim.slot];
  slot.writing.store(true);
  if (!slot.broken.load()) return true;
  slot.writing.store(false);
  ReleaseLease(slot);
  return false;
}

void EndClaimedWrite(const Claim& claim) {
  if (claim.slot < 0) return;
  Slot& slot = g_slots[claim.slot];
  slot.writing.store(false);
  if (slot.broken.load()) ReleaseLease(slot);
}

bool ClaimBroken(const Claim& claim, std::string* why) {
  if (claim.slot < 0) return false;
  Slot& slot = g_slots[claim.slot];
  if (!slot.broken.load()) return false;
  ReleaseLease(slot);
  std::uint64_t cause = slot.cause.load();
  auto pid = static_cast<pid_t>(cause & 0xFFFFFFFF);
  switch (cause >> 32) {
    case kLeaseBroken:
      *why = "another program opened it while Spindlex held it";
      break;
    case kOpened:
      *why = "process " + std::to_string(pid) + (slot.opener[0] ? std::string(" (") + slot.opener + ")" : "") +
             " opened its backing file while Spindlex held it";
      break;
    default:
      *why = "it is no longer held against other programs";
  }
  return true;
}

void ReleaseClaim(Claim* claim) {
  if (claim->slot < 0) return;
  Slot& slot = g_slots[claim->slot];
  ReleaseLease(slot);
  {
    Watcher& w = W();
    std::lock_guard<std::mutex> lock(w.mutex);
    bool any = false;
    for (Watch& watch : w.watches) {
      if (watch.slot == claim->slot && !watch.released) {
        watch.released = true;
        any = true;
      }
    }
    if (any) Wake();
  }
  for (int fd : slot.held) close(fd);
  slot.held.clear();
  slot.used.store(false);
  claim->slot = -1;
}

}  // namespace host
