#include "system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "outfile.h"
#include "printable.h"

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

// What a file that is not a regular one is, in a user's words.
const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

}  // namespace

bool ReadUserFile(const std::string& path, const std::string& what, std::string* text, std::string* problem) {
  struct stat st {};
  // Without blocking: a FIFO without a writer would hold the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {  // a socket cannot be opened
      *problem = std::string("is ") + FileKind(st.st_mode) + ", not a " + what;
    } else {
      *problem = std::string("cannot be read: ") + std::strerror(error);
    }
    return false;
  }
  std::string content;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *problem = std::string("cannot be read: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *problem = std::string("is ") + FileKind(st.st_mode) + ", not a " + what;
    ok = false;
  }
  // The file may grow while it is read: never more than one byte past the most.
  while (ok && static_cast<std::int64_t>(content.size()) <= kUserFileMostBytes) {
    char buffer[65536];
    const std::size_t want = std::min<std::size_t>(sizeof buffer, kUserFileMostBytes + 1 - content.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *problem = std::string("cannot be read: ") + std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (ok && static_cast<std::int64_t>(content.size()) > kUserFileMostBytes) {
    *problem = "is larger than " + std::to_string(kUserFileMostBytes >> 20) + " MiB, too large for a " + what;
    ok = false;
  }
  if (ok) *text = std::move(content);
  return ok;
}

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

// Says on stderr why name is not written; the same words, for a window.
std::string NotWritten(const std::string& name, const std::string& why) {
  std::string line = OneLine(name) + ": not written: " + OneLine(why);
  std::fprintf(stderr, "spindlex: %s\n", line.c_str());
  return line;
}

}  // namespace

bool TextFile::Rewrite(const std::string& name, std::int64_t room) {
  Close();
  name_ = name;
  written_ = 0;
  held_.clear();
  failure_.clear();
  std::string problem;
  if (!file_.Create(name, &problem)) {
    failure_ = NotWritten(name, problem);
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
    failure_ = NotWritten(name, std::strerror(errno));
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
