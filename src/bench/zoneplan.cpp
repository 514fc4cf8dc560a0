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
  const std::int64_t room = static_cast<std::int64_t>(run.LastSector) + 1;
  const std::int64_t otherBlocks = withWriteSweep ? 2 : 1;
  auto spare = [&] { return room - (run.TransfersPerZone + otherBlocks) * run.BlockSectors; };
  if (kZonesBeforeTheLast * run.ZoneSectors <= spare()) return;
  if (spare() < 0 && room >= (1 + otherBlocks) * run.BlockSectors) run.TransfersPerZone = 1;
  if (spare() >= 0) run.ZoneSectors = static_cast<std::int32_t>(spare() / kZonesBeforeTheLast);
}

}  // namespace

void PlanZones(RunState& run, bool withWriteSweep) {
  const std::int32_t sectorSize = CurrentRow().SectorSize;
  run.TransfersPerZone = 32;
  run.ZoneSectors = 33554432 / sectorSize;
  run.ZoneCount = run.LastSector / run.ZoneSectors;
  if (run.ZoneCount < 8) {
    // Small drive: eight zones over the first 99 %.
    run.ZoneSectors = static_cast<std::int32_t>(static_cast<std::int64_t>(run.LastSector) * 99 / 800);
    run.TransfersPerZone = run.ZoneSectors / run.BlockSectors / 4;
    run.ZoneCount = 8;
    if (run.TransfersPerZone < 2) run.TransfersPerZone = 2;
    if (run.TransfersPerZone > 16) run.TransfersPerZone = 16;
    FitLastZone(run, withWriteSweep);
  }
  if (run.ZoneCount > 64) {
    run.ZoneSectors *= 2;
    run.ZoneCount /= 2;
  }
  // Very large drives of large sectors: the per-zone read times hold only
  // so many zones, so space them wider still.
  while (run.ZoneCount > kMaxTimedZones) {
    run.ZoneSectors *= 2;
    run.ZoneCount /= 2;
  }
  if (static_cast<std::int64_t>(run.LastSector) * sectorSize >= 1073741824) {
    run.PositionUnit = 1073741824;
    run.PositionUnitText = "gb";
  } else {
    run.PositionUnit = 1048576;
    run.PositionUnitText = "mb";
  }
}
