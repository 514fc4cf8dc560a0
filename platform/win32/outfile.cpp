#include "outfile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace win32 {
namespace {

struct Settings {
  bool unnamedFiles = true;
};

Settings& S() {
  static Settings settings;
  return settings;
}

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path

std::string Reason(int error) { return std::strerror(error); }

// What stands at a name, for a refusal.
std::string Kind(mode_t mode) {
  if (S_ISLNK(mode)) return "it is a link";
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISSOCK(mode)) return "it is a socket";
  if (S_ISBLK(mode) || S_ISCHR(mode)) return "it is a device";
  return "it is not a regular file";
}

// The path's components, the first one last, for walking from the back.
void PushComponents(const std::string& path, std::vector<std::string>* left) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  left->insert(left->end(), parts.rbegin(), parts.rend());
}

std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Opens the folder at path ("": the working folder) as an O_PATH descriptor,
// component by component, following links only by the rule for links: the
// descriptor is the folder that was checked, whatever its path turns into
// later. -1 with the problem.
int OpenFolder(const std::string& path, std::string* problem) {
  std::string at = path.empty() || path[0] != '/' ? "" : "/";  // the walk so far, for the problem
  int fd = open(at.empty() ? "." : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *problem = (at.empty() ? std::string("the working folder: ") : std::string("/: ")) + Reason(errno);
    return -1;
  }
  std::vector<std::string> left;
  PushComponents(path, &left);
  int links = 0;
  auto fail = [&](const std::string& why) {
    close(fd);
    *problem = why;
    return -1;
  };
  while (!left.empty()) {
    const std::string part = std::move(left.back());
    left.pop_back();
    if (part == ".") continue;
    const std::string here = Joined(at, part);
    int next = openat(fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(errno == ENOENT ? "there is no folder " + path : here + ": " + Reason(errno));
    struct stat st {};
    if (fstat(next, &st) != 0) {
      const int error = errno;
      close(next);
      return fail(here + ": " + Reason(error));
    }
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0 && st.st_uid != geteuid()) {
        close(next);
        return fail("its folder is reached through " + here + ", a link of user " + std::to_string(st.st_uid) +
                    ", which is not followed");
      }
      // Read from the link that was checked, not from its name again.
      char target[PATH_MAX];
      const ssize_t n = readlinkat(next, "", target, sizeof target);
      close(next);
      if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) return fail(here + ": the link cannot be read");
      if (++links > kMaxLinks) return fail("too many links in " + path);
      const std::string to(target, static_cast<std::size_t>(n));
      if (to[0] == '/') {
        close(fd);
        fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
          *problem = "/: " + Reason(errno);
          return -1;
        }
        at = "/";
      }
      PushComponents(to, &left);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      close(next);
      return fail(here + " is not a folder");
    }
    close(fd);
    fd = next;
    at = here;
  }
  return fd;
}

// The folder part and the last component of path.
bool SplitPath(const std::string& path, std::string* folder, std::string* name, std::string* problem) {
  if (path.empty()) {
    *problem = "no file named";
    return false;
  }
  const std::size_t slash = path.rfind('/');
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  *folder = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
  if (name->empty() || *name == "." || *name == "..") {
    *problem = "it is a folder";
    return false;
  }
  return true;
}

// What stands at name in the folder: nothing, or a regular file (its
// permissions in *mode). False with the problem.
bool CheckName(int folder, const std::string& name, int* mode, std::string* problem) {
  struct stat st {};
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    *problem = Reason(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *problem = Kind(st.st_mode);
    return false;
  }
  // In a sticky folder (/tmp) only the file's owner, the folder's or root
  // may replace a file: said now, not after a run when the rename fails.
  struct stat in {};
  const uid_t me = geteuid();
  if (me != 0 && st.st_uid != me && fstat(folder, &in) == 0 && (in.st_mode & S_ISVTX) && in.st_uid != me) {
    *problem = "it belongs to user " + std::to_string(st.st_uid) + " in a folder where only they may replace it";
    return false;
  }
  if (mode) *mode = static_cast<int>(st.st_mode & 0666);
  return true;
}

std::string TemporaryName(const std::string& name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned counter = 0;
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // No random bytes yet (early boot): the process and a count; O_EXCL
    // still refuses a name that is taken.
    const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string suffix;
  for (unsigned char r : random) suffix += kLetters[r % (sizeof kLetters - 1)];
  return name + "." + suffix;
}

// A new, empty regular file in the folder: unnamed where the file system
// has such files, else under a fresh temporary name (*temporary) made with
// O_EXCL, which fails on anything that stands there, a link included. The
// descriptor is checked again once open. -1 with errno set.
int CreateIn(int folder, const std::string& name, std::string* temporary, bool* unnamed) {
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  temporary->clear();
  int fd = -1;
  *unnamed = S().unnamedFiles;
  if (*unnamed) {
    fd = openat(folder, ".", flags | O_TMPFILE, 0666);
    // No unnamed files on this file system (or this kernel): a named one.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) *unnamed = false;
  }
  for (int tries = 0; !*unnamed && fd < 0 && tries < 100; ++tries) {
    *temporary = TemporaryName(name);
    fd = openat(folder, temporary->c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    temporary->clear();
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    if (!temporary->empty()) unlinkat(folder, temporary->c_str(), 0);
    temporary->clear();
    errno = EEXIST;
    return -1;
  }
  return fd;
}

// Gives an unnamed file a temporary name in the folder.
bool LinkUnnamed(int fd, int folder, const std::string& name, std::string* temporary) {
  for (int tries = 0; tries < 100; ++tries) {
    *temporary = TemporaryName(name);
    // Straight from the descriptor where the process may (root), else
    // through its /proc entry, which links the same file.
    if (linkat(fd, "", folder, temporary->c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == ENOENT || errno == EPERM) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      if (linkat(AT_FDCWD, self.c_str(), folder, temporary->c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    }
    if (errno != EEXIST) break;
  }
  temporary->clear();
  return false;
}

}  // namespace

std::string OutputPathProblem(const std::string& path) {
  std::string folder, name, problem;
  if (!SplitPath(path, &folder, &name, &problem)) return problem;
  const int fd = OpenFolder(folder, &problem);
  if (fd < 0) return problem;
  CheckName(fd, name, nullptr, &problem);
  close(fd);
  return problem;
}

std::string OutputFolderProblem(const std::string& path) {
  std::string problem;
  if (path.empty()) return "no folder named";
  const int fd = OpenFolder(path, &problem);
  if (fd < 0) return problem;
  // Whether a file can be made there: one that leaves nothing behind.
  std::string temporary;
  bool unnamed = false;
  const int probe = CreateIn(fd, "spindlex-probe", &temporary, &unnamed);
  if (probe < 0) {
    problem = "no file can be made in it: " + Reason(errno);
  } else {
    close(probe);
    if (!temporary.empty()) unlinkat(fd, temporary.c_str(), 0);
  }
  close(fd);
  return problem;
}

bool MakeFolders(const std::string& path, int mode, std::string* problem) {
  if (path.empty()) {
    *problem = "no folder named";
    return false;
  }
  // Each folder from the top down: its parent is reached by the rule for
  // links, and a missing one is made there, never through a link.
  std::string walked = path[0] == '/' ? "/" : "";
  std::vector<std::string> left;
  PushComponents(path, &left);
  while (!left.empty()) {
    const std::string part = std::move(left.back());
    left.pop_back();
    const int parent = OpenFolder(walked, problem);
    if (parent < 0) return false;
    struct stat st {};
    if (fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        mkdirat(parent, part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      *problem = Joined(walked, part) + ": " + Reason(errno);
      close(parent);
      return false;
    }
    close(parent);
    walked = Joined(walked, part);
  }
  const int fd = OpenFolder(path, problem);
  if (fd < 0) return false;
  close(fd);
  return true;
}

NewFile::NewFile(NewFile&& other) noexcept { *this = std::move(other); }

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    Discard();
    folder_ = std::exchange(other.folder_, -1);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    temporary_ = std::move(other.temporary_);
    unnamed_ = other.unnamed_;
    mode_ = other.mode_;
  }
  return *this;
}

bool NewFile::Create(const std::string& path, std::string* problem) {
  Discard();
  std::string folder;
  if (!SplitPath(path, &folder, &name_, problem)) return false;
  folder_ = OpenFolder(folder, problem);
  mode_ = -1;
  if (folder_ < 0 || !CheckName(folder_, name_, &mode_, problem)) {
    Discard();
    return false;
  }
  fd_ = CreateIn(folder_, name_, &temporary_, &unnamed_);
  // The file it replaces keeps its permissions; a new one gets what the
  // user's umask allows.
  if (fd_ < 0 || (mode_ >= 0 && fchmod(fd_, static_cast<mode_t>(mode_)) != 0)) {
    *problem = Reason(errno);
    Discard();
    return false;
  }
  return true;
}

void NewFile::DropName() {
  if (folder_ >= 0 && !temporary_.empty()) unlinkat(folder_, temporary_.c_str(), 0);
  temporary_.clear();
  unnamed_ = false;
}

bool NewFile::Publish(std::string* problem) {
  bool ok = fd_ >= 0 && (unnamed_ || !temporary_.empty());
  if (!ok) *problem = "the file has no name to take";
  if (ok && fdatasync(fd_) != 0) {
    *problem = Reason(errno);
    ok = false;
  }
  // What may have come to stand at the name meanwhile is refused as at the
  // start. The rename below replaces the name itself, never what a link
  // there names, so this is the rule's check, not the only defence.
  ok = ok && CheckName(folder_, name_, nullptr, problem);
  if (ok && unnamed_ && !LinkUnnamed(fd_, folder_, name_, &temporary_)) {
    *problem = Reason(errno);
    ok = false;
  }
  if (ok && renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) {
    *problem = Reason(errno);
    ok = false;
  }
  if (ok) temporary_.clear();
  Discard();
  return ok;
}

void NewFile::Discard() {
  if (fd_ >= 0) close(fd_);
  if (folder_ >= 0 && !temporary_.empty()) unlinkat(folder_, temporary_.c_str(), 0);
  if (folder_ >= 0) close(folder_);
  fd_ = folder_ = -1;
  temporary_.clear();
  unnamed_ = false;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* problem) {
  NewFile file;
  if (!file.Create(path, problem)) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(file.Descriptor(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *problem = n < 0 ? Reason(errno) : "nothing could be written";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return file.Publish(problem);
}

void UseUnnamedFiles(bool use) { S().unnamedFiles = use; }

}  // namespace win32
