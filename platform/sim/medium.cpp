/*
 * Simulates one medium that moves whole sectors between a caller's buffer and either the image
 * file opened by Open or the in-memory store_, pricing each transfer in ticks. Transfer first
 * checks alignment, then prices the transfer and moves the head. It then refuses transfers that
 * run past the end or touch a bad range, cuts them short at a short range, and hands the rest to
 * Load or Store. The write cache is the map cached_ of merged sector ranges (first -> end), whose
 * total size is kept in cachedSectors_. Flush prices each range as a write and leaves the head at
 * the end of the last one. Open must run before transfers for an image to be used.
 */
#include "medium.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

// store_ is always built for the configured sector size; it holds bytes only while fd_ stays -1.
SimMedium::SimMedium(const sim::DriveConfig& config) : config_(config), store_(config.sectorSize) {}

SimMedium::~SimMedium() {
  if (fd_ >= 0) close(fd_);
}

std::string SimMedium::Open() {
  // Without an image nothing is opened and fd_ stays -1, so Load and Store fall back to store_.
  if (config_.image.empty()) return {};
  fd_ = open(config_.image.c_str(), O_RDWR | O_CLOEXEC);
  // A read-only image still serves reads; its writes fail.
  if (fd_ < 0 && (errno == EACCES || errno == EROFS)) fd_ = open(config_.image.c_str(), O_RDONLY | O_CLOEXEC);
  // errno comes from the last open tried, which is the read-only one when the read-write open was
  // refused for access.
  if (fd_ < 0) return "cannot open " + config_.image + ": " + std::strerror(errno);
  return {};
}

// With readStart 32, readEnd 64 and 1000 sectors, a read at sector 500 costs 32 + 32*500/1000 = 48
// ticks per KiB. Four 512-byte sectors then cost 4*512*48/1024 = 96, plus the seek if sector 500
// is not the head.
std::int64_t SimMedium::Cost(bool write, std::int64_t first, std::int64_t count) const {
  const sim::Timing& t = config_.timing;
  std::int64_t start = write ? t.writeStart : t.readStart;
  std::int64_t end = write ? t.writeEnd : t.readEnd;
  // Wide intermediates only guard against absurd machine files; within 64
  // bits the result is the plain 64-bit formula.
  __int128 rate = config_.sectors ? start + static_cast<__int128>(end - start) * first / config_.sectors : start;
  __int128 cost = (first != head_ ? t.seek : 0) + static_cast<__int128>(count) * config_.sectorSize * rate / 1024;
  return static_cast<std::int64_t>(cost);
}

std::int64_t SimMedium::Flush() {
  std::int64_t ticks = 0;
  // Each range is charged a seek unless it begins where the previous one ended, because the head
  // follows every flushed range.
  for (const auto& [first, end] : cached_) {
    ticks += Cost(true, first, end - first);
    head_ = end;
  }
  cached_.clear();
  cachedSectors_ = 0;
  return ticks;
}

// A 4096-byte cache with 512-byte sectors holds 8 sectors. With 6 of them cached, a 3-sector write
// first flushes the cache, and a 9-sector write goes straight to the medium.
std::int64_t SimMedium::CachedWriteCost(std::int64_t first, std::int64_t count) {
  const sim::WriteCache& cache = config_.writeCache;
  const std::int64_t room = cache.bytes / config_.sectorSize;
  std::int64_t ticks = 0;
  if (count > room - cachedSectors_) ticks += Flush();
  if (count > room) {
    ticks += Cost(true, first, count);
    head_ = first + count;
    return ticks;
  }
  std::int64_t end = first + count;
  // upper_bound finds the first range starting after first. Stepping back takes in a preceding
  // range that overlaps or just adjoins the write: with {10->14} cached, a write of 2 sectors at
  // 14 becomes {10->16}.
  auto it = cached_.upper_bound(first);
  if (it != cached_.begin() && std::prev(it)->second >= first) --it;
  while (it != cached_.end() && it->first <= end) {
    first = std::min(first, it->first);
    end = std::max(end, it->second);
    cachedSectors_ -= it->second - it->first;
    it = cached_.erase(it);
  }
  cached_[first] = end;
  cachedSectors_ += end - first;
  // Only the sectors of this write are charged, at the cache's rate rather than the merged range.
  // The head does not move.
  return ticks + static_cast<std::int64_t>(static_cast<__int128>(count) * config_.sectorSize * cache.rate / 1024);
}

bool SimMedium::Touches(const std::vector<sim::SectorRange>& ranges, std::int64_t first, std::int64_t count,
                        std::int64_t* firstHit) const {
  bool hit = false;
  for (const sim::SectorRange& r : ranges) {
    std::int64_t lo = std::max(first, r.first);
    std::int64_t hi = std::min(first + count, r.first + r.count);
    if (lo < hi && (!hit || lo < *firstHit)) {
      *firstHit = lo;
      hit = true;
    }
  }
  return hit;
}

SimMedium::Outcome SimMedium::Transfer(bool write, std::int64_t pos, void* buffer, DWORD n) {
  Outcome out;
  const std::int64_t size = config_.sectorSize;
  // A misaligned or negative transfer is refused before it is priced, so the head and the costs
  // stay untouched.
  if (pos < 0 || pos % size != 0 || n % size != 0) {
    ++failures_;
    return out;
  }
  const std::int64_t first = pos / size;
  const std::int64_t count = n / size;
  // The transfer is priced and the head moved before the range checks below, so failed transfers
  // still cost.
  if (write && config_.writeCache.bytes > 0) {
    out.cost = CachedWriteCost(first, count);
  } else {
    out.cost = Cost(write, first, count);
    head_ = first + count;
  }
  ++(write ? writes_ : reads_);

  std::int64_t hit = 0;
  // Written as count <= sectors - first so that first + count cannot overflow.
  bool fits = first < config_.sectors && count <= config_.sectors - first;
  if (!fits || Touches(config_.bad, first, count, &hit)) {
    ++failures_;
    return out;
  }
  std::int64_t moving = count;
  // hit is still unchanged here because the bad-range check found nothing. A short range starting
  // at first gives moving 0, which Load and Store accept as an empty move.
  if (Touches(config_.shortRanges, first, count, &hit)) moving = hit - first;  // stops before the short sector
  BYTE* bytes = static_cast<BYTE*>(buffer);
  // The write cache affects only cost and head position: the bytes are stored at once either way.
  bool moved = write ? Store(pos, bytes, moving * size) : Load(pos, bytes, moving * size);
  if (!moved) {
    ++failures_;
    return out;
  }
  out.ok = true;
  out.moved = static_cast<DWORD>(moving * size);
  return out;
}

bool SimMedium::Load(std::int64_t pos, BYTE* out, std::int64_t n) {
  if (fd_ >= 0) {
    // Bytes beyond the image's end read as zeros: the medium is as large as
    // the machine file says.
    std::int64_t done = 0;
    while (done < n) {
      ssize_t r = pread(fd_, out + done, static_cast<size_t>(n - done), pos + done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r == 0) break;
      done += r;
    }
    // Reads past the image's end (r == 0) leave the rest of the buffer to be zero-filled.
    std::memset(out + done, 0, static_cast<size_t>(n - done));
    return true;
  }
  store_.Read(pos / config_.sectorSize, n / config_.sectorSize, out);
  return true;
}

bool SimMedium::Store(std::int64_t pos, const BYTE* in, std::int64_t n) {
  if (fd_ >= 0) {
    std::int64_t done = 0;
    while (done < n) {
      ssize_t w = pwrite(fd_, in + done, static_cast<size_t>(n - done), pos + done);
      if (w < 0 && errno == EINTR) continue;
      // A zero-byte pwrite counts as failure, so the loop cannot spin without progress.
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }
  store_.Write(pos / config_.sectorSize, n / config_.sectorSize, in);
  return true;
}
