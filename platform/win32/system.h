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
