#include "program.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// In the child: everything but the output, then the program.
[[noreturn]] void Start(const Launch& launch, const fs::path& work, bool terminal) {
  if (launch.user &&
      (setgroups(0, nullptr) != 0 || setgid(launch.user->second) != 0 || setuid(launch.user->first) != 0)) {
    _exit(126);
  }
  if (chdir(work.c_str()) != 0) _exit(127);
  setenv("SPINDLEX_SCRIPT", (launch.folder / "script").c_str(), 1);
  // No run of a test is kept in the history of the user who runs the tests,
  // unless the test names a history of its own.
  setenv("SPINDLEX_HISTORY", "off", 1);
  for (const auto& [name, value] : launch.env) {
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  if ((!terminal && !freopen((launch.folder / "transcript").c_str(), "w", stdout)) ||
      !freopen((launch.folder / "errors").c_str(), "w", stderr)) {
    _exit(127);
  }
  if (launch.beforeStart) launch.beforeStart();
  execl(launch.program.c_str(), "spindlex", static_cast<char*>(nullptr));
  _exit(127);
}

// Reads the pseudo-terminal until the program closes its side; the lines
// go to the transcript and the watch.
void ReadTerminal(const Launch& launch, int terminal, pid_t child, Outcome* outcome) {
  const time_t giveUp = time(nullptr) + launch.timeoutSeconds;
  std::string pending;
  for (;;) {
    pollfd p{terminal, POLLIN, 0};
    int ready = poll(&p, 1, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (time(nullptr) > giveUp) {
        kill(child, SIGKILL);
        ADD_FAILURE() << "the program did not end; transcript so far:\n" << outcome->transcript << pending;
        break;
      }
      continue;
    }
    char chunk[4096];
    ssize_t got = read(terminal, chunk, sizeof chunk);
    if (got <= 0) break;  // EIO: the program has closed its side
    pending.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      outcome->transcript += line + "\n";
      launch.watch(line, child);
    }
  }
  outcome->transcript += pending;
}

}  // namespace

Outcome RunProgram(const Launch& launch) {
  const fs::path work = launch.workDir.empty() ? launch.folder : launch.workDir;
  WriteText(launch.folder / "script", launch.script);
  chmod((launch.folder / "script").c_str(), 0644);
  if (!launch.keepLog) fs::remove(work / "spindlex.log");
  Outcome outcome;
  const bool terminal = static_cast<bool>(launch.watch);
  int pty = -1;
  pid_t child = -1;
  if (terminal) {
    termios raw{};
    cfmakeraw(&raw);
    child = forkpty(&pty, nullptr, &raw, nullptr);
  } else {
    child = fork();
  }
  if (child < 0) {
    ADD_FAILURE() << "cannot start the program: " << std::strerror(errno);
    return outcome;
  }
  if (child == 0) Start(launch, work, terminal);
  if (launch.started) launch.started(child);

  int status = 0;
  if (terminal) {
    ReadTerminal(launch, pty, child, &outcome);
    close(pty);
    waitpid(child, &status, 0);
  } else {
    const time_t giveUp = time(nullptr) + launch.timeoutSeconds;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (launch.whileRunning) launch.whileRunning();
      if (time(nullptr) > giveUp) {
        kill(child, SIGKILL);
        ADD_FAILURE() << "the program did not end";
      }
      usleep(launch.whileRunning ? 100000 : 2000);
    }
    outcome.transcript = ReadText(launch.folder / "transcript");
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.errors = ReadText(launch.folder / "errors");
  // Only a regular file is read: a FIFO would wait for a writer, and a link
  // may lead to a device that never ends (/dev/zero).
  outcome.log =
      fs::is_regular_file(fs::symlink_status(work / "spindlex.log")) ? ReadText(work / "spindlex.log") : "<no log>";
  return outcome;
}

}  // namespace testsupport
