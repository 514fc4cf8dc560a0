/*
 * Turns a run record into the versioned JSON results file and reads such a file back into a
 * record. Writing builds an ordered JSON object from the record and its drive, host and
 * conditions, turning figures that are not finite into null, and hands the text to
 * win32::WriteWholeFile. Reading first checks that the path is not a folder and loads the text.
 * ParseRunResults then checks the version and refuses the file when the device sizes, a zone, the
 * top-level figures or the averages break their NumberRule. The date, names, status, message and
 * version 2 machine facts are read leniently, and the parse fills a local record that is copied
 * out only on success.
 */
#include "resultsfile.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "outfile.h"
#include "system.h"

namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json OrNull(const std::optional<T>& value) {
  // Wraps a present value as its JSON form and an absent one as null, so every key is written even
  // when the run did not measure it.
  return value ? Json(*value) : Json(nullptr);
}

// A double that JSON can hold: not a number and infinities have no form.
std::optional<double> Finite(const std::optional<double>& value) {
  if (value && std::isfinite(*value)) return value;
  return std::nullopt;
}

// Any value outside the three enumerators also falls through to "failed".
const char* EndName(RunEnd end) {
  switch (end) {
    case RunEnd::Completed:
      return "completed";
    case RunEnd::Cancelled:
      return "cancelled";
    case RunEnd::Failed:
      break;
  }
  return "failed";
}

// Error lines take the form "path: what", e.g. "run.json: not a results file (no JSON object)".
std::string Problem(const std::string& path, const std::string& what) { return path + ": " + what; }

// Reads the value at key of object j as T; a missing key or a value of
// another kind sets *why.
template <class T>
std::optional<T> Get(const Json& j, const char* key, bool nullable, std::string* why) {
  // A missing key sets *why even when nullable; only an explicit null is quietly none.
  if (!j.is_object() || !j.contains(key)) {
    *why = std::string("no \"") + key + "\"";
    return std::nullopt;
  }
  const Json& v = j.at(key);
  // A null where null is not allowed falls through to the kind check below and is refused as the
  // wrong kind.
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
           (std::is_same_v<T, std::string> ? "a text"
            : std::is_same_v<T, bool>      ? "true or false"
                                           : "a number") +
           (nullable ? " or null" : "");
    return std::nullopt;
  }
  return v.get<T>();
}

// What a number of the file stands for, and the values it can have: whole
// numbers for counts and the log's figures, never beyond what the program
// writes there (a zone's figure is a 32-bit count of KiB/s).
struct NumberRule {
  const char* what;  // in a refusal: "a speed in KiB/s"
  // Whether a fraction is refused.
  bool whole;
  // Inclusive bounds, held as long double so 64-bit limits and infinity compare directly.
  long double min;
  long double max;  // infinity: no bound above
};

constexpr long double kNoBound = std::numeric_limits<long double>::infinity();
constexpr long double kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr long double kInt64Max = static_cast<long double>(std::numeric_limits<std::int64_t>::max());
// Zones count from 1, so 0 is refused.
constexpr NumberRule kZoneNumber{"a zone's number", true, 1, kInt32Max};
constexpr NumberRule kSector{"a sector count", true, 0, kInt64Max};
constexpr NumberRule kSectorSize{"a sector size", true, 0, kInt32Max};
// Per-zone figures are whole and held to 32 bits as the log gives them; the zones' means may have
// a fraction but stay under the same bound.
constexpr NumberRule kZoneSpeed{"a speed in KiB/s", true, 0, kInt32Max};
constexpr NumberRule kMeanSpeed{"a speed in KiB/s", false, 0, kInt32Max};
// Burst speed and access time are bounded only below.
constexpr NumberRule kSpeed{"a speed in KiB/s", false, 0, kNoBound};
constexpr NumberRule kMilliseconds{"a time in ms", false, 0, kNoBound};
// A CPU share above 100 is refused.
constexpr NumberRule kPercent{"a share in percent", false, 0, 100};

// Finite bounds print as whole numbers, since every finite bound in the rules is one; infinity
// prints as "any".
std::string BoundText(long double v) { return std::isinf(v) ? "any" : std::to_string(static_cast<long long>(v)); }

// The number at key of object j, held to its rule. A missing key or null
// gives none (*why says so where the key is required); a value of another
// kind, with a fraction where a whole number is due, or out of its rule's
// range sets *why. Every JSON number is exact as a long double here: an
// integer of 64 bits fits its mantissa whole.
std::optional<long double> NumberAt(const Json& j, const char* key, const NumberRule& rule, bool required,
                                    std::string* why) {
  if (!j.is_object() || !j.contains(key)) {
    if (required) *why = std::string("no \"") + key + "\"";
    return std::nullopt;
  }
  const Json& v = j.at(key);
  // A required key given null goes on to the kind check and is refused there as "is not a number".
  if (v.is_null() && !required) return std::nullopt;
  const std::string name = std::string("\"") + key + "\"";
  if (!v.is_number()) {
    *why = name + " is not a number" + (required ? "" : " or null");
    return std::nullopt;
  }
  // Reads the number by its stored kind, so a 64-bit unsigned or signed integer is not first
  // rounded through a double.
  const long double x = v.is_number_unsigned()  ? static_cast<long double>(v.get<std::uint64_t>())
                        : v.is_number_integer() ? static_cast<long double>(v.get<std::int64_t>())
                                                : static_cast<long double>(v.get<double>());
  // Example: a zone read of 1.5 is refused here with "\"read\" is not a whole number".
  if (rule.whole && std::trunc(x) != x) {
    *why = name + " is not a whole number";
    return std::nullopt;
  }
  // Example: cpuPercent 120 gives "\"cpuPercent\" is 120, but a share in percent is from 0 to
  // 100"; a rule with no upper bound says "is never below 0" instead.
  if (x < rule.min || x > rule.max) {
    *why = name + " is " + v.dump() + ", but " + rule.what +
           (std::isinf(rule.max) ? " is never below " + BoundText(rule.min)
                                 : " is from " + BoundText(rule.min) + " to " + BoundText(rule.max));
    return std::nullopt;
  }
  return x;
}

template <class T>
std::optional<T> As(const std::optional<long double>& x) {
  // Cast only after NumberAt has held the value to its rule's range.
  return x ? std::optional<T>(static_cast<T>(*x)) : std::nullopt;
}

// The access reads' distribution; null where the run did not measure them.
Json AccessSpreadJson(const std::optional<AccessSpread>& spread) {
  // A missing spread keeps the key, with a null value.
  if (!spread) return nullptr;
  Json reads = Json::array();
  // A non-finite read becomes null in place, so the list keeps one entry per read, in order.
  for (double ms : spread->ReadsMs) reads.push_back(OrNull(Finite(ms)));
  return Json{{"min", OrNull(Finite(spread->MinMs))},
              {"median", OrNull(Finite(spread->MedianMs))},
              {"p99", OrNull(Finite(spread->P99Ms))},
              {"max", OrNull(Finite(spread->MaxMs))},
              {"reads", std::move(reads)}};
}

Json DriveJson(const DriveIdentity& d) {
  // The image object is written only for a drive that has an image path; otherwise "image" is
  // null.
  Json image = nullptr;
  if (d.ImagePath) {
    image = Json{{"path", *d.ImagePath}, {"fileSystem", OrNull(d.FileSystem)}, {"mountPoint", OrNull(d.MountPoint)}};
  }
  // An empty key is written as null.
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
  // Version 1 files have none of these objects, so the drive, host and conditions keep their
  // defaults; a wrong-kind value sets this local why, which is never checked, and leaves that
  // field unknown.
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
    // The drive object holds no path; it is taken from the device entry read before.
    drive.Path = r->DevicePath;
  }
  if (j.contains("host") && j.at("host").is_object()) {
    const Json& h = j.at("host");
    r->Host.Name = text(h, "name");
    r->Host.Kernel = text(h, "kernel");
    // Version is plain text in the record, so a missing or null value becomes empty.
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

}  // namespace

namespace results {

std::string RunResultsJson(const RunResults& r) {
  Json zones = Json::array();
  for (const ZoneResult& z : r.Zones) {
    zones.push_back(Json{{"index", z.Index},
                         {"firstSector", z.FirstSector},
                         {"position", z.Position},
                         {"read", OrNull(z.Read)},
                         {"write", OrNull(z.Write)}});
  }
  // ordered_json keeps the keys in this order in the file.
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
         {"accessSpreadMs", AccessSpreadJson(r.Access)},
         {"drive", DriveJson(r.Drive)},
         {"host", HostJson(r.Host)},
         {"conditions", ConditionsJson(r.Conditions)}};
  // Names and messages go out as they are; bytes that are not UTF-8 become
  // U+FFFD rather than stop the file from being written.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool WriteRunResults(const std::string& path, const RunResults& results, std::string* error) {
  return win32::WriteWholeFile(path, RunResultsJson(results), error);
}

bool ReadRunResults(const std::string& path, RunResults* results, std::string* error) {
  std::error_code ec;
  // With an error code the check reports false instead of throwing, so a path that cannot be
  // examined is left for the read below to report.
  if (std::filesystem::is_directory(path, ec)) {
    *error = Problem(path, "is a folder, not a results file");
    return false;
  }
  std::string text;
  std::string problem;
  if (!win32::ReadUserFile(path, "results file", &text, &problem)) {
    *error = Problem(path, problem);
    return false;
  }
  return ParseRunResults(text, path, results, error);
}

bool ParseRunResults(const std::string& text, const std::string& path, RunResults* results, std::string* error) {
  // Parsing without exceptions yields a discarded value for malformed text; valid JSON that is an
  // array or a number is refused the same way.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *error = Problem(path, "not a results file (no JSON object)");
    return false;
  }
  std::string why;
  RunResults r;
  // Any whole number is a version; only those this program has written are read.
  auto version = NumberAt(j, "version", {"a version", true, -kNoBound, kNoBound}, true, &why);
  if (!version) {
    *error = Problem(path, "not a results file: " + why);
    return false;
  }
  if (*version < 1 || *version > kResultsVersion) {
    *error = Problem(path, "results file version " + j.at("version").dump() + " (this program reads 1 to " +
                               std::to_string(kResultsVersion) + ")");
    return false;
  }
  // Every refusal after the version check joins a place prefix with the message left in why.
  auto refuse = [&](const std::string& where) {
    *error = Problem(path, where + why);
    return false;
  };
  // Date, device name and path are not checked: a missing or wrong-kind value becomes empty or
  // none, and why is cleared so that it does not refuse the file.
  r.Date = Get<std::string>(j, "date", false, &why).value_or("");
  why.clear();
  if (j.contains("device")) {
    const Json& d = j.at("device");
    r.DeviceName = Get<std::string>(d, "name", false, &why).value_or("");
    r.DevicePath = Get<std::string>(d, "path", true, &why);
    why.clear();
    // Missing or null sizes become 0; out-of-range ones refuse the file.
    r.SectorSize = As<std::int32_t>(NumberAt(d, "sectorSize", kSectorSize, false, &why)).value_or(0);
    r.Sectors = As<std::int64_t>(NumberAt(d, "sectors", kSector, false, &why)).value_or(0);
    if (!why.empty()) return refuse("device: ");
  }
  // Besides the version, only the zones list is required; an empty list is accepted.
  if (!j.contains("zones") || !j.at("zones").is_array()) {
    *error = Problem(path, "not a results file: no \"zones\" list");
    return false;
  }
  for (const Json& z : j.at("zones")) {
    ZoneResult zone;
    // Each step runs only while why is empty, so the first problem in a zone is the one reported.
    auto index = As<std::int32_t>(NumberAt(z, "index", kZoneNumber, true, &why));
    if (why.empty()) zone.Read = As<std::int64_t>(NumberAt(z, "read", kZoneSpeed, false, &why));
    if (why.empty()) zone.Write = As<std::int64_t>(NumberAt(z, "write", kZoneSpeed, false, &why));
    if (why.empty()) zone.FirstSector = As<std::int64_t>(NumberAt(z, "firstSector", kSector, false, &why)).value_or(0);
    // The prefix counts entries in the file from 1, not by the zone's index field: a bad third
    // entry gives "zone 3: ...".
    if (!why.empty() || !index) return refuse("zone " + std::to_string(r.Zones.size() + 1) + ": ");
    zone.Index = *index;
    // Position is optional and never refuses the file.
    zone.Position = Get<std::string>(z, "position", false, &why).value_or("");
    why.clear();
    r.Zones.push_back(std::move(zone));
  }
  // why is empty here, because it is checked after the device entry and cleared after each zone.
  r.AccessTimeMs = As<double>(NumberAt(j, "accessTimeMs", kMilliseconds, false, &why));
  if (why.empty()) r.BurstKBps = As<double>(NumberAt(j, "burstKBps", kSpeed, false, &why));
  if (why.empty()) r.CpuPercent = As<double>(NumberAt(j, "cpuPercent", kPercent, false, &why));
  if (!why.empty()) return refuse("");
  // An averages entry that is not an object reads as no averages, since NumberAt then gives none
  // without a reason.
  if (j.contains("averages")) {
    r.ReadAverage = As<double>(NumberAt(j.at("averages"), "read", kMeanSpeed, false, &why));
    if (why.empty()) r.WriteAverage = As<double>(NumberAt(j.at("averages"), "write", kMeanSpeed, false, &why));
    if (!why.empty()) return refuse("averages: ");
  }
  const std::string status = Get<std::string>(j, "status", false, &why).value_or("");
  // Any status other than "completed" or "cancelled", including a missing one, reads as Failed.
  r.End = status == "completed" ? RunEnd::Completed : status == "cancelled" ? RunEnd::Cancelled : RunEnd::Failed;
  r.Message = Get<std::string>(j, "message", false, &why).value_or("");
  // Machine facts are read last and cannot refuse the file.
  ReadMachineFacts(j, &r);
  *results = std::move(r);
  return true;
}

bool ResultsPathUsable(const std::string& path, std::string* problem) {
  *problem = win32::OutputPathProblem(path);
  // An empty problem means the path may be written.
  return problem->empty();
}

}  // namespace results
