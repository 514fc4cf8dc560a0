#include "system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  std::_Exit(exitCode);
}

}  // namespace win32

namespace {

// Cuts the file at size, which frees the room set aside beyond it.
void CutAt(int fd, off_t size) {
  if (ftruncate(fd, size) != 0) {
    // Nothing to do: the room stays with the file until it is next emptied.
  }
}

// Sets room bytes aside for the open, empty-to-be regular file fd, which
// holds oldSize bytes now. The room for the old contents and the new ones
// together is taken first: only then is the file emptied and its room taken
// again, so that without room the old file stays as it was. A file system
// that cannot set room aside gets the file without it.
bool EmptyWithRoom(int fd, off_t oldSize, std::int64_t room, bool* reserved) {
  *reserved = false;
  if (room > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, oldSize + room) != 0) {
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
      int error = errno;
      CutAt(fd, oldSize);  // gives back what the failed call took
      errno = error;
      return false;
    }
    return ftruncate(fd, 0) == 0;
  }
  if (ftruncate(fd, 0) != 0) return false;
  if (room > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, room) != 0) return false;
  *reserved = room > 0;
  return true;
}

}  // namespace

bool TextFile::Rewrite(const std::string& name, std::int64_t room) {
  Close();
  name_ = name;
  struct stat before {};
  const bool existed = stat(name.c_str(), &before) == 0;
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && S_ISREG(st.st_mode)) {
    ok = EmptyWithRoom(fd, st.st_size, room, &reserved_);
  } else if (ok) {
    ok = ftruncate(fd, 0) == 0 || errno == EINVAL;  // a device or a pipe: nothing to empty
  }
  if (ok) file_ = fdopen(fd, "wb");
  if (file_) return true;
  int error = errno;
  close(fd);
  if (!existed) unlink(name.c_str());
  errno = error;
  return false;
}

void TextFile::WriteLine(const std::string& line) {
  if (!file_) throw EInOutError(name_ + ": the file is not open");
  errno = 0;
  bool ok = std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fwrite("\r\n", 1, 2, file_) == 2 &&
            std::fflush(file_) == 0;
  if (!ok) {
    int error = errno;
    std::clearerr(file_);
    throw EInOutError(name_ + ": " + (error ? std::strerror(error) : "write failed"));
  }
}

void TextFile::Close() {
  if (!file_) return;
  if (reserved_ && std::fflush(file_) == 0) {
    // The file's size is what was written; cutting it there frees the rest.
    CutAt(fileno(file_), std::ftell(file_));
  }
  std::fclose(file_);
  file_ = nullptr;
  reserved_ = false;
}
