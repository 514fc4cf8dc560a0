// What the write guard's look at a blank device costs: the content sample
// alone, and the whole listing of a device that may be written (the claim,
// the inspection, the sample), on a sparse 4 TiB image of zeros in a
// temporary folder, whose reads reach no disk. What the sample would cost
// on a hard disk is worked out from what it reads: each place it reads is a
// random access (8 ms, the figure of a 7,200 rpm disk), and its bytes move at
// 150 MB/s.
//
//   build/default/perf/guard_benchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "content.h"
#include "host.h"
#include "machine.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFourTiB = std::int64_t{4} << 40;
constexpr double kHardDiskAccessSeconds = 0.008;
constexpr double kHardDiskBytesPerSecond = 150e6;

// A sparse image of zeros in a folder of its own, removed at the end.
struct SparseImage {
  explicit SparseImage(std::int64_t bytes) {
    char pattern[] = "/tmp/spindlex-guard-benchmark-XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder = pattern;
    path = (folder / "blank.img").string();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, bytes) != 0) path.clear();
    if (fd >= 0) close(fd);
  }
  ~SparseImage() {
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
  fs::path folder;
  std::string path;
};

void BM_SampleBlank4TiB(benchmark::State& state) {
  SparseImage image(kFourTiB);
  int fd = image.path.empty() ? -1 : open(image.path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("no sparse 4 TiB image could be made in /tmp");
    return;
  }
  for (auto _ : state) {
    host::ContentSample sample = host::SampleContent(fd, kFourTiB);
    if (!sample.blank) state.SkipWithError("the blank image's sample found data");
  }
  close(fd);
  std::int64_t bytes = 0;
  const auto places = host::SamplePlaces(kFourTiB, 4096);
  for (const host::Stretch& s : places) bytes += s.length;
  state.counters["places"] = static_cast<double>(places.size());
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["hard_disk_s"] = static_cast<double>(places.size()) * kHardDiskAccessSeconds +
                                  static_cast<double>(bytes) / kHardDiskBytesPerSecond;
}
BENCHMARK(BM_SampleBlank4TiB)->Unit(benchmark::kMillisecond)->Iterations(5);

// The listing of one blank device as discovery makes it: opened for writing,
// claimed, inspected and sampled.
void BM_ListBlank4TiB(benchmark::State& state) {
  SparseImage image(kFourTiB);
  if (image.path.empty()) {
    state.SkipWithError("no sparse 4 TiB image could be made in /tmp");
    return;
  }
  for (auto _ : state) {
    HostLoadResult loaded = MakeHostMachine(image.path.c_str());
    auto device = loaded.machine ? loaded.machine->Open("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE, 0)
                                 : nullptr;
    if (!device) state.SkipWithError("the image could not be opened");
    benchmark::DoNotOptimize(device.get());
  }
}
BENCHMARK(BM_ListBlank4TiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
