// The results of a test run: a plain record the program fills as it
// measures and hands to its platform. The platform stamps it with the
// drive, the computer and the conditions, keeps the latest one for the
// front end, writes it as the results file (resultsfile.h) and files it in
// the history (history.h) and the metrics (metrics.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "identity.h"
#include "windows.h"

struct ZoneResult {
  std::int32_t Index = 0;  // from 1
  std::int64_t FirstSector = 0;
  std::string Position;  // as the chart labels the zone ("1.00gb")
  // The zone's speeds in KiB/s as the log gives them; none where the zone
  // has no figure (not measured, or its time could not be had).
  std::optional<std::int64_t> Read;
  std::optional<std::int64_t> Write;
};

// The 256 reads of the access time one by one, in milliseconds: a mean can
// hide a few reads that took far longer than the rest.
struct AccessSpread {
  double MinMs = 0;
  double MedianMs = 0;  // the mean of the two middle reads
  double P99Ms = 0;     // the 254th fastest of 256 (nearest rank)
  double MaxMs = 0;
  std::vector<double> ReadsMs;  // each read, in the order they were made
};

enum class RunEnd { Completed, Cancelled, Failed };

struct RunResults {
  // Stamped by the platform when the record is handed over.
  std::string Date;                       // ISO 8601, UTC
  std::optional<std::string> DevicePath;  // the drive's file on this computer, where it has one

  std::string DeviceName;
  HANDLE Device = 0;       // the handle the run's transfers went through
  std::int32_t Unit = -1;  // the port driver's unit behind that handle; -1: a raw device
  std::int32_t SectorSize = 0;
  std::int64_t Sectors = 0;
  bool WriteTest = false;
  bool SizeCheck = false;
  std::optional<double> AccessTimeMs;
  std::optional<AccessSpread> Access;  // with AccessTimeMs
  std::optional<double> BurstKBps;
  std::optional<double> CpuPercent;
  std::vector<ZoneResult> Zones;
  std::optional<double> ReadAverage;
  std::optional<double> WriteAverage;
  RunEnd End = RunEnd::Failed;
  std::string Message;
  // The summary lines the results window shows (not written to the file).
  std::vector<std::string> Summary;

  // Stamped by the platform (version 2 of the file; empty in one of
  // version 1).
  DriveIdentity Drive;
  HostIdentity Host;
  RunConditions Conditions;
};

// Tells the platform that a run on this drive starts now (the port
// driver's unit behind the handle, or -1): it notes the conditions and
// finds the drive's earlier runs for the front end.
void RunStarting(HANDLE device, std::int32_t unit);

// Hands over the results of a run that has just ended: the platform stamps
// them, keeps them as the latest and, with SPINDLEX_RESULTS set, writes that
// file. A file that cannot be written is named on stderr; the program goes on.
void HandOverRunResults(RunResults results);
// Hands over, as a run begins to show its results, the drive it measures
// (the record's drive, options and planned zones; its figures are empty).
// The platform stamps it as above and keeps it, so that the front end can
// tell whether an earlier run's curves are of this drive.
void HandOverRunStart(RunResults start);
// Hands over zone `zone.Index` of that run as a sweep has just measured it,
// with its figures so far (none where the zone has no figure); write: the
// write sweep measured it. The platform keeps it in the started run's record
// and tells the front end, which shows how far the sweep is.
void HandOverZone(bool write, const ZoneResult& zone);

namespace results {

// The latest results handed over, and how many have been (0: none yet).
const RunResults* LatestRunResults();
std::uint64_t RunResultsHandedOver();
// What the latest HandOverRunStart gave, with the zones handed over since;
// nullptr before the first run.
const RunResults* RunStarted();
// Forgets them, and the run that started (tests).
void ResetRunResults();
// Called with the results each time a run's are handed over, once they are
// written and filed; nullptr: none. For the front end.
void SetHandOverHook(void (*hook)(const RunResults& results));
// Called each time a zone is handed over, with the started run's record and
// the zone's index in it (from 1); nullptr: none. For the front end.
void SetZoneHook(void (*hook)(const RunResults& run, bool write, std::int32_t index));

}  // namespace results
