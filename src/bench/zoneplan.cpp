// The zones a sweep visits: how many, how far apart, how many transfers
// each, and the unit of the position labels.
#include "../drive/rerode.h"
#include "phases.h"

void PlanZones(RunState& run) {
  const std::int32_t sectorSize = CurrentRow().SectorSize;
  run.TransfersPerZone = 32;
  run.ZoneSectors = 33554432 / sectorSize;
  // Counted in 64 bits: a drive of any size has more zones of 32 MiB than
  // 32 bits hold before the spacing below widens them.
  std::int64_t zones = run.LastSector / run.ZoneSectors;
  if (zones < 8) {
    // Small drive: eight zones over the first 99 %.
    run.ZoneSectors = run.LastSector * 99 / 800;
    run.TransfersPerZone = static_cast<std::int32_t>(run.ZoneSectors / run.BlockSectors / 4);
    zones = 8;
    if (run.TransfersPerZone < 2) run.TransfersPerZone = 2;
    if (run.TransfersPerZone > 16) run.TransfersPerZone = 16;
  }
  if (zones > 64) {
    run.ZoneSectors *= 2;
    zones /= 2;
  }
  // Large drives: the per-zone read times hold at most kMaxTimedZones
  // zones, so space them wider still.
  while (zones > kMaxTimedZones) {
    run.ZoneSectors *= 2;
    zones /= 2;
  }
  run.ZoneCount = static_cast<std::int32_t>(zones);
  if (static_cast<long double>(run.LastSector) * sectorSize >= 1073741824) {
    run.PositionUnit = 1073741824;
    run.PositionUnitText = "gb";
  } else {
    run.PositionUnit = 1048576;
    run.PositionUnitText = "mb";
  }
}
