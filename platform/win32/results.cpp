#include "results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "machine.h"

namespace {

using Json = nlohmann::ordered_json;

struct Latest {
  RunResults results;
  std::uint64_t handedOver = 0;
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
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

template <class T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A double that JSON can hold: not a number and infinities have no form.
std::optional<double> Finite(const std::optional<double>& value) {
  if (value && std::isfinite(*value)) return value;
  return std::nullopt;
}

const char* EndName(RunEnd end) {
  switch (end) {
    case RunEnd::Completed: return "completed";
    case RunEnd::Cancelled: return "cancelled";
    case RunEnd::Failed: break;
  }
  return "failed";
}

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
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

// The access reads' distribution; null where the run did not measure them.
Json AccessSpreadJson(const std::optional<AccessSpread>& spread) {
  if (!spread) return nullptr;
  Json reads = Json::array();
  for (double ms : spread->ReadsMs) reads.push_back(OrNull(Finite(ms)));
  return Json{{"min", OrNull(Finite(spread->MinMs))},
              {"median", OrNull(Finite(spread->MedianMs))},
              {"p99", OrNull(Finite(spread->P99Ms))},
              {"max", OrNull(Finite(spread->MaxMs))},
              {"reads", std::move(reads)}};
}

}  // namespace

void HandOverRunResults(RunResults results) {
  results.Date = UtcNow();
  std::string path = win32::DeviceHostPath(results.Device, results.Unit);
  results.DevicePath = path.empty() ? std::nullopt : std::optional<std::string>(path);
  L().results = std::move(results);
  ++L().handedOver;
  const char* file = std::getenv("SPINDLEX_RESULTS");
  if (!file || !*file) return;
  std::string error;
  if (!win32::WriteRunResults(file, L().results, &error)) {
    std::fprintf(stderr, "spindlex: %s: the results were not written: %s\n", file, error.c_str());
  }
}

namespace win32 {

const RunResults* LatestRunResults() { return L().handedOver ? &L().results : nullptr; }
std::uint64_t RunResultsHandedOver() { return L().handedOver; }
void ResetRunResults() { L() = Latest{}; }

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
         {"accessSpreadMs", AccessSpreadJson(r.Access)}};
  // Names and messages go out as they are; bytes that are not UTF-8 become
  // U+FFFD rather than stop the file from being written.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool WriteRunResults(const std::string& given, const RunResults& results, std::string* error) {
  const std::string text = RunResultsJson(results);
  // A link is followed: the file it names is the one replaced.
  std::error_code ec;
  const std::string path =
      std::filesystem::is_symlink(given, ec) ? std::filesystem::weakly_canonical(given, ec).string() : given;
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    *error = "it is a folder";
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A pipe or a terminal (/dev/stdout): written straight through.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) *error = std::strerror(errno);
    return static_cast<bool>(out);
  }
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // As a file the program creates: what the user's umask allows, or the
  // permissions of the file it replaces.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = WriteAll(fd, text) && fsync(fd) == 0 && fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask)) == 0;
  int saved = ok ? 0 : errno;
  close(fd);
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    saved = errno;
    ok = false;
  }
  if (!ok) {
    unlink(temporary.c_str());
    *error = std::strerror(saved ? saved : EIO);
  }
  return ok;
}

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
  Json j = Json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *error = Problem(path, "not a results file (no JSON object)");
    return false;
  }
  std::string why;
  RunResults r;
  auto version = Get<int>(j, "version", false, &why);
  if (!version) {
    *error = Problem(path, "not a results file: " + why);
    return false;
  }
  if (*version != kResultsVersion) {
    *error = Problem(path, "results file version " + std::to_string(*version) + " (this program reads " +
                               std::to_string(kResultsVersion) + ")");
    return false;
  }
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
    zone.FirstSector = Get<std::int64_t>(z, "firstSector", false, &why).value_or(0);
    zone.Position = Get<std::string>(z, "position", false, &why).value_or("");
    r.Zones.push_back(std::move(zone));
  }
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
  *results = std::move(r);
  return true;
}

bool ResultsPathUsable(const std::string& path, std::string* problem) {
  std::error_code ec;
  std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, ec)) {
    *problem = "is a folder";
    return false;
  }
  std::filesystem::path folder = p.parent_path().empty() ? "." : p.parent_path();
  if (!std::filesystem::is_directory(folder, ec)) {
    *problem = "no folder " + folder.string();
    return false;
  }
  return true;
}

}  // namespace win32
