// The files the program writes for its user: the log, the results file and
// pictures of the windows. The program may run as root in a folder others
// can write to, so none of them is ever written through a link someone else
// planted, or onto a device, a FIFO or a socket.
//
// The rule for links. The last component of a path is never followed: a
// link there, dangling or not, is refused. A link in the folder part is
// followed only when root or the user the program runs as (its effective
// user; under sudo, root) owns it: nobody else can make such a link, in
// whatever folder it lies. A link that anyone else owns is refused.
//
// A file is never opened where it stands. It is written as a new file in
// the same folder, unnamed where the file system has such files (O_TMPFILE)
// and otherwise under a temporary name made with O_EXCL, and then renamed
// over the old one in one step, which replaces a name and never writes
// through it. A write that fails, or a process that is killed, leaves the
// old file as it was.
#pragma once

#include <string>

namespace win32 {

// Why nothing may be written at path now: its folder does not exist or is
// reached through a link of another user, or what stands at its name is not
// a regular file ("it is a link", "it is a FIFO", ...). Empty when a file
// may be written there.
std::string OutputPathProblem(const std::string& path);

// Why no file may be written into the folder at path: it is not an existing
// folder reached by the rule for links (the path's last component counts as
// part of the folder), or this process cannot create files in it. Empty
// when it may.
std::string OutputFolderProblem(const std::string& path);

// Makes the folder at path and those above it that are missing, with mode
// (as the umask allows), reaching each by the rule for links. False with
// the problem; true when it stands there already.
bool MakeFolders(const std::string& path, int mode, std::string* problem);

// A file being written, that takes its name only when it is done.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  ~NewFile() { Discard(); }

  // Starts the file that will be path, with the permissions of the file it
  // will replace (read and write bits only) or those a new file gets. False
  // with the problem, as OutputPathProblem gives it, or the system's reason.
  bool Create(const std::string& path, std::string* problem);
  // The descriptor to write to, open for writing; -1 when there is none.
  int Descriptor() const { return fd_; }
  // Whether the file has no name at all until it is published: a process
  // killed meanwhile leaves nothing behind.
  bool Unnamed() const { return unnamed_; }
  // Removes the temporary name of a named file now: the file lives on while
  // it is open and goes with it, and can no longer be published.
  void DropName();
  // Writes the data to disk and gives the file its name, replacing what
  // stands there, after checking the name again by the rules above. False
  // with the problem; the file is discarded either way.
  bool Publish(std::string* problem);
  // Closes the file; it leaves nothing behind.
  void Discard();

 private:
  int folder_ = -1;  // the folder, reached by the rule for links
  int fd_ = -1;
  std::string name_;       // the last component of the path
  std::string temporary_;  // a named file's temporary name in the folder
  bool unnamed_ = false;
  int mode_ = 0;  // the permissions the file is published with
};

// Writes bytes as the whole file at path through a NewFile. False with the
// problem; what stood at path is then as it was.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* problem);

// Tests: whether new files may be unnamed where the file system has such
// files (true, the default), or are always named, as on a file system that
// has none.
void UseUnnamedFiles(bool use);

}  // namespace win32
