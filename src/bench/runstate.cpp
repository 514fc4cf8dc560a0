#include "runstate.h"

#include <cmath>

BenchState Bench;

std::int64_t RoundHalfEven(long double value) { return std::llrint(value); }
