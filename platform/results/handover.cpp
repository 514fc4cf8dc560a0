// How a run's results reach the platform: the record as the program hands
// it over, stamped, kept as the latest, written to the results file and
// filed in the history and the metrics.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "facts.h"
#include "history.h"
#include "metrics.h"
#include "outfile.h"
#include "printable.h"
#include "results.h"
#include "resultsfile.h"

namespace {

// Process-wide state of the hand-over, reached only through L(); ResetRunResults replaces it whole
// but keeps both hooks.
struct Latest {
  RunResults results;
  std::uint64_t handedOver = 0;
  // The run that started last: its drive and the conditions then.
  HANDLE device = 0;
  // device 0 and unit -1 mean no run has started since the last hand-over; HandOverRunResults
  // compares them with the finished run's device and unit.
  std::int32_t unit = -1;
  std::optional<double> temperatureBefore;
  void (*hook)(const RunResults&) = nullptr;
  void (*zoneHook)(const RunResults&, bool, std::int32_t) = nullptr;
  // Holds the started record's zone list, which HandOverZone fills in place as zones arrive.
  RunResults started;  // the drive of the run drawn now, or last
  bool anyStarted = false;
};

Latest& L() {
  static Latest latest;
  return latest;
}

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // gmtime_r gives UTC, formatted like 2026-12-12T14:03:27Z; the 32 bytes hold those 20 characters
  // and the terminator.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Files a completed run in the history, and every run's figures in the
// metrics file; what cannot be written is named on stderr.
void Record(const RunResults& r) {
  std::string problem, entry;
  // Filing needs a history folder, a completed run and a non-empty drive key; a run missing any of
  // these is skipped without a message.
  if (!results::HistoryFolder().empty() && r.End == RunEnd::Completed && !DriveKey(r.Drive).empty() &&
      !results::FileInHistory(results::HistoryFolder(), r, &entry, &problem)) {
    std::fprintf(stderr, "spindlex: %s: the run was not kept in the history: %s\n",
                 OneLine(results::HistoryFolder()).c_str(), OneLine(problem).c_str());
  }
  // Metrics are written for every run, completed or not, whenever a metrics file is set; `problem`
  // is reused and overwritten.
  if (!results::MetricsFile().empty() &&
      !win32::WriteWholeFile(results::MetricsFile(), results::MetricsText(r), &problem)) {
    std::fprintf(stderr, "spindlex: %s: the metrics were not written: %s\n", OneLine(results::MetricsFile()).c_str(),
                 OneLine(problem).c_str());
  }
}

void Stamp(RunResults& results) {
  results.Date = UtcNow();
  std::string path = win32::DeviceHostPath(results.Device, results.Unit);
  // An empty host path is stored as no path rather than as an empty string.
  results.DevicePath = path.empty() ? std::nullopt : std::optional<std::string>(path);
}

}  // namespace

void RunStarting(HANDLE device, std::int32_t unit) {
  L().device = device;
  L().unit = unit;
  // Read before the run so it can be paired with the reading taken after it.
  L().temperatureBefore = win32::DeviceTemperature(device, unit);
  // The earlier run is looked up when a run starts; with history off an empty key is passed and no
  // earlier run is kept.
  results::FindEarlierRun(results::HistoryFolder().empty() ? std::string()
                                                           : DriveKey(win32::DeviceIdentity(device, unit)));
}

void HandOverRunStart(RunResults start) {
  Stamp(start);
  L().started = std::move(start);
  L().anyStarted = true;
}

void HandOverZone(bool write, const ZoneResult& zone) {
  std::vector<ZoneResult>& zones = L().started.Zones;
  // Zone indexes count from 1 and must fall inside the started run's zone list: index 3 replaces
  // Zones[2], while a zone before any start, or 0, or past the end is dropped.
  if (!L().anyStarted || zone.Index < 1 || static_cast<std::size_t>(zone.Index) > zones.size()) return;
  zones[static_cast<std::size_t>(zone.Index - 1)] = zone;
  if (L().zoneHook) L().zoneHook(L().started, write, zone.Index);
}

void HandOverRunResults(RunResults results) {
  Stamp(results);
  results.Drive = win32::DeviceIdentity(results.Device, results.Unit);
  results.Host = win32::ComputerIdentity();
  results.Host.Version = SPINDLEX_VERSION;
  // The temperature before belongs to these results only when the same device and unit started the
  // run; it is cleared either way, so a later run never inherits it.
  if (L().device == results.Device && L().unit == results.Unit) {
    results.Conditions.TemperatureBefore = L().temperatureBefore;
  }
  L().device = 0;
  L().temperatureBefore.reset();
  results.Conditions.TemperatureAfter = win32::DeviceTemperature(results.Device, results.Unit);
  L().results = std::move(results);
  // The counter rises with each hand-over; ResultsWindow compares it with the count taken when a
  // line was emptied.
  ++L().handedOver;
  const char* file = std::getenv("SPINDLEX_RESULTS");
  std::string error;
  // Written only when SPINDLEX_RESULTS names a file; a failure is reported on stderr and the
  // hand-over goes on.
  if (file && *file && !results::WriteRunResults(file, L().results, &error)) {
    std::fprintf(stderr, "spindlex: %s: the results were not written: %s\n", OneLine(file).c_str(),
                 OneLine(error).c_str());
  }
  Record(L().results);
  // The hook runs last, after the stored copy has been written and recorded, and receives that
  // stored copy.
  if (L().hook) L().hook(L().results);
}

namespace results {

// nullptr until the first hand-over after start or after a reset.
const RunResults* LatestRunResults() { return L().handedOver ? &L().results : nullptr; }
std::uint64_t RunResultsHandedOver() { return L().handedOver; }
const RunResults* RunStarted() { return L().anyStarted ? &L().started : nullptr; }
void ResetRunResults() {
  auto* hook = L().hook;
  auto* zoneHook = L().zoneHook;
  // Resets everything else too: the hand-over count drops to 0, the started run is forgotten and
  // device and unit return to 0 and -1.
  L() = Latest{};
  L().hook = hook;
  L().zoneHook = zoneHook;
  // An empty key also drops the cached earlier run of the drive.
  FindEarlierRun("");
}
void SetHandOverHook(void (*hook)(const RunResults&)) { L().hook = hook; }
void SetZoneHook(void (*hook)(const RunResults&, bool, std::int32_t)) { L().zoneHook = hook; }

}  // namespace results
