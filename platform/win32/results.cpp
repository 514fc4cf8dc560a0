/*
 * Keeps the latest run's results for the whole process and writes them out as JSON. RunStarting
 * notes the device, unit and temperature when a run begins. HandOverRunResults then completes the
 * results with date, paths, drive, host and conditions, stores them, writes them to the
 * SPINDLEX_RESULTS file, records them in history and metrics, and calls the hook. ReadRunResults
 * parses such a file back: the version and the zones are strict, and most other fields fall back
 * to defaults.
 */
#include "results.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "history.h"
#include "machine.h"
#include "metrics.h"
#include "outfile.h"

namespace {

using Json = nlohmann::ordered_json;

// State shared by RunStarting, HandOverRunResults and the accessors in namespace win32.
struct Latest {
  RunResults results;
  // Counts handovers since the last reset; while it is 0, LatestRunResults returns nullptr, so a
  // default RunResults is never shown as a run.
  std::uint64_t handedOver = 0;
  // The run that started last: its drive and the conditions then.
  HANDLE device = 0;
  // Device 0 means no run has started; HandOverRunResults sets it back to 0 each time, so a
  // temperature noted for one run is never given to a later handover that had no RunStarting.
  std::int32_t unit = -1;
  std::optional<double> temperatureBefore;
  // The only member that ResetRunResults keeps.
  void (*hook)(const RunResults&) = nullptr;
};

Latest& L() {
  static Latest latest;
  return latest;
}

// Seconds resolution in UTC with a trailing Z; the 20 characters fit the 32-byte buffer.
std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

template <class T>
Json OrNull(const std::optional<T>& value) {
  // An empty optional becomes JSON null, which the reader takes back as nullopt for its nullable
  // fields.
  return value ? Json(*value) : Json(nullptr);
}

// A double that JSON can hold: not a number and infinities have no form.
std::optional<double> Finite(const std::optional<double>& value) {
  if (value && std::isfinite(*value)) return value;
  return std::nullopt;
}

// Any value not listed falls through to "failed"; ReadRunResults maps the three names back and
// reads an unknown status as Failed.
const char* EndName(RunEnd end) {
  switch (end) {
    case RunEnd::Completed: return "completed";
    case RunEnd::Cancelled: return "cancelled";
    case RunEnd::Failed: break;
  }
  return "failed";
}

std::string Problem(const std::string& path, const std::string& what) { return path + ": " + what; }

// Reads the value at key of object j as T; a missing key or a value of
// another kind sets *why.
template <class T>
std::optional<T> Get(const Json& j, const char* key, bool nullable, std::string* why) {
  if (!j.is_object() || !j.contains(key)) {
    *why = std::string("no \"") + key + "\"";
    return std::nullopt;
  }
  const Json& v = j.at(key);
  if (v.is_null() && nullable) return std::nullopt;
  bool fits;
  if constexpr (std::is_same_v<T, std::string>) {
    fits = v.is_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    fits = v.is_boolean();
  } else if constexpr (std::is_integral_v<T>) {
    fits = v.is_number_integer();
  } else {
    fits = v.is_number();
  }
  if (!fits) {
    *why = std::string("\"") + key + "\" is not " +
           (std::is_same_v<T, std::string> ? "a text" : std::is_same_v<T, bool> ? "true or false" : "a number") +
           (nullable ? " or null" : "");
    return std::nullopt;
  }
  return v.get<T>();
}

Json DriveJson(const DriveIdentity& d) {
  Json image = nullptr;
  // The image object appears only for a drive that is an image file; otherwise it is null.
  if (d.ImagePath) {
    image = Json{{"path", *d.ImagePath}, {"fileSystem", OrNull(d.FileSystem)}, {"mountPoint", OrNull(d.MountPoint)}};
  }
  // An empty key is written as null, so a file never carries an empty key string.
  const std::string key = DriveKey(d);
  return Json{{"model", OrNull(d.Model)},
              {"serial", OrNull(d.Serial)},
              {"wwn", OrNull(d.Wwn)},
              {"firmware", OrNull(d.Firmware)},
              {"transport", OrNull(d.Transport)},
              {"linkSpeed", OrNull(d.LinkSpeed)},
              {"rotational", OrNull(d.Rotational)},
              {"logicalSectorSize", OrNull(d.LogicalSectorSize)},
              {"physicalSectorSize", OrNull(d.PhysicalSectorSize)},
              {"bytes", OrNull(d.Bytes)},
              {"image", std::move(image)},
              {"key", key.empty() ? Json(nullptr) : Json(key)}};
}

Json HostJson(const HostIdentity& h) {
  return Json{{"name", OrNull(h.Name)},
              {"kernel", OrNull(h.Kernel)},
              {"version", h.Version},
              {"cpu", OrNull(h.Cpu)},
              {"governor", OrNull(h.Governor)}};
}

Json ConditionsJson(const RunConditions& c) {
  return Json{{"temperatureBeforeC", OrNull(Finite(c.TemperatureBefore))},
              {"temperatureAfterC", OrNull(Finite(c.TemperatureAfter))}};
}

// The drive, host and conditions of a file of version 2; a value of
// another kind than the format's is taken as unknown.
void ReadMachineFacts(const Json& j, RunResults* r) {
  std::string why;
  auto text = [&](const Json& o, const char* key) { return Get<std::string>(o, key, true, &why); };
  auto number = [&](const Json& o, const char* key) { return Get<std::int64_t>(o, key, true, &why); };
  if (j.contains("drive") && j.at("drive").is_object()) {
    const Json& d = j.at("drive");
    DriveIdentity& drive = r->Drive;
    drive.Model = text(d, "model");
    drive.Serial = text(d, "serial");
    drive.Wwn = text(d, "wwn");
    drive.Firmware = text(d, "firmware");
    drive.Transport = text(d, "transport");
    drive.LinkSpeed = text(d, "linkSpeed");
    drive.Rotational = Get<bool>(d, "rotational", true, &why);
    drive.LogicalSectorSize = number(d, "logicalSectorSize");
    drive.PhysicalSectorSize = number(d, "physicalSectorSize");
    drive.Bytes = number(d, "bytes");
    if (d.contains("image") && d.at("image").is_object()) {
      const Json& image = d.at("image");
      drive.ImagePath = text(image, "path");
      drive.FileSystem = text(image, "fileSystem");
      drive.MountPoint = text(image, "mountPoint");
    }
    // The drive JSON has no path of its own, so it is taken from the device path, which
    // ReadRunResults has read before calling this.
    drive.Path = r->DevicePath;
  }
  if (j.contains("host") && j.at("host").is_object()) {
    const Json& h = j.at("host");
    r->Host.Name = text(h, "name");
    r->Host.Kernel = text(h, "kernel");
    // A missing or null version becomes an empty string rather than absent.
    r->Host.Version = text(h, "version").value_or("");
    r->Host.Cpu = text(h, "cpu");
    r->Host.Governor = text(h, "governor");
  }
  if (j.contains("conditions") && j.at("conditions").is_object()) {
    const Json& c = j.at("conditions");
    r->Conditions.TemperatureBefore = Get<double>(c, "temperatureBeforeC", true, &why);
    r->Conditions.TemperatureAfter = Get<double>(c, "temperatureAfterC", true, &why);
  }
}

// Files a completed run in the history, and every run's figures in the
// metrics file; what cannot be written is named on stderr.
void Record(const RunResults& r) {
  // History keeps only completed runs of drives with a key, and only when a history folder is set;
  // metrics are written for every run, failed or cancelled too, whenever a metrics file is set.
  std::string problem, entry;
  if (!win32::HistoryFolder().empty() && r.End == RunEnd::Completed && !DriveKey(r.Drive).empty() &&
      !win32::FileInHistory(win32::HistoryFolder(), r, &entry, &problem)) {
    std::fprintf(stderr, "spindlex: %s: the run was not kept in the history: %s\n", win32::HistoryFolder().c_str(),
                 problem.c_str());
  }
  if (!win32::MetricsFile().empty() && !win32::WriteWholeFile(win32::MetricsFile(), win32::MetricsText(r), &problem)) {
    std::fprintf(stderr, "spindlex: %s: the metrics were not written: %s\n", win32::MetricsFile().c_str(),
                 problem.c_str());
  }
}

}  // namespace

void RunStarting(HANDLE device, std::int32_t unit) {
  L().device = device;
  L().unit = unit;
  L().temperatureBefore = win32::DeviceTemperature(device, unit);
  // Without a history folder the drive is not identified here, and the earlier-run lookup gets an
  // empty key.
  win32::FindEarlierRun(win32::HistoryFolder().empty() ? std::string() : DriveKey(win32::DeviceIdentity(device, unit)));
}

void HandOverRunResults(RunResults results) {
  results.Date = UtcNow();
  std::string path = win32::DeviceHostPath(results.Device, results.Unit);
  results.DevicePath = path.empty() ? std::nullopt : std::optional<std::string>(path);
  results.Drive = win32::DeviceIdentity(results.Device, results.Unit);
  if (win32::Machine* machine = win32::ActiveMachine()) results.Host = machine->Host();
  results.Host.Version = SPINDLEX_VERSION;
  // The temperature before counts only when the handover is for the device and unit RunStarting
  // noted; any other handover gets no before temperature.
  if (L().device == results.Device && L().unit == results.Unit) {
    results.Conditions.TemperatureBefore = L().temperatureBefore;
  }
  L().device = 0;
  L().temperatureBefore.reset();
  results.Conditions.TemperatureAfter = win32::DeviceTemperature(results.Device, results.Unit);
  // The results move into the shared state before they are written, so the file, the history, the
  // metrics and the hook all see the same stored copy, and LatestRunResults already returns it
  // inside the hook.
  L().results = std::move(results);
  ++L().handedOver;
  const char* file = std::getenv("SPINDLEX_RESULTS");
  std::string error;
  // With SPINDLEX_RESULTS unset or empty, no results file is written; a failure is only reported,
  // and the handover goes on.
  if (file && *file && !win32::WriteRunResults(file, L().results, &error)) {
    std::fprintf(stderr, "spindlex: %s: the results were not written: %s\n", file, error.c_str());
  }
  Record(L().results);
  if (L().hook) L().hook(L().results);
}

namespace win32 {

const RunResults* LatestRunResults() { return L().handedOver ? &L().results : nullptr; }
std::uint64_t RunResultsHandedOver() { return L().handedOver; }
// Everything but the hook goes back to its defaults, and the earlier-run lookup is cleared with an
// empty key.
void ResetRunResults() {
  auto* hook = L().hook;
  L() = Latest{};
  L().hook = hook;
  FindEarlierRun("");
}
void SetHandOverHook(void (*hook)(const RunResults&)) { L().hook = hook; }

// ordered_json keeps the keys in the order written here; NaN and infinities go out as null through
// Finite.
std::string RunResultsJson(const RunResults& r) {
  Json zones = Json::array();
  for (const ZoneResult& z : r.Zones) {
    zones.push_back(Json{{"index", z.Index},
                         {"firstSector", z.FirstSector},
                         {"position", z.Position},
                         {"read", OrNull(z.Read)},
                         {"write", OrNull(z.Write)}});
  }
  Json j{{"version", kResultsVersion},
         {"date", r.Date},
         {"device", Json{{"name", r.DeviceName},
                         {"path", OrNull(r.DevicePath)},
                         {"sectorSize", r.SectorSize},
                         {"sectors", r.Sectors}}},
         {"options", Json{{"write", r.WriteTest}, {"sizeCheck", r.SizeCheck}}},
         {"accessTimeMs", OrNull(Finite(r.AccessTimeMs))},
         {"burstKBps", OrNull(Finite(r.BurstKBps))},
         {"cpuPercent", OrNull(Finite(r.CpuPercent))},
         {"zones", std::move(zones)},
         {"averages", Json{{"read", OrNull(Finite(r.ReadAverage))}, {"write", OrNull(Finite(r.WriteAverage))}}},
         {"status", EndName(r.End)},
         {"message", r.Message},
         {"drive", DriveJson(r.Drive)},
         {"host", HostJson(r.Host)},
         {"conditions", ConditionsJson(r.Conditions)}};
  // Names and messages go out as they are; bytes that are not UTF-8 become
  // U+FFFD rather than stop the file from being written.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool WriteRunResults(const std::string& path, const RunResults& results, std::string* error) {
  return WriteWholeFile(path, RunResultsJson(results), error);
}

// The folder test comes first so that a folder gets its own message instead of a read error.
bool ReadRunResults(const std::string& path, RunResults* results, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *error = Problem(path, "is a folder, not a results file");
    return false;
  }
  if (!in) {
    *error = Problem(path, std::string("cannot be read: ") + std::strerror(errno));
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions: malformed text gives a discarded value, reported below like any
  // non-object.
  Json j = Json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *error = Problem(path, "not a results file (no JSON object)");
    return false;
  }
  std::string why;
  RunResults r;
  // The version is the one required field: it must be an integer from 1 to kResultsVersion, so 0
  // or a newer version is refused with both numbers named.
  auto version = Get<int>(j, "version", false, &why);
  if (!version) {
    *error = Problem(path, "not a results file: " + why);
    return false;
  }
  if (*version < 1 || *version > kResultsVersion) {
    *error = Problem(path, "results file version " + std::to_string(*version) + " (this program reads 1 to " +
                               std::to_string(kResultsVersion) + ")");
    return false;
  }
  // Date and device fields that are missing or of the wrong kind fall back to empty text or 0.
  r.Date = Get<std::string>(j, "date", false, &why).value_or("");
  if (j.contains("device")) {
    const Json& d = j.at("device");
    r.DeviceName = Get<std::string>(d, "name", false, &why).value_or("");
    r.DevicePath = Get<std::string>(d, "path", true, &why);
    r.SectorSize = Get<std::int32_t>(d, "sectorSize", false, &why).value_or(0);
    r.Sectors = Get<std::int64_t>(d, "sectors", false, &why).value_or(0);
  }
  if (!j.contains("zones") || !j.at("zones").is_array()) {
    *error = Problem(path, "not a results file: no \"zones\" list");
    return false;
  }
  for (const Json& z : j.at("zones")) {
    // Cleared per zone so that only this zone's index, read and write decide; read and write are
    // checked only while no error is noted, and the first bad zone stops the read, numbered from
    // 1: a bad read in the third entry gives "zone 3: \"read\" is not a number or null".
    why.clear();
    ZoneResult zone;
    auto index = Get<std::int32_t>(z, "index", false, &why);
    zone.Read = why.empty() ? Get<std::int64_t>(z, "read", true, &why) : std::nullopt;
    zone.Write = why.empty() ? Get<std::int64_t>(z, "write", true, &why) : std::nullopt;
    if (!why.empty() || !index) {
      *error = Problem(path, "zone " + std::to_string(r.Zones.size() + 1) + ": " + why);
      return false;
    }
    zone.Index = *index;
    // FirstSector and position are lenient: a missing or wrong value becomes 0 or empty text.
    zone.FirstSector = Get<std::int64_t>(z, "firstSector", false, &why).value_or(0);
    zone.Position = Get<std::string>(z, "position", false, &why).value_or("");
    r.Zones.push_back(std::move(zone));
  }
  // From here on no field can fail the read: a wrong value becomes nullopt, empty text or Failed.
  why.clear();
  r.AccessTimeMs = Get<double>(j, "accessTimeMs", true, &why);
  r.BurstKBps = Get<double>(j, "burstKBps", true, &why);
  r.CpuPercent = Get<double>(j, "cpuPercent", true, &why);
  if (j.contains("averages")) {
    r.ReadAverage = Get<double>(j.at("averages"), "read", true, &why);
    r.WriteAverage = Get<double>(j.at("averages"), "write", true, &why);
  }
  const std::string status = Get<std::string>(j, "status", false, &why).value_or("");
  r.End = status == "completed" ? RunEnd::Completed : status == "cancelled" ? RunEnd::Cancelled : RunEnd::Failed;
  r.Message = Get<std::string>(j, "message", false, &why).value_or("");
  // Absent drive, host or conditions objects leave those parts of the results at their defaults.
  ReadMachineFacts(j, &r);
  *results = std::move(r);
  return true;
}

// Refuses the same paths WriteWholeFile would, so the results path can be checked before a run.
bool ResultsPathUsable(const std::string& path, std::string* problem) {
  *problem = OutputPathProblem(path);
  return problem->empty();
}

}  // namespace win32
