// The guard's sample of a device's content. Runs outside every timed
// interval, at discovery and before a sweep's first write, and only where
// every other rule already allows writing.
#include "content.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace host {

namespace {

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kBlock = 64 << 10;  // one sampled block
constexpr int kSpreadBlocks = 256;
constexpr std::int64_t kReadChunk = kMiB;  // what one read moves at most

// The groups of an ext2/3/4 file system that keep a backup superblock
// (0, 1 and the powers of 3, 5 and 7 with sparse superblocks), up to 49.
constexpr std::int64_t kBackupGroups[] = {1, 3, 5, 7, 9, 25, 27, 49};
// A group's size for 1, 2 and 4 KiB blocks: 8 blocks a byte of its bitmap
// block, so 8 x block size blocks.
constexpr std::int64_t kGroupBytes[] = {8 * kMiB, 32 * kMiB, 128 * kMiB};

void Add(std::vector<Stretch>* places, std::int64_t offset, std::int64_t length, std::int64_t bytes,
         std::int64_t align) {
  if (offset >= bytes || length <= 0) return;
  std::int64_t start = offset / align * align;
  std::int64_t end = std::min(bytes, offset + length);
  places->push_back({start, end - start});
}

// The offset of the first byte of [data, data + n) that is not `value`.
std::int64_t FirstOther(const unsigned char* data, std::int64_t n, unsigned char value) {
  std::uint64_t pattern = value == 0 ? 0 : ~std::uint64_t{0};
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word != pattern) break;
  }
  for (; i < n; ++i) {
    if (data[i] != value) return i;
  }
  return -1;
}

// The alignment direct I/O asks of this descriptor: the device's logical
// sector, and never less than a page.
std::int64_t Alignment(int fd) {
  struct stat st {};
  int sector = 0;
  if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ioctl(fd, BLKSSZGET, &sector) == 0 && sector > 4096) {
    return sector;
  }
  return 4096;
}

}  // namespace

std::vector<Stretch> SamplePlaces(std::int64_t bytes, std::int64_t align) {
  std::vector<Stretch> places;
  if (bytes <= 0) return places;
  Add(&places, 0, kMiB, bytes, align);
  Add(&places, std::max<std::int64_t>(0, bytes - kMiB), kMiB, bytes, align);
  for (std::int64_t at = kMiB; at < bytes && at > 0; at *= 2) Add(&places, at, kBlock, bytes, align);
  for (std::int64_t start : {std::int64_t{0}, kMiB}) {
    for (std::int64_t group : kGroupBytes) {
      for (std::int64_t n : kBackupGroups) Add(&places, start + n * group, kBlock, bytes, align);
    }
  }
  const std::int64_t room = std::max<std::int64_t>(0, bytes - kBlock);
  for (int i = 0; i < kSpreadBlocks; ++i) {
    // In 128 bits: room x 255 overflows 64 bits on the largest devices.
    auto at = static_cast<std::int64_t>(static_cast<__int128>(room) * i / (kSpreadBlocks - 1));
    Add(&places, at, kBlock, bytes, align);
  }
  std::sort(places.begin(), places.end(), [](const Stretch& a, const Stretch& b) { return a.offset < b.offset; });
  std::vector<Stretch> merged;
  for (const Stretch& s : places) {
    if (!merged.empty() && s.offset <= merged.back().offset + merged.back().length) {
      Stretch& last = merged.back();
      last.length = std::max(last.length, s.offset + s.length - last.offset);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

ContentSample SampleContent(int fd, std::int64_t bytes) {
  ContentSample sample;
  const int flags = fcntl(fd, F_GETFL);
  const bool direct = flags >= 0 && (flags & O_DIRECT) != 0;
  // Without direct I/O the reads would come from the page cache, which
  // another path to the same medium can leave stale: drop it first.
  if (!direct) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const std::int64_t align = Alignment(fd);
  std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
      static_cast<unsigned char*>(std::aligned_alloc(static_cast<std::size_t>(align), kReadChunk)), &std::free);
  if (!buffer) {
    sample.unreadableAt = 0;
    sample.error = "no memory for the sample";
    return sample;
  }
  int blankValue = -1;
  for (const Stretch& place : SamplePlaces(bytes, align)) {
    for (std::int64_t at = place.offset; at < place.offset + place.length;) {
      std::int64_t want = std::min(kReadChunk, place.offset + place.length - at);
      // Direct I/O moves whole aligned blocks; the device's end cuts the last one short.
      std::int64_t asked = direct ? (want + align - 1) / align * align : want;
      ssize_t got = pread(fd, buffer.get(), static_cast<std::size_t>(asked), at);
      if (got <= 0) {
        sample.unreadableAt = at;
        sample.error = got < 0 ? std::strerror(errno) : "the device ended early";
        return sample;
      }
      std::int64_t n = std::min<std::int64_t>(got, want);
      if (blankValue < 0) {
        blankValue = buffer.get()[0];
        if (blankValue != 0x00 && blankValue != 0xFF) {
          sample.dataAt = at;
          return sample;
        }
      }
      std::int64_t other = FirstOther(buffer.get(), n, static_cast<unsigned char>(blankValue));
      if (other >= 0) {
        sample.dataAt = at + other;
        return sample;
      }
      at += n;
    }
  }
  sample.blank = true;
  sample.value = blankValue < 0 ? 0 : blankValue;
  return sample;
}

std::string ByteSize(std::int64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  int unit = 0;
  long double value = static_cast<long double>(bytes);
  while (value >= 1024 && unit < 6) {
    value /= 1024;
    ++unit;
  }
  // Tenths in integers, so that no locale changes the decimal sign.
  auto tenths = static_cast<std::int64_t>(value * 10 + 0.5L);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

}  // namespace host
