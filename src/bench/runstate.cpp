#include "runstate.h"

#include <cmath>

BenchTables Bench;
std::atomic<std::int64_t> IdleCounter{0};
std::atomic<bool> IdleStop{false};

std::int64_t RoundHalfEven(long double value) { return std::llrint(value); }
