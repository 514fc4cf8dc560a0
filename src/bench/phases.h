// The phases of a test run; each works on the run's RunState.
#pragma once

#include "results.h"
#include "runstate.h"
#include "windows.h"

class TChartSeries;
class Tfm;
struct DriveRow;

constexpr std::uint32_t AccessSeed = 16922403;  // 0x01023723

// The high-resolution counter, in ticks.
std::int64_t ReadCounter();

// withWriteSweep: a write sweep follows the read sweep, so a zone takes one
// block more (the closing read). Lays out run.Zones, one entry per zone
// without figures.
void PlanZones(RunState& run, bool withWriteSweep = false);
// The driver's largest transfer as a run uses it: -1 (no limit) and values
// above 65,536 give 65,536; values below 32,768 give 32,768.
std::int32_t ClampMaxTransfer(std::int32_t bytes);
// The 256 access positions for a drive whose last sector is lastSector.
void AccessPositions(std::int64_t lastSector, std::int64_t positions[256]);
void MeasureAccessTime(RunState& run);
// The access reads' times as a distribution; the run must have measured them.
AccessSpread SpreadOfAccessReads(const RunState& run);
void MeasureBurst(RunState& run);
// The transfers of zone q (1-based): the untimed first block (a write is
// flushed), then the timed blocks (after writes the flush and the closing
// read too) between CounterStart and CounterEnd, with IdleSnapshot taken
// right before. False, with TransferOk false, when a transfer failed.
bool TransferZone(RunState& run, bool IsRead, std::int32_t q);
// Sweeps the zones, drawing each figure on Series; each zone's figure goes
// to run.Zones as it is measured, and the zone to the platform.
void SweepZones(RunState& run, bool IsRead, TChartSeries* Series);
// The drive position of zone q's first sector as the speed chart labels it
// ("1.00gb").
std::string PositionLabel(const RunState& run, std::int32_t q, std::int32_t sectorSize);
void ProbeDriveSize(RunState& run);

DWORD IdleThread(void* runNumber);
// Starts this run's counting thread; returns the run's number.
std::uint32_t StartIdleThread();
// Tells this run's counting thread to stop.
void StopIdleThread();
void MeasureCpuLoad(RunState& run);
// The utilization in percent from the best idle rate, or a negative value
// when it cannot be measured.
double CpuUtilization(double bestIdleRate, double sweepSeconds, std::int64_t* idleDuringSweep);

void WriteSummary(RunState& run);
// Decimals of an access time: one from 1 ms on, and below that as many as
// give three significant digits, so that a solid-state drive's 0.0734 ms
// does not read 0.1.
std::uint16_t AccessTimeDecimals(double ms);
// The log's lines of the access time and the burst speed, which the
// summary the platform is handed repeats.
std::string AccessTimeLine(double ms);
std::string BurstLine(double kbps);
// The most bytes a run's log can take on this drive.
std::int64_t LogRoomBytes(const DriveRow& drive);
// The top of the burst chart's axis: 80 MB/s while the bar fits, else room
// for the bar and its mark, as the access-time chart makes above 25 ms.
double BurstAxisMaximum(double mbps);

// How far a run got, for its results.
struct RunProgress {
  bool AccessMeasured = false;
  bool BurstMeasured = false;
  bool Swept = false;  // the results window was prepared: its lines and labels are this run's
};
// The options of a run started now from the main window's checkboxes.
RunOptions OptionsAtRunTest(const Tfm& form, const DriveRow& drive);
// The run's results as the platform takes them: the drive, the options, the
// figures the run has, its zones as the sweeps measured them.
RunResults CollectRunResults(const RunState& run, const RunProgress& progress, RunEnd end, const std::string& message);
// The drive the current run measures, its options and its planned zones, as
// the results of a run have them, without figures.
RunResults RunDriveRecord(const RunState& run);
