// The program as a user starts it, in a process of its own: settings in the
// environment, a script of user actions, and what comes out: the
// transcript, the errors, the log and the exit status.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string transcript;
  std::string errors;
  std::string log;  // the working folder's spindlex.log; "<no log>" when there is none, or no regular file
};

struct Launch {
  std::string program;
  // The script goes to folder/script (SPINDLEX_SCRIPT), the transcript and
  // the errors to folder/transcript and folder/errors.
  std::filesystem::path folder;
  std::filesystem::path workDir;  // where it runs and writes its log; empty: folder
  std::string script;
  // Settings, in order; an empty value unsets the variable. SPINDLEX_HISTORY
  // is "off" unless they set it.
  std::vector<std::pair<std::string, std::string>> env;
  bool keepLog = false;  // false: an earlier log is removed first
  // The transcript comes through a pseudo-terminal instead, so the program
  // writes it line by line; watch sees each line as it comes, with the
  // program's process id.
  std::function<void(const std::string& line, pid_t program)> watch;
  // Without watch: called every 100 ms while the program runs.
  std::function<void()> whileRunning;
  // Called with the program's process id as soon as it is started.
  std::function<void(pid_t program)> started;
  // Runs in the child just before the program starts (limits, signal
  // dispositions); only what is safe after fork.
  std::function<void()> beforeStart;
  // Runs as this user and group (root only); its groups are dropped.
  std::optional<std::pair<uid_t, gid_t>> user;
  // A program that has not ended by then is killed, and the test fails.
  int timeoutSeconds = 600;
};

Outcome RunProgram(const Launch& launch);

}  // namespace testsupport
