/*
 * Holds the process-wide bench state and the reset that stops counting before clearing its tables.
 */
#include "runstate.h"

#include <cmath>
#include <cstring>

#include "phases.h"

BenchState Bench;

void ResetBench() {
  StopIdleThread();
  std::memset(Bench.TransferBuffer, 0, sizeof Bench.TransferBuffer);
  std::memset(Bench.ReadTicksPerTransfer, 0, sizeof Bench.ReadTicksPerTransfer);
}

// std::llrint rounds halves to even under the default rounding mode.
std::int64_t RoundHalfEven(long double value) { return std::llrint(value); }
