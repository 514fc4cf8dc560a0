// The state of one test run, and the bench module's own state, which every
// run shares for the life of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results.h"
#include "system.h"

// What the user asked of a run, decided once when Run Test is pressed: the
// checkboxes may change while it runs, the run does not.
struct RunOptions {
  bool WriteSweep = false;  // the write test was asked for and the drive offers it
  bool SizeCheck = false;
};

struct RunState {
  RunOptions Options;
  // One entry per planned zone: where it lies, and its figures as the
  // sweeps measure them (none before, and where a zone has no figure).
  std::vector<ZoneResult> Zones;
  std::int64_t CounterStart = 0;
  std::int64_t CounterEnd = 0;
  std::int32_t ZoneCount = 0;
  std::int64_t ZoneSectors = 0;  // sector counts and positions are 64-bit: drives of any size
  std::int32_t BlockSectors = 0;
  std::int64_t CurrentSector = 0;
  std::int64_t IdleSnapshot = 0;
  std::int32_t TransfersPerZone = 0;
  bool TransferOk = false;
  std::int64_t IdleDuringSweep = 0;
  std::int64_t CounterFrequency = 0;
  std::int32_t ZoneKBps = 0;
  double SweepSeconds = 0.0;
  std::int32_t PositionUnit = 0;
  std::string PositionUnitText;
  TextFile LogFile;
  std::int64_t LastSector = 0;
  double AccessTimeMs = 0.0;
  // Each access read's time in ticks, in the order of the reads: the
  // counter is read between two reads, so together they make the interval
  // AccessTimeMs is taken from.
  std::int64_t AccessReadTicks[256] = {};
  double BurstKBps = 0.0;
  std::int32_t MaxTransfer = 0;
  std::uint32_t DeviceFlags = 0;
  // The processor utilization in percent, once measured and measurable.
  std::optional<double> CpuPercent;
};

constexpr int kTransferBufferBytes = 65536;
constexpr int kMaxTimedZones = 20000;

struct BenchState {
  // Aligned for direct I/O on this computer's devices.
  alignas(4096) std::uint8_t TransferBuffer[kTransferBufferBytes];
  // Entry q: ticks of one read transfer in zone q of the latest read sweep.
  std::int32_t ReadTicksPerTransfer[kMaxTimedZones + 1];

  // The counting thread's count and stop flag. The count is written by that
  // thread only and read whole by the main thread; a cache line of their own
  // keeps the main thread's writes to the tables from slowing the count.
  alignas(64) std::atomic<std::int64_t> IdleCounter{0};
  std::atomic<bool> IdleStop{false};
  // Run numbers: the thread of run n must not count on once run n has
  // stopped it, even when it first gets the processor after that.
  std::atomic<std::uint32_t> StartedRun{0};
  std::atomic<std::uint32_t> StoppedRun{0};
  // Counting threads inside their loop, where each turn writes the count: a
  // run empties the count only once no earlier run's thread is there.
  std::atomic<int> CountingThreads{0};
};

// Its atomics are shared with a live thread: it is never assigned afresh.
extern BenchState Bench;
// Empties the buffer and the read times, and tells any counting thread to
// stop; the run numbers go on, so that no earlier run's thread counts again.
void ResetBench();

// Rounds to the nearest integer, halves to even.
std::int64_t RoundHalfEven(long double value);
