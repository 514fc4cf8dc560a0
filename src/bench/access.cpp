// Random access time and read burst speed.
#include <algorithm>
#include <vector>

#include "../drive/rerode.h"
#include "phases.h"

std::int64_t ReadCounter() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

// Positions come from a linear congruential generator seeded with AccessSeed, so every run reads
// the same 256 sectors; each draw scales the 32-bit state to 0..lastSector and is capped at 99% of
// it. Example: lastSector 1000 gives highest 990, and a state of 2^31 draws sector 500.
void AccessPositions(std::int64_t lastSector, std::int64_t positions[256]) {
  std::uint32_t state = AccessSeed;
  // lastSector x 99 / 100 without a product that could overflow.
  const std::int64_t highest = lastSector / 100 * 99 + lastSector % 100 * 99 / 100;
  const auto last = static_cast<std::uint64_t>(lastSector);
  for (int k = 0; k < 256; ++k) {
    // The multiply and add wrap modulo 2^32 in the unsigned state.
    state = state * 134775813u + 1;
    // lastSector x state / 2^32, exact over the whole drive: the high half of
    // lastSector times state is whole, the low half's product keeps 64 bits.
    const auto draw = static_cast<std::int64_t>((last >> 32) * state + (((last & 0xFFFFFFFFu) * state) >> 32));
    positions[k] = draw > highest ? highest : draw;
  }
}

// Times 256 single-sector reads back to back; a failed read returns at once with TransferOk false
// and AccessTimeMs unchanged.
void MeasureAccessTime(RunState& run) {
  std::int64_t positions[256];
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  run.CounterFrequency = frequency.QuadPart;
  AccessPositions(run.LastSector, positions);
  // Each read's ticks run from the previous reading, so the 256 entries add up to CounterEnd minus
  // CounterStart.
  std::int64_t before = run.CounterStart = ReadCounter();
  for (int k = 0; k < 256; ++k) {
    run.TransferOk = ReadSectors(positions[k], 1, 0);
    if (!run.TransferOk) return;
    const std::int64_t after = ReadCounter();
    run.AccessReadTicks[k] = after - before;
    before = after;
  }
  run.CounterEnd = before;
  // The mean per read in ms: 25,600,000 ticks at 10,000,000 per second is 2.56 s, or 10 ms per
  // read.
  run.AccessTimeMs = static_cast<double>(static_cast<long double>(run.CounterEnd - run.CounterStart) /
                                         run.CounterFrequency * 1000 / 256);
}

AccessSpread SpreadOfAccessReads(const RunState& run) {
  AccessSpread spread;
  for (std::int64_t ticks : run.AccessReadTicks) {
    spread.ReadsMs.push_back(static_cast<double>(static_cast<long double>(ticks) / run.CounterFrequency * 1000));
  }
  std::vector<double> sorted = spread.ReadsMs;
  std::sort(sorted.begin(), sorted.end());
  spread.MinMs = sorted.front();
  // With 256 sorted reads, the median is the mean of the two middle ones, and index 253 serves as
  // the 99th percentile.
  spread.MedianMs = (sorted[127] + sorted[128]) / 2;
  spread.P99Ms = sorted[253];
  spread.MaxMs = sorted.back();
  return spread;
}

// Each of 32 tries reads 4 sectors at 100, then after the pause times one largest-size read at
// 104; the fastest try is kept, starting from one second of ticks.
void MeasureBurst(RunState& run) {
  std::int64_t fastestTicks = run.CounterFrequency;
  const std::int32_t sectors = run.MaxTransfer / CurrentRow().SectorSize;
  for (int i = 0; i < 32; ++i) {
    run.TransferOk = ReadSectors(100, 4, 0);
    if (!run.TransferOk) return;
    Sleep(125);
    run.CounterStart = ReadCounter();
    run.TransferOk = ReadSectors(104, sectors, 0);
    if (!run.TransferOk) return;
    run.CounterEnd = ReadCounter();
    if (run.CounterEnd - run.CounterStart < fastestTicks) fastestTicks = run.CounterEnd - run.CounterStart;
  }
  // A read faster than one tick counts as one tick, not as infinitely fast.
  if (fastestTicks < 1) fastestTicks = 1;
  // MaxTransfer 65536 gives 64 KiB; 1000 ticks at 10,000,000 per second give 640,000 KiB/s.
  run.BurstKBps =
      static_cast<double>(static_cast<long double>(run.CounterFrequency) / fastestTicks * (run.MaxTransfer / 1024));
}
