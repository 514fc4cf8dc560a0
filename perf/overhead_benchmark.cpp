// What the program itself costs, apart from the transfers it times.
//
// Transfers on the null Machine (null_machine.h), whose disk answers every
// transfer at once and moves nothing, so that what a transfer costs there is
// the program's own code: its transfer code, the kernel layer and the
// device's call. The disk is found by the program's own discovery and read
// through ReadSectors, back to back, and after a pause as the burst's timed
// read has one, timed as the program times it (between two counter reads).
// The counter read alone, back to back.
//
// Whole runs: the program's read test of a simulated drive of 5,000 and of
// 20,000 zones (the most a plan has) on the virtual clock, headless and
// under Qt offscreen. The transfers take no wall time there, so the run's
// wall time over the zones is what one zone costs outside its transfers.
// The paired benchmark runs both front ends in every iteration, in turns,
// and reports the median of their ratios within the iterations. And the
// whole read and write test of a blank simulated 4 TiB drive, headless: its
// wall time and the program's peak memory, which is mostly the simulated
// medium's.
//
// The simulated drive alone, through its device: a read of 64 untouched
// sectors against the memset the program's buffer needs anyway, and a write
// of 64 sectors of zeros.
//
// Nothing here needs root or a device of this computer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "drive/rerode.h"
#include "machine.h"
#include "null_machine.h"
#include "sim.h"
#include "windows.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kBlockSectors = 64;
constexpr std::int32_t kSectorSize = 512;
constexpr std::int64_t kNullCylinders = 1000;  // 7.8 GiB

// The null Machine active and its disk discovered, selected and given a
// buffer, as the program does before a run; false when that failed.
bool NullDriveReady() {
  static const bool ready = [] {
    static std::vector<std::uint8_t> buffer(65536);
    win32::SetMachine(MakeNullMachine(kNullCylinders));
    RerodeStart();
    if (!DiscoverDrives(false, "") || Drives.DriveCount != 1) return false;
    SelectDrive(1);
    AttachBuffer(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    return CurrentRow().SectorSize == kSectorSize;
  }();
  return ready;
}

bool NullDriveOrSkip(benchmark::State& state) {
  if (NullDriveReady()) return true;
  state.SkipWithError("the program did not find the null Machine's disk");
  return false;
}

std::int64_t Counter() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// 64 sectors a transfer, sequential over the first GiB as a sweep moves.
void BM_NullReadSectors(benchmark::State& state) {
  if (!NullDriveOrSkip(state)) return;
  std::int64_t start = 0;
  for (auto _ : state) {
    if (!ReadSectors(start, kBlockSectors, 0)) {
      state.SkipWithError("ReadSectors failed");
      return;
    }
    start = (start + kBlockSectors) % (std::int64_t{1} << 21);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NullReadSectors)->Repetitions(8)->MinTime(0.3);

// The program's counter read: through the kernel layer to the Machine's
// clock (the null Machine reads the same clock as the host Machine).
void BM_NullCounterRead(benchmark::State& state) {
  if (!NullDriveOrSkip(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(Counter());
}
BENCHMARK(BM_NullCounterRead)->Repetitions(8)->MinTime(0.3);

// After a pause the processor comes back from idle with cold caches and
// address translations, which the back-to-back loop never sees. Each
// iteration makes two timed intervals, each after its own pause of 25 ms,
// in an order that alternates: the burst's timed read (128 sectors at sector
// 104 between two counter reads, as the program times it) and the two
// counter reads with nothing between them. The figure is the median of the
// differences within the iterations, in microseconds: what the program's
// own code adds to a read after a pause. (The manual time is the read's.)
double TimedAfterPause(bool transfer, bool* ok) {
  Sleep(25);
  const std::int64_t begin = Counter();
  *ok = !transfer || ReadSectors(104, 128, 0);
  const std::int64_t end = Counter();
  return static_cast<double>(end - begin) / 1e3;  // the null Machine counts nanoseconds
}

void BM_NullReadAfterPause(benchmark::State& state) {
  if (!NullDriveOrSkip(state)) return;
  std::vector<double> readUs, emptyUs, differenceUs;
  bool readFirst = true;
  for (auto _ : state) {
    bool readOk = false, emptyOk = false;
    double read = 0, empty = 0;
    if (readFirst) {
      read = TimedAfterPause(true, &readOk);
      empty = TimedAfterPause(false, &emptyOk);
    } else {
      empty = TimedAfterPause(false, &emptyOk);
      read = TimedAfterPause(true, &readOk);
    }
    readFirst = !readFirst;
    if (!readOk || !emptyOk) {
      state.SkipWithError("ReadSectors failed");
      return;
    }
    readUs.push_back(read);
    emptyUs.push_back(empty);
    differenceUs.push_back(read - empty);
    state.SetIterationTime(read / 1e6);
  }
  state.counters["read_us"] = Median(readUs);
  state.counters["empty_us"] = Median(emptyUs);
  state.counters["difference_us"] = Median(differenceUs);
}
BENCHMARK(BM_NullReadAfterPause)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// What one whole run of the program cost, and what its log lists.
struct WholeRunResult {
  bool ok = false;           // exit status 0 and a read speed logged for every planned zone
  double seconds = 0;        // wall time from start to exit
  double peakMiB = 0;        // the program's peak resident memory
  std::int32_t planned = 0;  // "N zones to be tested"
  std::int64_t zoneKiB = 0;  // "(M kb zones)"
  std::int32_t readZones = 0;
  std::int32_t writeZones = 0;
};

bool StartsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// Counts the zone speeds the log lists under the read and the write sweep.
void ReadLog(const std::string& path, WholeRunResult* r) {
  std::ifstream log(path);
  std::string line;
  enum { kOther, kRead, kWrite } part = kOther;
  while (std::getline(log, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    long long zoneKiB = 0;
    int planned = 0;
    if (std::sscanf(line.c_str(), "%d zones to be tested (%lldkb zones)", &planned, &zoneKiB) == 2) {
      r->planned = planned;
      r->zoneKiB = zoneKiB;
      part = kRead;
    } else if (line == "Write speeds") {
      part = kWrite;
    } else if (StartsWith(line, "Burst speed:") || StartsWith(line, "Average write speed:")) {
      part = kOther;
    } else if (part != kOther && !line.empty() && line.find_first_not_of("-0123456789") == std::string::npos) {
      ++(part == kRead ? r->readZones : r->writeZones);
    }
  }
}

// One whole test of the program on the simulated machine in dir/machine.json,
// playing dir/test.script.
WholeRunResult WholeRun(const std::string& dir, bool qt) {
  WholeRunResult r;
  std::vector<std::string> env = {"SPINDLEX_MACHINE=" + dir + "/machine.json",
                                  "SPINDLEX_SCRIPT=" + dir + "/test.script", "PATH=/usr/bin:/bin"};
  if (qt) {
    env.push_back("QT_QPA_PLATFORM=offscreen");
  } else {
    env.push_back("SPINDLEX_UI=headless");
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = SPINDLEX_PROGRAM;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/transcript.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The log goes to the working directory: the run's own folder.
  std::string oldDir = fs::current_path().string();
  fs::current_path(dir);
  fs::remove(dir + "/spindlex.log");
  auto begin = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  int status = 0;
  rusage usage{};
  if (spawned == 0) wait4(pid, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  fs::current_path(oldDir);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
  r.seconds = std::chrono::duration<double>(end - begin).count();
  r.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  // A run that ended early would look cheap: its log must list every zone
  // (the Qt front end writes no transcript, so the log is the witness).
  ReadLog(dir + "/spindlex.log", &r);
  r.ok = r.planned > 0 && r.readZones == r.planned;
  return r;
}

// A temporary folder with a machine file and a script, removed with it;
// dir() is empty when it could not be made.
class RunFolder {
 public:
  RunFolder(const std::string& machine, const std::string& script) {
    std::string pattern = (fs::temp_directory_path() / "spindlex-run-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    dir_ = pattern;
    std::ofstream(dir_ + "/machine.json") << machine << "\n";
    std::ofstream(dir_ + "/test.script") << script;
  }
  ~RunFolder() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Simulated drives of whole cylinders (255 x 63 sectors) whose plans have
// these many zones of 64 MiB.
std::int64_t SectorsForZones(std::int64_t zones) {
  if (zones == 5000) return 655371675;
  if (zones == 20000) return 2621454570;
  return -1;
}

std::string DriveOfZones(std::int64_t zones) {
  return R"({ "clock": "virtual", "drives": [ { "sectors": )" + std::to_string(SectorsForZones(zones)) + " } ] }";
}

constexpr const char* kReadTest = "click Button2\nwait Button1 \"&Ok\"\n";

void WholeRunPerZone(benchmark::State& state, bool qt) {
  const auto zones = static_cast<std::int32_t>(state.range(0));
  RunFolder folder(DriveOfZones(zones), kReadTest);
  if (folder.dir().empty()) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    WholeRunResult r = WholeRun(folder.dir(), qt);
    if (!r.ok || r.readZones != zones) {
      state.SkipWithError("the run failed or did not draw every zone");
      break;
    }
    state.SetIterationTime(r.seconds);
    total += r.seconds;
  }
  if (state.iterations() > 0) {
    state.counters["ms_per_zone"] = total / static_cast<double>(state.iterations()) / zones * 1e3;
  }
}

void BM_WholeRunHeadless(benchmark::State& state) { WholeRunPerZone(state, false); }
void BM_WholeRunQtOffscreen(benchmark::State& state) { WholeRunPerZone(state, true); }

BENCHMARK(BM_WholeRunHeadless)
    ->Arg(5000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(BM_WholeRunQtOffscreen)
    ->Arg(5000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);

// Both front ends in every iteration, the order alternating, so that the
// drift of a shared machine falls on both: counters are medians over the
// iterations (ms per zone of each, and Qt over headless within an
// iteration, with the smallest and largest of those ratios).
void BM_WholeRunQtOverHeadless(benchmark::State& state) {
  const auto zones = static_cast<std::int32_t>(state.range(0));
  RunFolder folder(DriveOfZones(zones), kReadTest);
  if (folder.dir().empty()) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  std::vector<double> headless, qt, ratio;
  bool qtFirst = false;
  for (auto _ : state) {
    WholeRunResult h, q;
    if (qtFirst) {
      q = WholeRun(folder.dir(), true);
      h = WholeRun(folder.dir(), false);
    } else {
      h = WholeRun(folder.dir(), false);
      q = WholeRun(folder.dir(), true);
    }
    qtFirst = !qtFirst;
    if (!h.ok || !q.ok || h.readZones != zones || q.readZones != zones) {
      state.SkipWithError("a run failed or did not draw every zone");
      break;
    }
    headless.push_back(h.seconds / zones * 1e3);
    qt.push_back(q.seconds / zones * 1e3);
    ratio.push_back(q.seconds / h.seconds);
    state.SetIterationTime(q.seconds);
  }
  state.counters["headless_ms_per_zone"] = Median(headless);
  state.counters["qt_ms_per_zone"] = Median(qt);
  state.counters["qt_over_headless"] = Median(ratio);
  if (!ratio.empty()) {
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
  }
}

BENCHMARK(BM_WholeRunQtOverHeadless)
    ->Arg(5000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The whole read and write test of a blank 4 TiB drive (2^33 sectors of 512
// bytes), headless, on the virtual clock: the transfers take no wall time,
// so what is left is the program and the simulated medium. The counters say
// how much of the surface the zone plan spans (zones x zone size), which is
// the whole 4 TiB only where the drive table holds the drive's true size.
void BM_WholeRunBlank4TiBReadWrite(benchmark::State& state) {
  RunFolder folder(R"({ "clock": "virtual", "drives": [ { "sectors": 8589934592 } ] })",
                   "answer Yes\ncheck cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n");
  if (folder.dir().empty()) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  WholeRunResult last;
  double peakMiB = 0;
  for (auto _ : state) {
    last = WholeRun(folder.dir(), false);
    if (!last.ok || last.writeZones != last.planned) {
      state.SkipWithError("the run failed or did not write every zone");
      return;
    }
    state.SetIterationTime(last.seconds);
    peakMiB = std::max(peakMiB, last.peakMiB);
  }
  state.counters["peak_MiB"] = peakMiB;
  state.counters["zones"] = last.planned;
  state.counters["spanned_GiB"] = static_cast<double>(last.planned) * static_cast<double>(last.zoneKiB) / (1 << 20);
}

BENCHMARK(BM_WholeRunBlank4TiBReadWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// The simulated drive on its own, through the device its Machine opens: a
// blank in-memory 4 TiB drive on the virtual clock, 64 sectors a transfer,
// sequential as a sweep moves.
void SimTransfers(benchmark::State& state, bool write) {
  SimLoadResult loaded =
      LoadMachineText(R"({ "clock": "virtual", "drives": [ { "sectors": 8589934592 } ] })", ".", "machine");
  std::unique_ptr<win32::Device> device =
      loaded.machine ? loaded.machine->Open("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, 0)
                     : nullptr;
  if (!device) {
    state.SkipWithError(("no simulated drive: " + loaded.error).c_str());
    return;
  }
  std::vector<BYTE> buffer(kBlockSectors * kSectorSize, 0);
  const auto bytes = static_cast<DWORD>(buffer.size());
  std::int64_t pos = 0;
  for (auto _ : state) {
    DWORD moved = 0;
    const bool ok =
        write ? device->Write(pos, buffer.data(), bytes, &moved) : device->Read(pos, buffer.data(), bytes, &moved);
    if (!ok || moved != bytes) {
      state.SkipWithError("the transfer failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
    pos = (pos + static_cast<std::int64_t>(buffer.size())) % (std::int64_t{1} << 30);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
}

// What the read has to do anyway: fill the program's buffer.
void BM_Memset64Sectors(benchmark::State& state) {
  std::vector<BYTE> buffer(kBlockSectors * kSectorSize, 1);
  for (auto _ : state) {
    std::memset(buffer.data(), 0, buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
}
void BM_SimReadUntouched64Sectors(benchmark::State& state) { SimTransfers(state, false); }
void BM_SimWriteZeros64Sectors(benchmark::State& state) { SimTransfers(state, true); }

BENCHMARK(BM_Memset64Sectors)->Repetitions(8)->MinTime(0.2);
BENCHMARK(BM_SimReadUntouched64Sectors)->Repetitions(8)->MinTime(0.2);
BENCHMARK(BM_SimWriteZeros64Sectors)->Repetitions(8)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
