// The run time's unit start and end steps, the program end, and its text
// files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

namespace win32 {

using UnitStep = void (*)();

// Registers a unit's start and end steps; start steps run in registration
// order, end steps in reverse. Returns true so it can initialise a static.
bool RegisterUnit(UnitStep start, UnitStep end);
void RunUnitStarts();
void RunUnitEnds();

// Ends the program: runs the end steps once, flushes the output, exits.
[[noreturn]] void Halt(int exitCode = 0);

// A hook run by Halt before the end steps (the front end closes its
// transcript there). nullptr: none.
void SetHaltHook(void (*hook)());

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
// I/O error as soon as it is written.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  TextFile(TextFile&& other) noexcept
      : file_(other.file_), name_(std::move(other.name_)), reserved_(other.reserved_) {
    other.file_ = nullptr;
  }
  ~TextFile() { Close(); }

  // Creates or empties the file. With room, a regular file also gets that
  // many bytes set aside on its file system, so that lines up to that size
  // cannot fail for want of space. False when either fails; an existing file
  // is then left as it was.
  bool Rewrite(const std::string& name, std::int64_t room = 0);
  void WriteLine(const std::string& line);  // throws EInOutError
  // Closes the file and gives back the room it did not use.
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
  std::string name_;
  bool reserved_ = false;
};
