#include "system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
