// Transfers, the three disk I/O controls and the notes of a host device. A transfer is
// timed by the program, so Read and Write make exactly one system call and
// touch nothing else.
#include "host_device.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "content.h"
#include "printable.h"
#include "sysfs_facts.h"

namespace host {

namespace {

static_assert(std::endian::native == std::endian::little, "the replies are laid out little-endian");

constexpr DWORD kTracksPerCylinder = 255;
constexpr DWORD kSectorsPerTrack = 63;
constexpr DWORD kImageSectorSize = 512;
constexpr DWORD kMaxLayoutEntries = 14;  // what the program's 456-byte buffer holds

template <typename T>
void Put(BYTE* out, DWORD offset, T value) {
  std::memcpy(out + offset, &value, sizeof value);
}

// The path as given, made absolute without following links: the name the
// user knows the device by.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

HostDevice::HostDevice(OpenedDevice opened, int port, const std::string& path)
    : fd_(opened.fd),
      port_(port),
      imageSize_(opened.imageSize),
      facts_(std::move(opened.facts)),
      guard_(MakeWriteGuard(path, opened.claimed, facts_, opened.claim)),
      path_(AbsolutePath(path)) {}

HostDevice::~HostDevice() {
  ReleaseClaim(&guard_.claim);
  close(fd_);
}

std::string HostDevice::HostPath(std::int32_t) const { return path_; }

DriveIdentity HostDevice::Identity(std::int32_t) const { return DescribeDrive(fd_, path_); }

std::optional<double> HostDevice::Temperature(std::int32_t) { return DriveTemperature(fd_); }

// An image file would grow under a write past its end; the kernel stops
// transfers at the end of a block device by itself.
DWORD HostDevice::Clamp(std::int64_t pos, DWORD n) const {
  if (imageSize_ < 0) return n;
  if (pos >= imageSize_) return 0;
  return static_cast<DWORD>(std::min<std::int64_t>(n, imageSize_ - pos));
}

bool HostDevice::Read(std::int64_t pos, void* buffer, DWORD n, DWORD* moved) {
  ssize_t got = pread(fd_, buffer, Clamp(pos, n), pos);
  *moved = got > 0 ? static_cast<DWORD>(got) : 0;
  if (got < 0) NoteError("read", pos);
  return got >= 0;
}

// The reason a transfer failed, for the notes; off the path of those that succeed.
[[gnu::cold]] void HostDevice::NoteError(const char* what, std::int64_t pos) {
  const int error = errno;
  ioError_ = std::string("the ") + what + " at byte " + std::to_string(pos) + " failed: " + std::strerror(error);
}

// The device is inspected again before the write that begins a sweep; the
// program leads every zone with an untimed transfer, so the check never falls
// inside a timed interval. A timed write costs one comparison more and the
// claim's two flags: a write that begins after the claim broke is refused,
// and whatever broke it waits until a write under way has returned.
bool HostDevice::Write(std::int64_t pos, const void* buffer, DWORD n, DWORD* moved) {
  *moved = 0;
  if (pos <= guard_.lastWrite && !CheckBeforeWrite(guard_, fd_)) return false;
  if (!BeginClaimedWrite(guard_.claim)) {
    std::string why;
    ClaimBroken(guard_.claim, &why);
    Refuse(guard_, why);
    return false;
  }
  guard_.lastWrite = pos;
  ssize_t put = pwrite(fd_, buffer, Clamp(pos, n), pos);
  if (put < 0) NoteError("write", pos);
  EndClaimedWrite(guard_.claim);
  *moved = put > 0 ? static_cast<DWORD>(put) : 0;
  return put >= 0;
}

// fdatasync of a block device has the kernel send the drive a cache flush
// (a loop device passes it on to the file it reads); of an image file, it
// writes what the page cache holds and flushes the disk under it.
bool HostDevice::Flush() { return fdatasync(fd_) == 0; }

bool HostDevice::IoControl(DWORD code, void*, DWORD, void* out, DWORD outSize, DWORD* returned) {
  *returned = 0;
  if (!out) return false;
  BYTE* reply = static_cast<BYTE*>(out);
  switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
      return Geometry(reply, outSize, returned);
    case IOCTL_DISK_GET_DRIVE_LAYOUT:
      return Layout(reply, outSize, returned);
    case IOCTL_SCSI_GET_ADDRESS:
      return ScsiAddress(reply, outSize, returned);
    case IOCTL_DISK_GET_NOTES:
      return Notes(reply, outSize, returned);
    default:
      return false;
  }
}

// Cylinders(0, 64-bit) MediaType(8) TracksPerCylinder(12) SectorsPerTrack(16) BytesPerSector(20).
bool HostDevice::Geometry(BYTE* out, DWORD outSize, DWORD* returned) {
  if (outSize < DISK_GEOMETRY_SIZE) return false;
  std::uint64_t bytes = 0;
  int sectorSize = kImageSectorSize;
  if (imageSize_ >= 0) {
    bytes = static_cast<std::uint64_t>(imageSize_);
  } else if (ioctl(fd_, BLKGETSIZE64, &bytes) != 0 || ioctl(fd_, BLKSSZGET, &sectorSize) != 0 || sectorSize <= 0) {
    return false;
  }
  // A removable medium that is mounted or held must not be offered for the
  // write test that removable drives get regardless of their content.
  bool removable = facts_.removable && !facts_.use.InUse();
  std::memset(out, 0, DISK_GEOMETRY_SIZE);
  Put<std::int64_t>(out, 0, static_cast<std::int64_t>(bytes / sectorSize / (kTracksPerCylinder * kSectorsPerTrack)));
  Put<DWORD>(out, 8, removable ? MEDIA_TYPE_REMOVABLE : MEDIA_TYPE_FIXED);
  Put<DWORD>(out, 12, kTracksPerCylinder);
  Put<DWORD>(out, 16, kSectorsPerTrack);
  Put<DWORD>(out, 20, static_cast<DWORD>(sectorSize));
  *returned = DISK_GEOMETRY_SIZE;
  return true;
}

// PartitionCount(0) Signature(4), then 32-byte entries: StartingOffset(0)
// PartitionLength(8) HiddenSectors(16) PartitionNumber(20) PartitionType(24)
// BootIndicator(25) RecognizedPartition(26) RewritePartition(27).
bool HostDevice::Layout(BYTE* out, DWORD outSize, DWORD* returned) {
  std::vector<PartitionEntry> entries = facts_.partitions;
  if (entries.empty() && !facts_.use.Blank()) {
    // In use or carrying a signature without partitions: one used entry for
    // the whole device, so the program lists it read-only.
    PartitionEntry whole;
    std::uint64_t bytes = 0;
    if (imageSize_ >= 0) {
      bytes = static_cast<std::uint64_t>(imageSize_);
    } else if (ioctl(fd_, BLKGETSIZE64, &bytes) != 0) {
      bytes = 0;
    }
    whole.length = static_cast<std::int64_t>(bytes);
    whole.number = 1;
    whole.type = kOtherUsedType;
    entries.push_back(whole);
  }
  if (outSize < DRIVE_LAYOUT_HEADER_SIZE) return false;
  DWORD room = (outSize - DRIVE_LAYOUT_HEADER_SIZE) / PARTITION_INFORMATION_SIZE;
  // A reply without room for a used entry would let a used device pass as blank.
  if (!entries.empty() && room == 0) return false;
  // More entries than fit: report those that do; any one of them marks the device used.
  DWORD count = std::min({static_cast<DWORD>(entries.size()), room, kMaxLayoutEntries});
  DWORD size = DRIVE_LAYOUT_HEADER_SIZE + count * PARTITION_INFORMATION_SIZE;
  std::memset(out, 0, size);
  Put<DWORD>(out, 0, count);
  Put<DWORD>(out, 4, facts_.diskSignature);
  for (DWORD i = 0; i < count; ++i) {
    const PartitionEntry& e = entries[i];
    BYTE* entry = out + DRIVE_LAYOUT_HEADER_SIZE + i * PARTITION_INFORMATION_SIZE;
    Put<std::int64_t>(entry, 0, e.start);
    Put<std::int64_t>(entry, 8, e.length);
    Put<DWORD>(entry, 16, static_cast<DWORD>(e.start / 512));
    Put<DWORD>(entry, 20, e.number);
    entry[24] = e.type;
    entry[25] = e.boot ? 1 : 0;
    entry[26] = 1;
  }
  *returned = size;
  return true;
}

// Length(0) PortNumber(4) PathId(5) TargetId(6) Lun(7).
bool HostDevice::ScsiAddress(BYTE* out, DWORD outSize, DWORD* returned) {
  if (port_ < 0 || outSize < SCSI_ADDRESS_SIZE) return false;
  std::memset(out, 0, SCSI_ADDRESS_SIZE);
  Put<DWORD>(out, 0, SCSI_ADDRESS_SIZE);
  out[4] = static_cast<BYTE>(port_);
  *returned = SCSI_ADDRESS_SIZE;
  return true;
}

// The device's path and its state: what it holds where it may be written,
// why it is read only, or why the guard stopped writing it.
bool HostDevice::Notes(BYTE* out, DWORD outSize, DWORD* returned) const {
  if (outSize == 0) return false;
  std::string text = path_;
  std::uint64_t bytes = 0;
  if (imageSize_ >= 0) {
    bytes = static_cast<std::uint64_t>(imageSize_);
  } else if (ioctl(fd_, BLKGETSIZE64, &bytes) != 0) {
    bytes = 0;
  }
  if (bytes > 0) text += ", " + ByteSize(static_cast<std::int64_t>(bytes));
  std::string state;
  if (guard_.refusal.empty()) {
    state = Holds(facts_);
  } else {
    state = (guard_.told ? "not written: " : "read tests only: ") + guard_.refusal;
  }
  if (!ioError_.empty()) state += (state.empty() ? "" : "; ") + ioError_;
  if (!state.empty()) text += ": " + state;
  // The path and the reasons may hold any byte a file name can: one line.
  text = OneLine(text);
  std::size_t n = std::min<std::size_t>(text.size(), outSize - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  *returned = static_cast<DWORD>(n + 1);
  return true;
}

}  // namespace host
