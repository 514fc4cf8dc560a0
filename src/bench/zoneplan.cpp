// The zones a sweep visits: how many, how far apart, how many transfers
// each, and the unit of the position labels.
#include "../drive/rerode.h"
#include "phases.h"

namespace {

// On a tiny drive the last of the eight zones can reach past its end. Its
// first block, its timed blocks and, in a write sweep, the closing read must
// lie within sectors 0 .. LastSector: where they do not, the zones move
// closer together, and where even that is not enough a zone gets one timed
// transfer.
void FitLastZone(RunState& run, bool withWriteSweep) {
  constexpr std::int64_t kZonesBeforeTheLast = 7;
  const std::int64_t room = run.LastSector + 1;
  const std::int64_t otherBlocks = withWriteSweep ? 2 : 1;
  auto spare = [&] { return room - (run.TransfersPerZone + otherBlocks) * run.BlockSectors; };
  if (kZonesBeforeTheLast * run.ZoneSectors <= spare()) return;
  if (spare() < 0 && room >= (1 + otherBlocks) * run.BlockSectors) run.TransfersPerZone = 1;
  if (spare() >= 0) run.ZoneSectors = spare() / kZonesBeforeTheLast;
}

}  // namespace

void PlanZones(RunState& run, bool withWriteSweep) {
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
    FitLastZone(run, withWriteSweep);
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
  run.Zones.clear();
  for (std::int32_t q = 1; q <= run.ZoneCount; ++q) {
    ZoneResult zone;
    zone.Index = q;
    zone.FirstSector = (q - 1) * run.ZoneSectors;
    zone.Position = PositionLabel(run, q, sectorSize);
    run.Zones.push_back(std::move(zone));
  }
}
