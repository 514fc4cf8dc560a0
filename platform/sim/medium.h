// One simulated medium: its sectors, where their bytes live, its faulty
// ranges, its head and what each transfer costs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "machine_file.h"
#include "sector_store.h"
#include "windows.h"

class SimMedium {
 public:
  explicit SimMedium(const sim::DriveConfig& config);
  ~SimMedium();
  SimMedium(const SimMedium&) = delete;
  SimMedium& operator=(const SimMedium&) = delete;

  // Opens the backing image, if any; an error text, or empty on success.
  std::string Open();

  struct Outcome {
    bool ok = false;
    DWORD moved = 0;
    std::int64_t cost = 0;  // counter ticks
  };
  // Moves n bytes at byte position pos. A transfer must cover whole sectors
  // from a sector boundary; one refused for that never reaches the medium
  // and costs nothing. Every other transfer costs its ticks and moves the
  // head, whether it succeeds or not.
  Outcome Transfer(bool write, std::int64_t pos, void* buffer, DWORD n);

  // Ticks for count sectors from sector first with the head where it is now.
  std::int64_t Cost(bool write, std::int64_t first, std::int64_t count) const;

  // Writes what the write cache holds to the medium, its ranges in
  // ascending order, each as a transfer; the ticks that took. Without a
  // cache, or with nothing in it: 0, and the head stays.
  std::int64_t Flush();
  std::int64_t cachedSectors() const { return cachedSectors_; }

  const sim::DriveConfig& config() const { return config_; }
  // The next of the drive's temperature readings; the last one stays.
  std::optional<double> ReadTemperature() {
    const auto& readings = config_.facts.temperature;
    if (readings.empty()) return std::nullopt;
    return readings[std::min(temperatureReads_++, readings.size() - 1)];
  }
  std::int64_t head() const { return head_; }
  std::int64_t reads() const { return reads_; }
  std::int64_t writes() const { return writes_; }
  std::int64_t failures() const { return failures_; }
  // The bytes of an in-memory medium (unused when an image backs it).
  const SectorStore& store() const { return store_; }

 private:
  bool Touches(const std::vector<sim::SectorRange>& ranges, std::int64_t first, std::int64_t count,
               std::int64_t* firstHit) const;
  bool Load(std::int64_t pos, BYTE* out, std::int64_t n);
  bool Store(std::int64_t pos, const BYTE* in, std::int64_t n);
  // A write's cost with a write cache: into the cache where it fits (a
  // full cache is flushed first), else to the medium.
  std::int64_t CachedWriteCost(std::int64_t first, std::int64_t count);

  sim::DriveConfig config_;
  int fd_ = -1;  // the image; -1: the bytes live in store_
  SectorStore store_;
  std::int64_t head_ = 0;
  std::map<std::int64_t, std::int64_t> cached_;  // written sectors the medium has not yet: first -> end
  std::int64_t cachedSectors_ = 0;
  std::int64_t reads_ = 0;
  std::int64_t writes_ = 0;
  std::int64_t failures_ = 0;
  std::size_t temperatureReads_ = 0;
};
