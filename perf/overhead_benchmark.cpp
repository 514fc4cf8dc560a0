// What the program itself costs, apart from the transfers it times.
//
// Host transfers: ReadSectors through the whole stack (the program's transfer
// code, the kernel layer, the host Machine) against a bare pread loop on the
// same RAM-backed loop device, 64 sectors a transfer; and the same pair with
// transfers of no bytes, where the system call returns at once and the
// difference is the stack's own code with little noise around it. Run with
// --benchmark_enable_random_interleaving=true so the pairs alternate. The
// zero-byte pair also runs with a pause before every transfer, as the burst's
// timed read has one, separately and paired within each iteration.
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
// The simulated medium alone: a read of 64 untouched sectors against the
// memset the program's buffer needs anyway, and a write of 64 sectors of
// zeros.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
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

#include "../src/bench/phases.h"
#include "../src/drive/rerode.h"
#include "../tests/support/support.h"
#include "host/host.h"
#include "machine.h"
#include "medium.h"
#include "windows.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kImageBytes = 64 << 20;
constexpr std::int32_t kBlockSectors = 64;
constexpr std::int32_t kSectorSize = 512;

// A 64 MiB image of non-zero bytes on /dev/shm, attached to a loop device
// with direct I/O, and the program's drive table pointing at it through the
// host Machine. Made once, undone at exit.
class RamLoop {
 public:
  static RamLoop& Get() {
    static RamLoop instance;
    return instance;
  }
  const std::string& error() const { return error_; }
  int fd() const { return fd_; }
  void* buffer() const { return buffer_.get(); }

  ~RamLoop() {
    if (fd_ >= 0) close(fd_);
    if (handle_ > 0) CloseHandle(handle_);
    if (!loop_.empty()) std::system(("losetup -d " + loop_).c_str());
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

 private:
  RamLoop() {
    if (geteuid() != 0) {
      error_ = "needs root to attach a loop device";
      return;
    }
    char pattern[] = "/dev/shm/spindlex-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
      error_ = "cannot make a folder on /dev/shm";
      return;
    }
    dir_ = pattern;
    std::string image = dir_ + "/disk.img";
    {
      std::ofstream out(image, std::ios::binary);
      std::vector<char> chunk(1 << 20);
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 + 1);
      for (std::int64_t done = 0; done < kImageBytes; done += chunk.size()) out.write(chunk.data(), chunk.size());
      if (!out) {
        error_ = "cannot write the image";
        return;
      }
    }
    loop_ = testsupport::Capture("losetup --find --show --direct-io=on " + image);
    if (loop_.empty()) {
      error_ = "losetup could not attach the image";
      return;
    }
    fd_ = open(loop_.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = "cannot open " + loop_;
      return;
    }
    HostLoadResult host = MakeHostMachine(loop_.c_str());
    if (!host.machine) {
      error_ = host.error;
      return;
    }
    win32::SetMachine(std::move(host.machine));
    handle_ = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, 0);
    if (handle_ == INVALID_HANDLE_VALUE) {
      handle_ = 0;
      error_ = "the host Machine cannot open " + loop_;
      return;
    }
    Drives = DriveTable{};
    Drives.DriveCount = 1;
    Drives.Row[1].DeviceRef = handle_;
    Drives.Row[1].SectorSize = kSectorSize;
    Drives.Row[1].TotalSectors = static_cast<std::int32_t>(kImageBytes / kSectorSize);
    SelectDrive(1);
    AttachBuffer(buffer_.get(), 65536);
  }

  std::string error_;
  std::string dir_;
  std::string loop_;
  int fd_ = -1;
  HANDLE handle_ = 0;
  std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer_{
      static_cast<std::uint8_t*>(std::aligned_alloc(4096, 65536)), &std::free};
};

// Sequential positions over the image, as a sweep visits them.
std::int32_t NextStart(std::int32_t& start, std::int32_t sectors) {
  std::int32_t now = start;
  start += sectors;
  if (static_cast<std::int64_t>(start + sectors) * kSectorSize > kImageBytes) start = 0;
  return now;
}

// The RAM-backed loop device, or nullptr with the benchmark skipped and why.
RamLoop* LoopOrSkip(benchmark::State& state) {
  RamLoop& loop = RamLoop::Get();
  if (loop.error().empty()) return &loop;
  std::printf("skipped: %s\n", loop.error().c_str());
  state.SkipWithError(loop.error().c_str());
  return nullptr;
}

void Stack(benchmark::State& state, std::int32_t sectors) {
  if (!LoopOrSkip(state)) return;
  std::int32_t start = 0;
  for (auto _ : state) {
    // A zero-length transfer still needs a valid start; every transfer of
    // the sweep moves whole blocks.
    bool ok = ReadSectors(NextStart(start, sectors ? sectors : kBlockSectors), sectors, 0);
    if (!ok) {
      state.SkipWithError("ReadSectors failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Bare(benchmark::State& state, std::int32_t sectors) {
  RamLoop* loopOrNull = LoopOrSkip(state);
  if (!loopOrNull) return;
  RamLoop& loop = *loopOrNull;
  std::int32_t start = 0;
  const std::size_t bytes = static_cast<std::size_t>(sectors) * kSectorSize;
  for (auto _ : state) {
    const std::int64_t pos =
        static_cast<std::int64_t>(NextStart(start, sectors ? sectors : kBlockSectors)) * kSectorSize;
    if (pread(loop.fd(), loop.buffer(), bytes, pos) != static_cast<ssize_t>(bytes)) {
      state.SkipWithError("pread failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The same zero-length transfers, each after a pause as the burst measurement
// makes before its timed read: the processor comes back from idle with cold
// caches and address translations, which the back-to-back loops above never
// see. Each is timed as the program times its transfers: the stack between
// two reads of the program's own counter (ReadCounter, through the kernel
// layer and the host Machine, which warms what a counter read touches), the
// bare pread between two reads of the same clock the host's counter reads.
// In microseconds.
double StackZeroBytesAfterPause(bool* ok) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  Sleep(25);
  const std::int64_t begin = ReadCounter();
  *ok = ReadSectors(104, 0, 0);
  const std::int64_t end = ReadCounter();
  return static_cast<double>(end - begin) * 1e6 / static_cast<double>(frequency.QuadPart);
}

double BareZeroBytesAfterPause(bool* ok) {
  const int fd = RamLoop::Get().fd();
  void* buffer = RamLoop::Get().buffer();
  Sleep(25);
  timespec begin{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &begin);
  *ok = pread(fd, buffer, 0, 104 * kSectorSize) == 0;
  clock_gettime(CLOCK_MONOTONIC, &end);
  return static_cast<double>((end.tv_sec - begin.tv_sec) * 1'000'000'000 + (end.tv_nsec - begin.tv_nsec)) / 1e3;
}

void AfterPause(benchmark::State& state, double (*transfer)(bool* ok)) {
  if (!LoopOrSkip(state)) return;
  for (auto _ : state) {
    bool ok = false;
    const double us = transfer(&ok);
    if (!ok) {
      state.SkipWithError("transfer failed");
      return;
    }
    state.SetIterationTime(us / 1e6);
  }
}

void BM_HostStackZeroBytesAfterPause(benchmark::State& state) { AfterPause(state, StackZeroBytesAfterPause); }
void BM_HostBarePreadZeroBytesAfterPause(benchmark::State& state) { AfterPause(state, BareZeroBytesAfterPause); }

// The pair above runs as two benchmarks seconds apart, and the wake-up cost of
// this shared machine drifts between them by more than the difference sought.
// Here every iteration makes both transfers, each after its own pause, in an
// order that alternates, and the figure is the median of the differences
// within the iterations (counters in microseconds; the manual time is the
// stack's transfer).
void BM_HostStackMinusBareZeroBytesAfterPause(benchmark::State& state) {
  if (!LoopOrSkip(state)) return;
  std::vector<double> stackUs, bareUs, differenceUs;
  bool stackFirst = true;
  for (auto _ : state) {
    bool stackOk = false, bareOk = false;
    double stack = 0, bare = 0;
    if (stackFirst) {
      stack = StackZeroBytesAfterPause(&stackOk);
      bare = BareZeroBytesAfterPause(&bareOk);
    } else {
      bare = BareZeroBytesAfterPause(&bareOk);
      stack = StackZeroBytesAfterPause(&stackOk);
    }
    stackFirst = !stackFirst;
    if (!stackOk || !bareOk) {
      state.SkipWithError("transfer failed");
      return;
    }
    stackUs.push_back(stack);
    bareUs.push_back(bare);
    differenceUs.push_back(stack - bare);
    state.SetIterationTime(stack / 1e6);
  }
  state.counters["stack_us"] = Median(stackUs);
  state.counters["bare_us"] = Median(bareUs);
  state.counters["difference_us"] = Median(differenceUs);
}

BENCHMARK(BM_HostStackMinusBareZeroBytesAfterPause)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_HostStackZeroBytesAfterPause)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60)->Repetitions(6);
BENCHMARK(BM_HostBarePreadZeroBytesAfterPause)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60)->Repetitions(6);

void BM_HostStack64Sectors(benchmark::State& state) { Stack(state, kBlockSectors); }
void BM_HostBarePread64Sectors(benchmark::State& state) { Bare(state, kBlockSectors); }
void BM_HostStackZeroBytes(benchmark::State& state) { Stack(state, 0); }
void BM_HostBarePreadZeroBytes(benchmark::State& state) { Bare(state, 0); }

BENCHMARK(BM_HostStack64Sectors)->Repetitions(8)->MinTime(0.3);
BENCHMARK(BM_HostBarePread64Sectors)->Repetitions(8)->MinTime(0.3);
BENCHMARK(BM_HostStackZeroBytes)->Repetitions(8)->MinTime(0.3);
BENCHMARK(BM_HostBarePreadZeroBytes)->Repetitions(8)->MinTime(0.3);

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
  r.peakMiB = usage.ru_maxrss / 1024.0;  // ru_maxrss is in KiB
  // A run that ended early would look cheap: its log must list every zone
  // (the Qt front end writes no transcript, so the log is the witness).
  ReadLog(dir + "/spindlex.log", &r);
  r.ok = r.planned > 0 && r.readZones == r.planned;
  return r;
}

// A temporary folder with a machine file and a script, removed with it.
class RunFolder {
 public:
  RunFolder(const std::string& machine, const std::string& script) : dir_(temp_.path().string()) {
    if (dir_.empty()) return;
    std::ofstream(dir_ + "/machine.json") << machine << "\n";
    std::ofstream(dir_ + "/test.script") << script;
  }
  const std::string& dir() const { return dir_; }

 private:
  const testsupport::TempDir temp_{"spindlex-run"};
  const std::string dir_;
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
    state.counters["ms_per_zone"] = total / state.iterations() / zones * 1e3;
  }
}

void BM_WholeRunHeadless(benchmark::State& state) { WholeRunPerZone(state, false); }
void BM_WholeRunQtOffscreen(benchmark::State& state) { WholeRunPerZone(state, true); }

BENCHMARK(BM_WholeRunHeadless)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_WholeRunQtOffscreen)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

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

BENCHMARK(BM_WholeRunQtOverHeadless)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
  state.counters["spanned_GiB"] = static_cast<double>(last.planned) * last.zoneKiB / (1 << 20);
}

BENCHMARK(BM_WholeRunBlank4TiBReadWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// The simulated medium on its own: a blank in-memory 4 TiB drive, 64
// sectors a transfer, sequential as a sweep moves.
void SimTransfers(benchmark::State& state, bool write) {
  sim::DriveConfig drive;
  drive.sectors = std::int64_t{1} << 33;
  SimMedium medium(drive);
  std::vector<BYTE> buffer(kBlockSectors * kSectorSize, 0);
  std::int64_t pos = 0;
  for (auto _ : state) {
    SimMedium::Outcome o = medium.Transfer(write, pos, buffer.data(), static_cast<DWORD>(buffer.size()));
    benchmark::DoNotOptimize(o);
    benchmark::DoNotOptimize(buffer.data());
    pos = (pos + static_cast<std::int64_t>(buffer.size())) % (std::int64_t{1} << 30);
  }
  if (medium.store().storedSectors() != 0) state.SkipWithError("zeros were kept");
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
