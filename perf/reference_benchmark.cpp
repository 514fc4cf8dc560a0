// What the reference device adds to every request beyond its programmed
// cost: the FUSE round trip (the program's system call to the daemon and the
// answer back), which bounds how fast a device it can stand for honestly.
//
//   build/default/perf/reference_benchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// BM_RoundTrip/BYTES: direct reads of BYTES from a device programmed to cost
// nothing (no access time, no transfer time): all that is left is the round
// trip and the daemon copying the bytes. BM_OverCost/BYTES: sequential reads
// on the slow hard disk of the tests (20 MB/s where they read), each less its
// programmed cost: what a measurement on it carries on top of the truth.
// Both report the median of a repetition's reads as us_median (the mean
// hides the machine's stalls no more than the program's figures do).
// Needs FUSE (/dev/fuse, fusermount3) and root for nothing else.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "reference_device.h"

namespace {

std::int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Reads `bytes` at a time, one after the other from the start, each timed;
// `cost`: the programmed nanoseconds of one read, taken off each.
void TimeReads(benchmark::State& state, const refdevice::DeviceProfile& profile, double costNs) {
  refdevice::ReferenceDevice device(SPINDLEX_REFDEVICE, profile);
  if (!device.ok()) {
    state.SkipWithError(("no reference device: " + device.why()).c_str());
    return;
  }
  const auto bytes = static_cast<std::size_t>(state.range(0));
  int fd = open(device.image().c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  void* buffer = nullptr;
  if (fd < 0 || posix_memalign(&buffer, 4096, bytes) != 0) {
    state.SkipWithError("the image does not open for direct I/O");
    if (fd >= 0) close(fd);
    return;
  }
  std::vector<double> us;
  off_t at = 0;
  if (pread(fd, buffer, bytes, at) < 0) state.SkipWithError("a read failed");  // the head to the start
  at += static_cast<off_t>(bytes);
  for (auto _ : state) {
    const std::int64_t before = Now();
    if (pread(fd, buffer, bytes, at) != static_cast<ssize_t>(bytes)) {
      state.SkipWithError("a read failed");
      break;
    }
    us.push_back((static_cast<double>(Now() - before) - costNs) / 1e3);
    at += static_cast<off_t>(bytes);
    if (at + static_cast<off_t>(bytes) > profile.bytes) at = 0;
  }
  if (!us.empty()) {
    std::sort(us.begin(), us.end());
    state.counters["us_median"] = us[us.size() / 2];
    state.counters["us_p90"] = us[us.size() * 9 / 10];
  }
  free(buffer);
  close(fd);
}

void BM_RoundTrip(benchmark::State& state) {
  refdevice::DeviceProfile free;
  free.accessMs = 0;
  free.outerMBps = free.innerMBps = 0;
  TimeReads(state, free, 0);
}
BENCHMARK(BM_RoundTrip)->Arg(512)->Arg(32768)->Arg(65536)->Iterations(2000)->UseRealTime();

void BM_OverCost(benchmark::State& state) {
  refdevice::DeviceProfile disk;
  disk.outerMBps = disk.innerMBps = 20;
  TimeReads(state, disk, static_cast<double>(state.range(0)) / 20e6 * 1e9);
}
BENCHMARK(BM_OverCost)->Arg(512)->Arg(32768)->Arg(65536)->Iterations(300)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
