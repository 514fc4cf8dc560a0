#include "system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace win32 {
namespace {

struct Units {
  std::vector<std::pair<UnitStep, UnitStep>> steps;
  bool ended = false;
  void (*haltHook)() = nullptr;
};

Units& U() {
  static Units units;
  return units;
}

// Written by the signal handler: plain values it may touch.
struct StopSignals {
  std::atomic<int> signal{0};
  int pipe[2] = {-1, -1};
};

StopSignals stops;

void OnStopSignal(int signal) {
  const int saved = errno;
  int none = 0;
  stops.signal.compare_exchange_strong(none, signal);
  // The next one takes its default action: the user who presses Ctrl+C
  // twice means it.
  struct sigaction fallBack {};
  fallBack.sa_handler = SIG_DFL;
  sigaction(SIGINT, &fallBack, nullptr);
  sigaction(SIGTERM, &fallBack, nullptr);
  if (stops.pipe[1] >= 0 && write(stops.pipe[1], "s", 1) < 0) {
    // Full or closed: the flag is what counts.
  }
  errno = saved;
}

}  // namespace

bool RegisterUnit(UnitStep start, UnitStep end) {
  U().steps.emplace_back(start, end);
  return true;
}

void RunUnitStarts() {
  U().ended = false;
  for (auto& [start, end] : U().steps) {
    if (start) start();
  }
}

void RunUnitEnds() {
  if (U().ended) return;
  U().ended = true;
  for (auto it = U().steps.rbegin(); it != U().steps.rend(); ++it) {
    if (it->second) it->second();
  }
}

void SetHaltHook(void (*hook)()) { U().haltHook = hook; }

void Halt(int exitCode) {
  if (auto hook = std::exchange(U().haltHook, nullptr)) hook();
  RunUnitEnds();
  std::fflush(nullptr);
  if (const int signal = StopSignal()) {
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
  }
  std::_Exit(exitCode);
}

void CatchStopSignals() {
  if (stops.pipe[0] < 0 && pipe2(stops.pipe, O_CLOEXEC | O_NONBLOCK) != 0) stops.pipe[0] = stops.pipe[1] = -1;
  struct sigaction catchIt {};
  catchIt.sa_handler = OnStopSignal;
  sigemptyset(&catchIt.sa_mask);
  // Transfers and waits interrupted by the signal carry on as if it had not
  // come: only the flag stops the run, at a point where it may stop.
  catchIt.sa_flags = SA_RESTART;
  sigaction(SIGINT, &catchIt, nullptr);
  sigaction(SIGTERM, &catchIt, nullptr);
}

int StopSignal() { return stops.signal.load(); }

int StopSignalFd() { return stops.pipe[0]; }

}  // namespace win32

namespace {

void NotWritten(const std::string& name, const std::string& why) {
  std::fprintf(stderr, "spindlex: %s: not written: %s\n", name.c_str(), why.c_str());
}

}  // namespace

bool TextFile::Rewrite(const std::string& name, std::int64_t room) {
  Close();
  name_ = name;
  written_ = 0;
  held_.clear();
  std::string problem;
  if (!file_.Create(name, &problem)) {
    NotWritten(name, problem);
    return false;
  }
  // A named new file would stay behind if the process were killed: it only
  // holds the room, nameless, and the lines wait in memory.
  holding_ = !file_.Unnamed();
  if (holding_) file_.DropName();
  // The room is taken before the first line: a full disk stops the run at
  // once, and the earlier file is still there. A file system that cannot
  // set room aside gets the file without it.
  if (room > 0 && fallocate(file_.Descriptor(), FALLOC_FL_KEEP_SIZE, 0, room) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    NotWritten(name, std::strerror(errno));
    file_.Discard();
    return false;
  }
  open_ = true;
  return true;
}

void TextFile::WriteLine(const std::string& line) {
  if (!open_) throw EInOutError(name_ + ": the file is not open");
  const std::string text = line + "\r\n";
  if (holding_) {
    held_ += text;
    return;
  }
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(file_.Descriptor(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EInOutError(name_ + ": " + (n < 0 ? std::strerror(errno) : "write failed"));
    done += static_cast<std::size_t>(n);
    written_ += n;
  }
}

void TextFile::Close() {
  if (!open_) return;
  open_ = false;
  std::string problem;
  if (holding_) {
    file_.Discard();  // gives the room back for the lines
    if (!win32::WriteWholeFile(name_, held_, &problem)) NotWritten(name_, problem);
    held_.clear();
    return;
  }
  // The file's size is what was written; cutting it there frees the rest of
  // the room.
  if (ftruncate(file_.Descriptor(), written_) != 0) {
    // Nothing to do: the room goes with the file if it cannot take its name.
  }
  if (!file_.Publish(&problem)) NotWritten(name_, problem);
}
