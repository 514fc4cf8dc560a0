// The bytes of an in-memory medium. A medium of terabytes is mostly zeros,
// and a write test writes zeros over most of it: a sector that holds only
// zeros, written or never written, is kept as nothing at all, and a sector
// that holds anything else as its own bytes and little more.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "windows.h"

class SectorStore {
 public:
  explicit SectorStore(std::int64_t sectorSize) : sectorSize_(sectorSize) {}

  // count sectors from sector first into out (count x sector size bytes).
  void Read(std::int64_t first, std::int64_t count, BYTE* out) const;
  // count sectors from in to sector first onwards.
  void Write(std::int64_t first, std::int64_t count, const BYTE* in);

  // Sectors kept, i.e. those that hold something other than zeros.
  std::int64_t storedSectors() const { return stored_; }
  // Groups of sectors with at least one kept.
  std::size_t groups() const { return groups_.size(); }

 private:
  // Sectors are kept in aligned groups of 64: one bit per sector says
  // whether it is kept, and the kept ones lie back to back in sector order,
  // so a run of kept sectors is one run of bytes.
  static constexpr std::int64_t kGroupSectors = 64;
  struct Group {
    std::uint64_t kept = 0;
    std::unique_ptr<BYTE[]> bytes;  // popcount(kept) sectors
  };

  // Where sector i of a group lies in its bytes.
  BYTE* At(const Group& g, int i) const;
  void WriteGroup(std::int64_t index, int lo, int hi, const BYTE* in);

  std::int64_t sectorSize_;
  std::map<std::int64_t, Group> groups_;  // by group index: first sector / 64
  std::int64_t stored_ = 0;
};
