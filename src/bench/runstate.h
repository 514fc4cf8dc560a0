// The state of one test run, and what every run shares for the life of the
// process: the transfer buffer, the per-zone read times and the idle count.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "system.h"

struct RunState {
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
  double BurstKBps = 0.0;
  std::int32_t MaxTransfer = 0;
  std::uint32_t DeviceFlags = 0;
  // The processor utilization in percent, once measured and measurable.
  std::optional<double> CpuPercent;
};

constexpr int kTransferBufferBytes = 65536;
constexpr int kMaxTimedZones = 20000;

struct BenchTables {
  // Aligned for direct I/O on this computer's devices.
  alignas(4096) std::uint8_t TransferBuffer[kTransferBufferBytes];
  // Entry q: ticks of one read transfer in zone q of the latest read sweep.
  std::int32_t ReadTicksPerTransfer[kMaxTimedZones + 1];
};

extern BenchTables Bench;

// Written by the counting thread only; read whole by the main thread.
extern std::atomic<std::int64_t> IdleCounter;
extern std::atomic<bool> IdleStop;

// Rounds to the nearest integer, halves to even.
std::int64_t RoundHalfEven(long double value);
