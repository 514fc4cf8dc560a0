// The run time's unit start and end steps, the program end, and its text
// files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "outfile.h"

namespace win32 {

using UnitStep = void (*)();

// Registers a unit's start and end steps; start steps run in registration
// order, end steps in reverse. Returns true so it can initialise a static.
bool RegisterUnit(UnitStep start, UnitStep end);
void RunUnitStarts();
void RunUnitEnds();

// Ends the program: runs the end steps once, flushes the output, exits (by
// the stop signal, when one has come).
[[noreturn]] void Halt(int exitCode = 0);

// A hook run by Halt before the end steps (the front end closes its
// transcript there). nullptr: none.
void SetHaltHook(void (*hook)());

// SIGINT and SIGTERM. The first one is only noted: StopSignal names it and
// StopSignalFd becomes readable. The front ends then close the main window
// at their next message pump, which stops a run as Cancel does and, once no
// run is going, ends the program; Halt then ends the process by that signal,
// so that whoever started it sees what ended it. A second signal ends the
// process at once.
void CatchStopSignals();
// The signal that came, 0 while none has.
int StopSignal();
// Readable once a signal has come (a pipe's end, for an event loop to
// watch); -1 before CatchStopSignals.
int StopSignalFd();

// The most a file the user names (a machine file, a script, an earlier
// run's results) may hold. The largest such file the program writes itself,
// the results of a run of 20,000 zones, is about 3 MB; a machine file or a
// script is a few kilobytes. 16 MiB leaves room for any of them, written by
// hand or generated, while its text and parsed form stay small in memory.
constexpr std::int64_t kUserFileMostBytes = 16 << 20;

// Reads a file the user named, whole. Only a regular file of at most
// kUserFileMostBytes is read: a device, FIFO or socket named by mistake
// (/dev/zero) would be read for ever or block. False with the problem as the
// end of a line that starts with the path: "is a character device, not a
// WHAT", "is larger than 16 MiB, too large for a WHAT", "cannot be read: ..."
// (WHAT: "machine file", "script").
bool ReadUserFile(const std::string& path, const std::string& what, std::string* text, std::string* problem);

}  // namespace win32

// A line of a text file that could not be written.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text file written line by line with CR LF; every line is checked for an
// I/O error as soon as it is written. It is written as a new file beside the
// one it replaces (outfile.h) and takes its name when it is closed: until
// then the earlier file stays as it was, and so it stays when the process is
// killed. On a file system without unnamed files, the lines are kept until
// the file is closed and written then, so that a killed process leaves no
// file of its own behind there either.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  TextFile(TextFile&& other) noexcept
      : file_(std::move(other.file_)),
        name_(std::move(other.name_)),
        held_(std::move(other.held_)),
        written_(other.written_),
        open_(std::exchange(other.open_, false)),
        holding_(other.holding_),
        failure_(std::move(other.failure_)) {}
  ~TextFile() { Close(); }

  // Starts the file that will replace name. With room, that many bytes are
  // set aside on its file system, so that lines up to that size cannot fail
  // for want of space. False when either fails, with the reason on stderr
  // ("spindlex: spindlex.log: not written: it is a link"); what stands at
  // name is left as it was.
  bool Rewrite(const std::string& name, std::int64_t room = 0);
  // Why the latest Rewrite failed, as stderr said it ("not written: it is a
  // link"); empty after one that succeeded.
  const std::string& Failure() const { return failure_; }
  void WriteLine(const std::string& line);  // throws EInOutError
  // Gives back the room the file did not use and gives the file its name.
  // When it cannot take it, stderr says why and what stood there stays.
  void Close();
  bool IsOpen() const { return open_; }

 private:
  win32::NewFile file_;  // the new file; where it cannot be unnamed, only the room
  std::string name_;
  std::string held_;  // the lines, where they are kept until Close
  std::int64_t written_ = 0;
  bool open_ = false;
  bool holding_ = false;
  std::string failure_;
};
