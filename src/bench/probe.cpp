// How far the drive really reads, when the table's size may be wrong.
#include <limits>

#include "../drive/rerode.h"
#include "phases.h"

void ProbeDriveSize(RunState& run) {
  // The largest sector whose byte position a transfer can still carry.
  const std::int64_t kLargest = std::numeric_limits<std::int64_t>::max() / CurrentRow().SectorSize - 1;
  auto readable = [](std::int64_t sector) { return ReadSectors(sector, 1, 0); };
  std::int64_t p = CurrentRow().TotalSectors;
  // Step up; stop at the largest sector number rather than overflow.
  while (readable(p)) {
    if (p == kLargest) break;
    p = p + 1000000 > kLargest ? kLargest : p + 1000000;
  }
  std::int64_t lo = 0, hi = p, mid = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    if (readable(mid)) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  while (!readable(mid)) {
    // Nothing reads at all: keep the table's size.
    if (mid == 0) return;
    --mid;
  }
  if (mid - 1 < 0) return;
  // The search takes the first unreadable sector it meets for the end. Below
  // the table's last sector that is a bad stretch, not the end: the table's
  // size stays, and the sweep reports the stretch as a read error.
  if (mid < CurrentRow().TotalSectors - 1) return;
  run.LastSector = mid - 1;
}
