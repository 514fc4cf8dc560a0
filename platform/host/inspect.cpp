// Device facts for discovery and for the check before a run writes.
// Everything here runs outside timed intervals, so it may allocate and make
// as many system calls as it likes. Whenever a fact cannot be established
// the answer leans to "in use": a device is offered for writing only when
// every check came back clean.
#include "inspect.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "content.h"
#include "printable.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// Loop devices over loop devices are looked through this deep; deeper
// stacks count as in use.
constexpr int kMaxLoopDepth = 8;

std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool ParseDevNumber(const std::string& text, dev_t* dev) {
  unsigned major = 0, minor = 0;
  char colon = 0;
  std::istringstream in(text);
  if (!(in >> major >> colon >> minor) || colon != ':') return false;
  *dev = makedev(major, minor);
  return true;
}

// Undoes the octal escapes (\040 for a space) of mountinfo and /proc/swaps.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool Contains(const std::vector<dev_t>& devs, dev_t dev) {
  return std::find(devs.begin(), devs.end(), dev) != devs.end();
}

// An attached loop device and what it reads.
struct Loop {
  dev_t device = 0;    // the loop device's own number
  bool known = false;  // whether what it reads could be identified
  dev_t fileDev = 0;   // the backing file (or device node): its file system and inode
  ino_t fileIno = 0;
  bool inoKnown = true;     // false: only the file system of the backing file is known
  dev_t backingDevice = 0;  // the backing block device; 0 for a regular file
  std::string path;         // the backing file as sysfs names it
};

// The kernel hands loop devices' numbers over in its own 32-bit encoding.
dev_t KernelDev(std::uint64_t encoded) {
  return makedev(static_cast<unsigned>((encoded & 0xfff00) >> 8),
                 static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00)));
}

// What the loop device told of its backing file.
void Learn(const loop_info64& info, Loop* loop) {
  loop->known = true;
  loop->inoKnown = true;
  loop->fileDev = KernelDev(info.lo_device);
  loop->fileIno = static_cast<ino_t>(info.lo_inode);
  loop->backingDevice = KernelDev(info.lo_rdevice);
}

// The file system a path lies on, by the longest mount point of this
// process's mount table that holds it; false when none does, or when it is
// /dev, where block device nodes live.
bool MountDeviceOf(const std::string& path, dev_t* dev) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, best;
  dev_t bestDev = 0;
  std::string bestType;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, number, root, point, field;
    fields >> id >> parent >> number >> root >> point;
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type;
    point = Unescape(point);
    bool holds =
        point == "/" || (path.rfind(point, 0) == 0 && (path.size() == point.size() || path[point.size()] == '/'));
    dev_t found = 0;
    if (holds && point.size() >= best.size() && ParseDevNumber(number, &found)) {
      best = point;
      bestDev = found;
      bestType = type;
    }
  }
  if (best.empty() || bestType == "devtmpfs") return false;
  *dev = bestDev;
  return true;
}

// Every attached loop device. The kernel tells each one's backing file by
// device and inode, which still match when the file was renamed, deleted or
// reached through another link or mount namespace. Without the right to open
// a loop device only the name in sysfs is left: where it leads to a file,
// that file; where this user may not look (another user's private folder),
// the file system it lies on, which tells it apart from any block device and
// from image files elsewhere; a name that leads nowhere leaves the loop
// device unknown.
std::vector<Loop> AttachedLoops() {
  std::vector<Loop> loops;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/block", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("loop", 0) != 0) continue;
    std::string backing = ReadLine(entry.path() / "loop" / "backing_file");
    if (backing.empty()) continue;  // not attached
    Loop loop;
    loop.path = backing;
    if (!ParseDevNumber(ReadLine(entry.path() / "dev"), &loop.device)) continue;
    int fd = open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    loop_info64 info{};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == loop.device) {
      int status = ioctl(fd, LOOP_GET_STATUS64, &info);
      bool detached = status != 0 && errno == ENXIO;  // since sysfs was read
      close(fd);
      if (detached) continue;
      if (status == 0) Learn(info, &loop);
    } else if (fd >= 0) {
      close(fd);
    }
    const std::string deleted = " (deleted)";
    bool gone = backing.size() >= deleted.size() &&
                backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0;
    if (!loop.known && !gone && backing[0] == '/') {
      if (stat(backing.c_str(), &st) == 0) {
        loop.known = true;
        loop.fileDev = st.st_dev;
        loop.fileIno = st.st_ino;
        loop.backingDevice = S_ISBLK(st.st_mode) ? st.st_rdev : 0;
      } else if ((errno == EACCES || errno == EPERM) && MountDeviceOf(backing, &loop.fileDev)) {
        loop.known = true;
        loop.inoKnown = false;
      }
    }
    loops.push_back(loop);
  }
  return loops;
}

const Loop* FindLoop(const std::vector<Loop>& loops, dev_t device) {
  for (const Loop& loop : loops) {
    if (loop.device == device) return &loop;
  }
  return nullptr;
}

// One mountinfo table for each mount namespace that has a process: this
// process's first. Where a namespace cannot be told (another user's
// process), that process's table is read as well.
std::vector<std::string> MountTables() {
  std::vector<std::string> tables{"/proc/self/mountinfo"};
  std::vector<ino_t> seen;
  struct stat st {};
  if (stat("/proc/self/ns/mnt", &st) == 0) seen.push_back(st.st_ino);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (stat(("/proc/" + pid + "/ns/mnt").c_str(), &st) == 0) {
      if (std::find(seen.begin(), seen.end(), st.st_ino) != seen.end()) continue;
      seen.push_back(st.st_ino);
    }
    tables.push_back("/proc/" + pid + "/mountinfo");
  }
  return tables;
}

// What the checks look for: a block device and its partitions by number,
// or an image file by its inode.
struct Target {
  std::vector<dev_t> devs;
  bool file = false;
  dev_t fileDev = 0;
  ino_t fileIno = 0;
  std::string path;  // a file's name, as this process reaches it

  bool Matches(const struct stat& st) const {
    if (S_ISBLK(st.st_mode)) return Contains(devs, st.st_rdev);
    return file && S_ISREG(st.st_mode) && st.st_dev == fileDev && st.st_ino == fileIno;
  }
  bool MatchesPath(const std::string& name) const {
    struct stat st {};
    return !name.empty() && name[0] == '/' && stat(name.c_str(), &st) == 0 && Matches(st);
  }
  // Whether the loop device reads this target. A backing file this user
  // may not look at is told apart by its name: another name in another
  // user's private folder is another file (a second name of this one would
  // take a hard link, which only someone who may read and write it can
  // make).
  bool ReadBy(const Loop& loop) const {
    if (loop.backingDevice != 0) return Contains(devs, loop.backingDevice);
    if (!file || loop.fileDev != fileDev) return false;
    return loop.inoKnown ? loop.fileIno == fileIno : path.empty() || loop.path == path;
  }
};

// A line of mountinfo: "id parent MAJ:MIN root point options... - type source super".
bool Mounted(const Target& target) {
  std::vector<std::string> tables = MountTables();
  for (std::size_t t = 0; t < tables.size(); ++t) {
    std::ifstream in(tables[t]);
    if (!in) {
      if (t == 0) return true;  // not even our own table: nothing can be ruled out
      continue;                 // the process has ended, or we may not look
    }
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string id, parent, number, field;
      fields >> id >> parent >> number;
      dev_t dev = 0;
      if (ParseDevNumber(number, &dev) && Contains(target.devs, dev)) return true;
      // File systems with their own device numbers (btrfs) name the device as the source.
      while (fields >> field && field != "-") {
      }
      std::string type, source;
      fields >> type >> source;
      if (target.MatchesPath(Unescape(source))) return true;
    }
  }
  return false;
}

bool UsedAsSwap(const Target& target) {
  std::ifstream in("/proc/swaps");
  if (!in) return false;  // no swap support: nothing can be swap
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string path;
    fields >> path;
    if (target.MatchesPath(Unescape(path))) return true;
  }
  return false;
}

// Whether a loop device other than `ignore` reads the target, or one whose
// backing cannot be identified is attached.
bool Looped(const Target& target, const std::vector<Loop>& loops, dev_t ignore) {
  for (const Loop& loop : loops) {
    if (loop.device == ignore || Contains(target.devs, loop.device)) continue;
    if (!loop.known || target.ReadBy(loop)) return true;
  }
  return false;
}

bool HasEntries(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir, ec) && !fs::is_empty(dir, ec);
}

bool IsPartitionDir(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / "partition", ec);
}

// The kernel's partitions of a whole disk: subdirectories with a "partition" file.
std::vector<fs::path> PartitionDirs(const fs::path& sysDir) {
  std::vector<fs::path> parts;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sysDir, ec)) {
    if (entry.is_directory(ec) && IsPartitionDir(entry.path())) parts.push_back(entry.path());
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

fs::path SysDirOf(dev_t dev) {
  std::error_code ec;
  fs::path link = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  fs::path dir = fs::canonical(link, ec);
  return ec ? fs::path() : dir;
}

}  // namespace

int OpenBlockDevice(dev_t dev, int flags) {
  std::string name;
  std::ifstream uevent(SysDirOf(dev) / "uevent");
  for (std::string line; std::getline(uevent, line);) {
    if (line.rfind("DEVNAME=", 0) == 0) name = line.substr(8);
  }
  for (const std::string& path :
       {"/dev/" + name, "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev))}) {
    if (path == "/dev/") continue;
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev) return fd;
    if (fd >= 0) close(fd);
  }
  return -1;
}

namespace {

// A probe that reads the descriptor itself, with direct I/O off meanwhile
// (libblkid's reads are not aligned for it); `restore` gets the flags to put
// back. Through the descriptor, never a new open: a new descriptor of an
// image file would break our own lease on it, and a user who had udisks2
// open the device may not open it again. The page cache the probe reads
// through is dropped first: whatever reached the medium by another path (an
// image file under a loop device, a disk under its partition, a process
// that holds the device open) is then read from the medium.
blkid_probe ProbeDescriptor(int fd, int* restore) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_DIRECT) && fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0)) return nullptr;
  *restore = flags;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  blkid_probe probe = blkid_new_probe();
  if (probe && blkid_probe_set_device(probe, fd, 0, 0) != 0) {
    blkid_free_probe(probe);
    probe = nullptr;
  }
  return probe;
}

// What libblkid finds: any signature, and the partitions.
void ProbeWith(blkid_probe probe, DeviceFacts* facts) {
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_BADCSUM);
  blkid_probe_enable_partitions(probe, 1);
  blkid_probe_set_partitions_flags(probe, BLKID_PARTS_FORCE_GPT);
  // 1: nothing found; 0: something; negative: an error or several candidates.
  if (blkid_do_fullprobe(probe) != 1) {
    facts->use.signature = true;
    const char* type = nullptr;
    if (blkid_probe_lookup_value(probe, "TYPE", &type, nullptr) == 0 ||
        blkid_probe_lookup_value(probe, "PTTYPE", &type, nullptr) == 0) {
      facts->use.signatureType = type;
    }
  }

  blkid_partlist list = blkid_probe_get_partitions(probe);
  int count = list ? blkid_partlist_numof_partitions(list) : 0;
  blkid_parttable table = list ? blkid_partlist_get_table(list) : nullptr;
  bool dos = false;
  if (table) {
    const char* type = blkid_parttable_get_type(table);
    const char* id = blkid_parttable_get_id(table);
    dos = type && std::string(type) == "dos";
    if (dos && id) facts->diskSignature = static_cast<DWORD>(std::strtoul(id, nullptr, 16));
  }
  for (int i = 0; i < count; ++i) {
    blkid_partition part = blkid_partlist_get_partition(list, i);
    if (!part) continue;
    PartitionEntry entry;
    entry.start = static_cast<std::int64_t>(blkid_partition_get_start(part)) * 512;
    entry.length = static_cast<std::int64_t>(blkid_partition_get_size(part)) * 512;
    entry.number = static_cast<DWORD>(std::max(0, blkid_partition_get_partno(part)));
    int type = dos ? blkid_partition_get_type(part) : 0;
    entry.type = type > 0 && type <= 0xFF ? static_cast<BYTE>(type) : kOtherUsedType;
    entry.boot = dos && (blkid_partition_get_flags(part) & 0x80) != 0;
    facts->partitions.push_back(entry);
  }
}

// Probes the content with libblkid: file systems, partition tables (a GPT
// whose backup copy alone is left too), RAID, LVM, swap and crypto headers
// all count, even with a bad checksum.
void ProbeContent(int fd, DeviceFacts* facts) {
  int restore = -1;
  blkid_probe probe = ProbeDescriptor(fd, &restore);
  if (!probe) {
    facts->use.signature = true;
  } else {
    ProbeWith(probe, facts);
    blkid_free_probe(probe);
  }
  // What the probe read stays out of the cache for whoever looks next.
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  // Transfers that lost direct I/O would be measured through the page cache.
  if (restore >= 0 && fcntl(fd, F_SETFL, restore) != 0) facts->use.signature = true;
}

// Partitions the kernel knows of but the probe did not list (a table
// libblkid cannot read, partitions added by hand).
void AddKernelPartitions(const fs::path& sysDir, DeviceFacts* facts) {
  if (!facts->partitions.empty()) return;
  for (const fs::path& dir : PartitionDirs(sysDir)) {
    PartitionEntry entry;
    entry.start = std::atoll(ReadLine(dir / "start").c_str()) * 512;
    entry.length = std::atoll(ReadLine(dir / "size").c_str()) * 512;
    entry.number = static_cast<DWORD>(std::atol(ReadLine(dir / "partition").c_str()));
    entry.type = kOtherUsedType;
    facts->partitions.push_back(entry);
  }
}

DeviceFacts InspectAt(int fd, const std::vector<Loop>& loops, dev_t ignore, int depth);

// A loop device writes into what it reads, so that must be as free to be
// overwritten as the loop device itself: no other loop device on the same
// file, and a backing device that is blank and unused but for this loop.
void InspectLoopBacking(const Loop* loop, const std::vector<Loop>& loops, int depth, DeviceFacts* facts) {
  if (!loop || !loop->known || depth >= kMaxLoopDepth) {
    facts->use.below = true;
    return;
  }
  if (loop->backingDevice == 0) {
    Target file;
    file.file = true;
    file.fileDev = loop->fileDev;
    file.fileIno = loop->fileIno;
    file.path = loop->path;
    if (Looped(file, loops, loop->device)) facts->use.looped = true;
    return;
  }
  int below = OpenBlockDevice(loop->backingDevice, O_RDONLY);
  if (below < 0) {
    facts->use.below = true;
    return;
  }
  if (!InspectAt(below, loops, loop->device, depth + 1).use.Blank()) facts->use.below = true;
  close(below);
}

void InspectBlockDevice(int fd, const struct stat& st, const std::vector<Loop>& loops, dev_t ignore, int depth,
                        DeviceFacts* facts) {
  facts->blockDevice = true;
  Target target;
  target.devs.push_back(st.st_rdev);
  fs::path sysDir = SysDirOf(st.st_rdev);
  if (sysDir.empty()) {
    facts->use.held = true;  // no sysfs entry: nothing can be ruled out
    return;
  }
  bool partition = IsPartitionDir(sysDir);
  fs::path disk = partition ? sysDir.parent_path() : sysDir;
  facts->removable = ReadLine(disk / "removable") == "1";
  facts->use.held = HasEntries(sysDir / "holders");
  dev_t diskDev = 0;
  bool diskKnown = ParseDevNumber(ReadLine(disk / "dev"), &diskDev);
  if (partition) {
    // A partition is part of its disk: what uses the whole disk (a loop
    // device over it, a file system on it, a device built on it) uses it too.
    if (!diskKnown || HasEntries(disk / "holders")) facts->use.held = true;
    if (diskKnown) target.devs.push_back(diskDev);
  } else {
    AddKernelPartitions(sysDir, facts);
    for (const fs::path& dir : PartitionDirs(sysDir)) {
      dev_t dev = 0;
      if (ParseDevNumber(ReadLine(dir / "dev"), &dev)) target.devs.push_back(dev);
      if (HasEntries(dir / "holders")) facts->use.held = true;
    }
  }
  int readOnly = 0;
  if (ioctl(fd, BLKROGET, &readOnly) != 0 || readOnly != 0) facts->use.readOnly = true;
  facts->use.mounted = Mounted(target);
  facts->use.swap = UsedAsSwap(target);
  if (Looped(target, loops, ignore)) facts->use.looped = true;
  if (diskKnown && fs::exists(disk / "loop")) InspectLoopBacking(FindLoop(loops, diskDev), loops, depth, facts);
}

void InspectImageFile(int fd, const struct stat& st, const std::vector<Loop>& loops, DeviceFacts* facts) {
  Target target;
  target.file = true;
  target.fileDev = st.st_dev;
  target.fileIno = st.st_ino;
  std::error_code ec;
  target.path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  facts->use.looped = Looped(target, loops, 0);
  facts->use.swap = UsedAsSwap(target);
  struct statvfs volume {};
  if (fstatvfs(fd, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) facts->use.readOnly = true;
}

DeviceFacts InspectAt(int fd, const std::vector<Loop>& loops, dev_t ignore, int depth) {
  DeviceFacts facts;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
    facts.use.signature = true;
    return facts;
  }
  ProbeContent(fd, &facts);
  std::uint64_t bytes = 0;
  if (S_ISREG(st.st_mode)) {
    facts.bytes = st.st_size;
  } else if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) {
    facts.bytes = static_cast<std::int64_t>(bytes);
  }
  if (S_ISBLK(st.st_mode)) {
    InspectBlockDevice(fd, st, loops, ignore, depth, &facts);
  } else {
    InspectImageFile(fd, st, loops, &facts);
  }
  facts.use.partitioned = !facts.partitions.empty();
  return facts;
}

// A user who may not open loop devices learns what they read only from
// names in sysfs, which may lead elsewhere by now. The loop device the
// descriptor reaches (or whose partition it reaches) answers through it.
void AskThroughDescriptor(int fd, std::vector<Loop>* loops) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return;
  fs::path sysDir = SysDirOf(st.st_rdev);
  if (sysDir.empty()) return;
  fs::path disk = IsPartitionDir(sysDir) ? sysDir.parent_path() : sysDir;
  dev_t diskDev = 0;
  if (!ParseDevNumber(ReadLine(disk / "dev"), &diskDev)) return;
  for (Loop& loop : *loops) {
    loop_info64 info{};
    if (loop.device == diskDev && ioctl(fd, LOOP_GET_STATUS64, &info) == 0) Learn(info, &loop);
  }
}

}  // namespace

std::string DeviceUse::Why() const {
  const std::pair<bool, std::string> reasons[] = {
      {partitioned, "it has partitions"},
      {signature, signatureType.empty() ? "it holds a signature, or its content could not be probed"
                                        : "it holds a signature (" + signatureType + ")"},
      {data, dataWhy.empty() ? "it holds data" : dataWhy},
      {mounted, "it is mounted"},
      {swap, "it is used as swap"},
      {held, "another device is built on it"},
      {looped, "a loop device reads it or its backing file"},
      {below, "what it reads holds data or is in use"},
      {busy, busyWhy.empty() ? "another program holds it" : busyWhy},
      {readOnly, "it is read-only"},
      {denied, "this user may not write to it"},
      {unclaimable, "it cannot be held against other programs: " + claimWhy},
  };
  std::string why;
  for (const auto& [applies, text] : reasons) {
    if (!applies) continue;
    if (!why.empty()) why += ", ";
    why += text;
  }
  return why;
}

DeviceFacts Inspect(int fd) {
  std::vector<Loop> loops = AttachedLoops();
  AskThroughDescriptor(fd, &loops);
  return InspectAt(fd, loops, 0, 0);
}

namespace {

// "byte 17", "1.0 MiB": where on the device.
std::string Position(std::int64_t at) { return at < 1024 ? "byte " + std::to_string(at) : ByteSize(at); }

}  // namespace

void SampleIfWritable(int fd, DeviceFacts* facts) {
  if (!facts->MayBeWritten() || facts->bytes < 0) return;
  ContentSample sample = SampleContent(fd, facts->bytes);
  facts->sampled = true;
  if (sample.blank) {
    facts->blankValue = sample.value;
    return;
  }
  facts->use.data = true;
  if (sample.dataAt >= 0) {
    facts->use.dataWhy = "it holds data (found at " + Position(sample.dataAt) + ")";
  } else {
    facts->use.dataWhy =
        "its content could not be read at " + Position(sample.unreadableAt) + " (" + sample.error + ")";
  }
}

LoopBacking BackingOf(int fd) {
  LoopBacking backing;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return backing;
  fs::path sysDir = SysDirOf(st.st_rdev);
  if (sysDir.empty()) return backing;
  fs::path disk = IsPartitionDir(sysDir) ? sysDir.parent_path() : sysDir;
  dev_t diskDev = 0;
  if (!fs::exists(disk / "loop") || !ParseDevNumber(ReadLine(disk / "dev"), &diskDev)) return backing;
  backing.loop = true;
  std::vector<Loop> loops = AttachedLoops();
  AskThroughDescriptor(fd, &loops);
  const Loop* loop = FindLoop(loops, diskDev);
  if (!loop || !loop->known || !loop->inoKnown) return backing;
  backing.known = true;
  backing.path = loop->path;
  backing.fileDev = loop->fileDev;
  backing.fileIno = loop->fileIno;
  backing.blockDevice = loop->backingDevice;
  return backing;
}

std::string Holds(const DeviceFacts& facts) {
  const DeviceUse& use = facts.use;
  std::string holds;
  auto add = [&holds](const std::string& text) { holds += (holds.empty() ? "" : ", ") + text; };
  if (use.partitioned)
    add(std::to_string(facts.partitions.size()) + (facts.partitions.size() == 1 ? " partition" : " partitions"));
  if (use.signature)
    add(use.signatureType.empty() ? "a signature libblkid could not name" : "a signature (" + use.signatureType + ")");
  if (use.data) add(use.dataWhy.rfind("it holds ", 0) == 0 ? use.dataWhy.substr(9) : use.dataWhy);
  if (!holds.empty()) return "it holds " + holds;
  if (facts.sampled)
    return facts.blankValue == 0xFF ? "its sample reads all 0xFF (erased)" : "its sample reads all zeros";
  return "";
}

DeviceUse InspectUse(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    DeviceUse unknown;
    unknown.signature = true;
    return unknown;
  }
  DeviceFacts facts = Inspect(fd);
  SampleIfWritable(fd, &facts);
  close(fd);
  return facts.use;
}

namespace {

// A model or vendor as the kernel gives it, padded with blanks to its field:
// without the blanks at its ends, and one blank wherever it had several.
std::string Tidy(const std::string& text) {
  std::string tidy;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!tidy.empty() && tidy.back() != ' ') tidy += ' ';
    } else {
      tidy += c;
    }
  }
  if (!tidy.empty() && tidy.back() == ' ') tidy.pop_back();
  return tidy;
}

// The text cut to `most` bytes in its middle ("/tmp/a...z/disk.img"), on
// whole UTF-8 characters.
std::string ElideMiddle(const std::string& text, std::size_t most) {
  constexpr const char* kEllipsis = "...";
  if (text.size() <= most) return text;
  if (most <= 3) return std::string(kEllipsis).substr(0, most);
  const std::size_t keep = most - 3;
  auto continuation = [&text](std::size_t i) { return i < text.size() && (text[i] & 0xC0) == 0x80; };
  std::size_t head = keep / 2;
  while (head > 0 && continuation(head)) --head;
  std::size_t tail = text.size() - (keep - keep / 2);
  while (continuation(tail)) ++tail;
  return text.substr(0, head) + kEllipsis + text.substr(tail);
}

// The path the user named, made absolute without following links.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

std::string Identify(const std::string& path, std::size_t most) {
  // The parts of the name, each one printable line; `elidable` is the one a
  // long name is shortened in: a path.
  std::vector<std::string> parts;
  std::size_t elidable = 0;
  const std::string where = OneLine(AbsolutePath(path));
  struct stat st {};
  const bool known = stat(path.c_str(), &st) == 0;
  const fs::path sysDir = known && S_ISBLK(st.st_mode) ? SysDirOf(st.st_rdev) : fs::path();
  if (sysDir.empty()) {
    // An image file (or a device whose sysfs entry cannot be found).
    parts.push_back(where);
    if (known && S_ISREG(st.st_mode)) parts.push_back(ByteSize(st.st_size));
  } else {
    const fs::path disk = IsPartitionDir(sysDir) ? sysDir.parent_path() : sysDir;
    long long sectors = -1;  // sysfs counts 512-byte units, whatever the sector size
    std::istringstream(ReadLine(sysDir / "size")) >> sectors;
    const std::string size = sectors >= 0 ? ByteSize(sectors * 512) : "";
    const std::string backing = ReadLine(disk / "loop" / "backing_file");
    std::string vendor = Tidy(ReadLine(disk / "device" / "vendor"));
    const std::string model = Tidy(ReadLine(disk / "device" / "model"));
    // Every SATA disk's vendor reads "ATA": it tells nothing.
    if (vendor == "ATA" || model.rfind(vendor, 0) == 0) vendor.clear();
    if (!backing.empty()) {
      parts = {OneLine(backing), size, where};
    } else if (!model.empty()) {
      parts = {OneLine(vendor.empty() ? model : vendor + " " + model), size, where};
      elidable = 2;
    } else {
      // Without a model (virtio) the vendor alone is a bus number, not a name.
      parts = {where, size};
    }
  }
  std::string others;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != elidable && !parts[i].empty()) others += parts[i] + ", ";
  }
  const std::size_t room = most > others.size() ? most - others.size() : 0;
  parts[elidable] = ElideMiddle(parts[elidable], room);
  std::string name;
  for (const std::string& part : parts) {
    if (!part.empty()) name += (name.empty() ? "" : ", ") + part;
  }
  // A model of absurd length: the name is cut on a whole character.
  if (name.size() > most) {
    std::size_t end = most;
    while (end > 0 && (name[end] & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  return name;
}

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

}  // namespace host
