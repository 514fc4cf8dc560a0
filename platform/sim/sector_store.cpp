#include "sector_store.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Whether n bytes hold only zeros. Compared with a block of zeros by the C
// library's memcmp, which runs about as fast as its memset: a write of zeros
// then costs about what a read of them does.
bool AllZero(const BYTE* p, std::size_t n) {
  static const BYTE kZeros[4096] = {};
  while (n > 0) {
    const std::size_t piece = std::min(n, sizeof kZeros);
    if (std::memcmp(p, kZeros, piece) != 0) return false;
    p += piece;
    n -= piece;
  }
  return true;
}

constexpr std::uint64_t Bit(int i) { return std::uint64_t{1} << i; }

}  // namespace

BYTE* SectorStore::At(const Group& g, int i) const {
  return g.bytes.get() + std::popcount(g.kept & (Bit(i) - 1)) * sectorSize_;
}

void SectorStore::Read(std::int64_t first, std::int64_t count, BYTE* out) const {
  if (count <= 0) return;
  const std::int64_t end = first + count;
  auto place = [&](std::int64_t sector) { return out + (sector - first) * sectorSize_; };
  std::int64_t done = first;  // sectors before this one are in out
  for (auto it = groups_.lower_bound(first / kGroupSectors); it != groups_.end(); ++it) {
    const std::int64_t base = it->first * kGroupSectors;
    if (base >= end) break;
    const std::int64_t lo = std::max(first, base);
    const int hi = static_cast<int>(std::min(end, base + kGroupSectors) - base);
    std::memset(place(done), 0, static_cast<std::size_t>((lo - done) * sectorSize_));
    const Group& g = it->second;
    // Runs of kept and of absent sectors, one copy or one fill each.
    for (int i = static_cast<int>(lo - base); i < hi;) {
      const std::uint64_t ahead = g.kept >> i;
      const bool kept = ahead & 1;
      // The run ends at the first sector that differs from sector i.
      const int run = std::min(std::countr_zero(kept ? ~ahead : ahead), hi - i);
      const std::size_t bytes = static_cast<std::size_t>(run * sectorSize_);
      if (kept) {
        std::memcpy(place(base + i), At(g, i), bytes);
      } else {
        std::memset(place(base + i), 0, bytes);
      }
      i += run;
    }
    done = base + hi;
  }
  std::memset(place(done), 0, static_cast<std::size_t>((end - done) * sectorSize_));
}

void SectorStore::Write(std::int64_t first, std::int64_t count, const BYTE* in) {
  if (count <= 0) return;
  const std::int64_t end = first + count;
  for (std::int64_t at = first; at < end;) {
    const std::int64_t index = at / kGroupSectors;
    const std::int64_t base = index * kGroupSectors;
    const std::int64_t upTo = std::min(end, base + kGroupSectors);
    WriteGroup(index, static_cast<int>(at - base), static_cast<int>(upTo - base), in + (at - first) * sectorSize_);
    at = upTo;
  }
}

// Writes sectors lo .. hi - 1 of one group from in.
void SectorStore::WriteGroup(std::int64_t index, int lo, int hi, const BYTE* in) {
  const std::size_t size = static_cast<std::size_t>(sectorSize_);
  auto source = [&](int i) { return in + static_cast<std::size_t>(i - lo) * size; };
  std::uint64_t written = 0;  // the written sectors that are not all zeros
  if (!AllZero(source(lo), static_cast<std::size_t>(hi - lo) * size)) {
    for (int i = lo; i < hi; ++i) {
      if (!AllZero(source(i), size)) written |= Bit(i);
    }
  }
  const std::uint64_t range = (hi - lo == 64 ? ~std::uint64_t{0} : Bit(hi - lo) - 1) << lo;
  auto it = groups_.find(index);
  const std::uint64_t before = it == groups_.end() ? 0 : it->second.kept;
  const std::uint64_t after = (before & ~range) | written;
  if (after == before) {
    // The same sectors stay kept: overwrite them where they lie (and when
    // none was kept nor is, zeros went over zeros: nothing to do).
    for (int i = lo; i < hi; ++i) {
      if (written & Bit(i)) std::memcpy(At(it->second, i), source(i), size);
    }
    return;
  }
  stored_ += std::popcount(after) - std::popcount(before);
  if (after == 0) {
    groups_.erase(it);
    return;
  }
  auto bytes = std::make_unique_for_overwrite<BYTE[]>(static_cast<std::size_t>(std::popcount(after)) * size);
  BYTE* to = bytes.get();
  for (int i = 0; i < 64; ++i) {
    if (!(after & Bit(i))) continue;
    std::memcpy(to, (range & Bit(i)) ? source(i) : At(it->second, i), size);
    to += size;
  }
  if (it == groups_.end()) it = groups_.emplace(index, Group{}).first;
  it->second.kept = after;
  it->second.bytes = std::move(bytes);
}
