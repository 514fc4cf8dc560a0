// The processor load of the sweeps' transfers, from how far an
// idle-priority thread could count while they ran compared with an idle
// second. The thread never runs beside the timed sweeps: it would take the
// processor from them and lower the speeds they measure. The load is
// measured in a pass of its own after them, which makes the sweeps'
// transfers again with the thread counting on the same processor.
#include <algorithm>

#include "../support/WinGen.h"
#include "../ui/ufg.h"
#include "phases.h"

namespace {

// Timed transfers of a load pass, per direction: long enough for a steady
// count, short beside a sweep.
constexpr double kLoadPassSeconds = 1.0;
// A pass visits at most as many zones as a plan has.
constexpr std::int32_t kLoadPassMostZones = kMaxTimedZones;
constexpr std::int32_t kLoadPassSections = 16;

// The k-th zone of a load pass: the first zones of sixteen sections of the
// drive, then the zones after them, so that a short pass spreads over the
// whole drive and a long one comes back to a zone as late as it can.
std::int32_t LoadPassZone(std::int32_t k, std::int32_t zoneCount) {
  const std::int32_t sections = std::min(kLoadPassSections, zoneCount);
  const std::int64_t zone = static_cast<std::int64_t>(k % sections) * zoneCount / sections + k / sections;
  return static_cast<std::int32_t>(zone % zoneCount) + 1;
}

// Zones read (or written) as the sweep did, until their timed transfers
// took kLoadPassSeconds: the seconds go to SweepSeconds and the counting
// thread's turns meanwhile to IdleDuringSweep. False when a transfer failed.
bool LoadPass(RunState& run, bool IsRead) {
  double seconds = 0.0;
  for (std::int32_t k = 0; k < kLoadPassMostZones && seconds < kLoadPassSeconds; ++k) {
    if (!TransferZone(run, IsRead, LoadPassZone(k, run.ZoneCount))) return false;
    run.IdleDuringSweep += Bench.IdleCounter.load(std::memory_order_relaxed) - run.IdleSnapshot;
    seconds += static_cast<double>(static_cast<long double>(run.CounterEnd - run.CounterStart) / run.CounterFrequency);
    Application->ProcessMessages();
  }
  run.SweepSeconds += seconds;
  return true;
}

}  // namespace

DWORD IdleThread(void* runNumber) {
  const auto run = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(runNumber));
  if (Bench.StoppedRun.load() >= run) return 0;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
  // The stop is looked at again once the thread counts as counting: a run
  // that starts after this one stopped either sees it counting and waits
  // for it to leave, or stopped it before, and then it does not count.
  Bench.CountingThreads.fetch_add(1);
  if (Bench.StoppedRun.load() < run) {
    // One increment and one test per turn, the same loop during the sweeps
    // and the calibration. The counter has one writer, so no locked add.
    while (!Bench.IdleStop.load(std::memory_order_relaxed)) {
      Bench.IdleCounter.store(Bench.IdleCounter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
  }
  Bench.CountingThreads.fetch_sub(1);
  Bench.CountingThreads.notify_all();
  return 0;
}

std::uint32_t StartIdleThread() {
  // The count starts empty before the thread exists, so that every look at
  // it in this run comes after. An earlier run's thread may be one turn from
  // writing it (stopped, but not yet back on a processor): wait until no
  // thread is inside its loop, so that no count of one run reaches the next.
  for (int counting; (counting = Bench.CountingThreads.load()) > 0;) Bench.CountingThreads.wait(counting);
  Bench.IdleCounter.store(0, std::memory_order_relaxed);
  Bench.IdleStop.store(false);
  const std::uint32_t run = Bench.StartedRun.fetch_add(1) + 1;
  HANDLE thread =
      CreateThread(nullptr, 0, &IdleThread, reinterpret_cast<void*>(static_cast<std::uintptr_t>(run)), 0, nullptr);
  if (thread) CloseHandle(thread);
  return run;
}

void StopIdleThread() {
  Bench.StoppedRun.store(Bench.StartedRun.load());
  Bench.IdleStop.store(true);
}

double CpuUtilization(double bestIdleRate, double sweepSeconds, std::int64_t* idleDuringSweep) {
  const double expected = static_cast<double>(static_cast<long double>(bestIdleRate) * sweepSeconds);
  if (!(expected > 0)) return -1;
  // Within 0 to 100 whatever the count: counted faster than any calibration
  // second, or less than nothing.
  if (static_cast<long double>(*idleDuringSweep) > expected) {
    *idleDuringSweep = RoundHalfEven(static_cast<long double>(expected) - 1);
  }
  if (*idleDuringSweep < 0) *idleDuringSweep = 0;
  return static_cast<double>(100 - static_cast<long double>(*idleDuringSweep) / expected * 100);
}

void MeasureCpuLoad(RunState& run) {
  fg->Label5->SetVisible(true);
  StartIdleThread();
  Sleep(100);  // time for the thread to start counting
  run.SweepSeconds = 0.0;
  run.IdleDuringSweep = 0;
  if (run.ZoneCount <= 0) return;
  if (!LoadPass(run, true)) return;
  // The run measures only after sweeps that went through: the write sweep
  // ran where the run has one.
  if (run.Options.WriteSweep && !LoadPass(run, false)) return;
  double best = 0.0;
  for (int n = 5; n >= 1; --n) {
    fg->Label5->SetCaption("Calculating CPU speed " + IntText(n));
    Application->ProcessMessages();
    run.CounterStart = ReadCounter();
    run.IdleSnapshot = Bench.IdleCounter.load(std::memory_order_relaxed);
    Sleep(1000);
    run.CounterEnd = ReadCounter();
    run.IdleSnapshot = Bench.IdleCounter.load(std::memory_order_relaxed) - run.IdleSnapshot;
    if (run.CounterEnd <= run.CounterStart) continue;
    const double rate =
        static_cast<double>(static_cast<long double>(run.IdleSnapshot) /
                            (static_cast<long double>(run.CounterEnd - run.CounterStart) / run.CounterFrequency));
    if (rate > best) best = rate;
  }
  const double utilization = CpuUtilization(best, run.SweepSeconds, &run.IdleDuringSweep);
  if (utilization >= 0) run.CpuPercent = utilization;
  // A thread that never got to count leaves nothing to compare with.
  fg->Label5->SetCaption(utilization < 0 ? "CPU utilization: not measurable"
                                         : "CPU utilization: " + FixedText(utilization, 1) + "%");
}
