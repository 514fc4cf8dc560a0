// Reads a machine file. Every value is checked where it is read, so the first
// problem found becomes the one line the user sees, with the key path of the
// value at fault.
#include "machine_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "printable.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kDwordMax = 0xFFFFFFFFll;
constexpr std::int64_t kLongMin = std::numeric_limits<LONG>::min();
constexpr std::int64_t kLongMax = std::numeric_limits<LONG>::max();
// Seeks, rates and the counter's frequency stay below this, so that a
// transfer's cost (up to 4 GiB at the slowest rate) and a sleep's ticks fit
// in 64 bits: a million seconds of a 1 MHz counter, a counter of 10^12 Hz.
constexpr std::int64_t kTicksMax = 1000000000000;

// Thrown on the first problem; caught in ParseMachineText and turned into the
// error line.
struct Refusal {
  std::string line;
};

[[noreturn]] void Refuse(const std::string& path, const std::string& problem) {
  throw Refusal{(path.empty() ? std::string("(top level)") : path) + ": " + problem};
}

std::string Child(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
std::string Index(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

// Refuses anything but an object whose keys are all among the allowed ones.
void CheckObject(const json& j, const std::string& path, std::initializer_list<const char*> allowed) {
  if (!j.is_object()) Refuse(path, "must be an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const char* key : allowed) known = known || it.key() == key;
    if (!known) Refuse(Child(path, it.key()), "unknown key");
  }
}

std::string RangeText(std::int64_t min, std::int64_t max) {
  if (min == 0 && max == kInt64Max) return "must be a non-negative integer";
  if (min == 1 && max == kInt64Max) return "must be a positive integer";
  return "must be an integer from " + std::to_string(min) + " to " + std::to_string(max);
}

std::int64_t Int(const json& j, const std::string& path, std::int64_t min, std::int64_t max) {
  if (!j.is_number_integer()) Refuse(path, RangeText(min, max));
  if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(kInt64Max)) {
    Refuse(path, RangeText(min, max));
  }
  std::int64_t v = j.get<std::int64_t>();
  if (v < min || v > max) Refuse(path, RangeText(min, max));
  return v;
}

// Reads an optional integer key into *out, leaving the default when absent.
template <typename T>
void OptInt(const json& obj, const char* key, const std::string& path, std::int64_t min, std::int64_t max, T* out) {
  if (obj.contains(key)) *out = static_cast<T>(Int(obj[key], Child(path, key), min, max));
}

void OptBool(const json& obj, const char* key, const std::string& path, bool* out) {
  if (!obj.contains(key)) return;
  if (!obj[key].is_boolean()) Refuse(Child(path, key), "must be true or false");
  *out = obj[key].get<bool>();
}

std::string Text(const json& j, const std::string& path) {
  if (!j.is_string()) Refuse(path, "must be a text");
  return j.get<std::string>();
}

// A name the simulated computer gives the program (a drive's identifier, a
// unit's name, a registry value) is one printable line, as this computer's
// names are: control bytes as escapes, at most `most` bytes with no escape
// cut in two. A name without control bytes stays as the file gives it.
std::string Name(const std::string& text, std::size_t most = std::string::npos) {
  for (std::size_t n = text.size();; --n) {
    std::string line = OneLine(text.substr(0, n));
    if (line.size() <= most) return line;
  }
}

// One of a fixed set of words; returns its index.
int Word(const json& j, const std::string& path, std::initializer_list<const char*> words) {
  std::string list;
  int i = 0;
  for (const char* w : words) {
    if (j.is_string() && j.get<std::string>() == w) return i;
    list += (i++ ? ", \"" : "\"") + std::string(w) + "\"";
  }
  Refuse(path, "must be one of " + list);
}

bool IsWord(const json& j, const char* word) { return j.is_string() && j.get<std::string>() == word; }

// A single drive letter key, upper-cased, within [first, last].
char Letter(const std::string& key, const std::string& path, char first, char last) {
  char c = key.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))) : 0;
  if (c < first || c > last) {
    Refuse(path, std::string("must be a drive letter from ") + first + " to " + last);
  }
  return c;
}

std::vector<SectorRange> Ranges(const json& j, const std::string& path, std::int64_t sectors) {
  if (!j.is_array()) Refuse(path, "must be a list of [first, count] pairs");
  std::vector<SectorRange> ranges;
  for (std::size_t i = 0; i < j.size(); ++i) {
    std::string at = Index(path, i);
    const json& pair = j[i];
    if (!pair.is_array() || pair.size() != 2) Refuse(at, "must be a [first, count] pair");
    SectorRange r;
    r.first = Int(pair[0], Index(at, 0), 0, kInt64Max);
    r.count = Int(pair[1], Index(at, 1), 1, kInt64Max);
    if (r.first >= sectors || r.count > sectors - r.first) {
      Refuse(at, "lies outside the medium's " + std::to_string(sectors) + " sectors");
    }
    ranges.push_back(r);
  }
  return ranges;
}

Timing ReadTiming(const json& j, const std::string& path) {
  CheckObject(j, path, {"seek", "readStart", "readEnd", "writeStart", "writeEnd"});
  Timing t;
  OptInt(j, "seek", path, 0, kTicksMax, &t.seek);
  OptInt(j, "readStart", path, 0, kTicksMax, &t.readStart);
  OptInt(j, "readEnd", path, 0, kTicksMax, &t.readEnd);
  t.writeStart = t.readStart;  // writes run at the read rates unless told otherwise
  t.writeEnd = t.readEnd;
  OptInt(j, "writeStart", path, 0, kTicksMax, &t.writeStart);
  OptInt(j, "writeEnd", path, 0, kTicksMax, &t.writeEnd);
  return t;
}

WriteCache ReadWriteCache(const json& j, const std::string& path) {
  CheckObject(j, path, {"bytes", "rate"});
  if (!j.contains("bytes")) Refuse(Child(path, "bytes"), "missing: a write cache needs its size");
  WriteCache c;
  c.bytes = Int(j["bytes"], Child(path, "bytes"), 1, kInt64Max);
  OptInt(j, "rate", path, 0, kTicksMax, &c.rate);
  return c;
}

// The geometry a disk reports when the file gives none, as this computer's
// own disks report it.
Geometry DerivedGeometry(const DriveConfig& d) {
  Geometry g;
  g.bytesPerSector = static_cast<DWORD>(d.sectorSize);
  g.cylinders = d.sectors / (255 * 63);
  return g;
}

Geometry ReadGeometry(const json& j, const std::string& path, const DriveConfig& d) {
  CheckObject(j, path, {"cylinders", "tracksPerCylinder", "sectorsPerTrack", "mediaType", "bytesPerSector"});
  Geometry g = DerivedGeometry(d);
  OptInt(j, "tracksPerCylinder", path, 0, kDwordMax, &g.tracksPerCylinder);
  OptInt(j, "sectorsPerTrack", path, 0, kDwordMax, &g.sectorsPerTrack);
  std::uint64_t perCylinder = std::uint64_t{g.tracksPerCylinder} * g.sectorsPerTrack;  // below 2^64
  g.cylinders = perCylinder ? static_cast<std::int64_t>(static_cast<std::uint64_t>(d.sectors) / perCylinder) : 0;
  OptInt(j, "cylinders", path, 0, kInt64Max, &g.cylinders);
  OptInt(j, "mediaType", path, 0, kDwordMax, &g.mediaType);
  OptInt(j, "bytesPerSector", path, 0, kDwordMax, &g.bytesPerSector);
  // The disk it describes holds at most 2^63 - 1 bytes, so that whoever
  // multiplies these values, in any order, stays within 64 bits (a value of
  // 0 is left out of the product: the others may still be multiplied).
  std::int64_t product = 1;
  for (std::int64_t factor : {g.cylinders, std::int64_t{g.tracksPerCylinder}, std::int64_t{g.sectorsPerTrack},
                              std::int64_t{g.bytesPerSector}}) {
    if (factor != 0 && __builtin_mul_overflow(product, factor, &product)) {
      Refuse(path, "cylinders x tracksPerCylinder x sectorsPerTrack x bytesPerSector is more than " +
                       std::to_string(kInt64Max));
    }
  }
  return g;
}

ScsiAddress ReadScsi(const json& j, const std::string& path) {
  CheckObject(j, path, {"port", "path", "target", "lun"});
  ScsiAddress a;
  OptInt(j, "port", path, 0, 255, &a.port);
  OptInt(j, "path", path, 0, 255, &a.path);
  OptInt(j, "target", path, 0, 255, &a.target);
  OptInt(j, "lun", path, 0, 255, &a.lun);
  return a;
}

std::string ImagePath(const json& j, const std::string& path, const std::string& baseDir) {
  std::string name = Text(j, path);
  if (name.empty()) Refuse(path, "must name a file");
  std::filesystem::path p(name);
  if (p.is_relative() && !baseDir.empty()) p = std::filesystem::path(baseDir) / p;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) Refuse(path, "no such image file: " + p.string());
  return p.string();
}

void OptText(const json& obj, const char* key, const std::string& path, std::optional<std::string>* out) {
  if (obj.contains(key)) *out = Text(obj[key], Child(path, key));
}

// A temperature in degrees Celsius, or a list of readings.
std::vector<double> Temperatures(const json& j, const std::string& path) {
  auto one = [](const json& v, const std::string& at) {
    if (!v.is_number() || v.get<double>() < -273.15 || v.get<double>() > 1000) {
      Refuse(at, "must be a temperature in degrees Celsius, -273.15 to 1000, or a list of them");
    }
    return v.get<double>();
  };
  if (!j.is_array()) return {one(j, path)};
  std::vector<double> readings;
  for (std::size_t i = 0; i < j.size(); ++i) readings.push_back(one(j[i], Index(path, i)));
  if (readings.empty()) Refuse(path, "must hold at least one temperature");
  return readings;
}

void ReadFacts(const json& j, const std::string& path, DriveFacts* f) {
  OptText(j, "model", path, &f->model);
  OptText(j, "serial", path, &f->serial);
  OptText(j, "wwn", path, &f->wwn);
  OptText(j, "firmware", path, &f->firmware);
  OptText(j, "transport", path, &f->transport);
  OptText(j, "linkSpeed", path, &f->linkSpeed);
  if (j.contains("rotational")) {
    bool rotational = false;
    OptBool(j, "rotational", path, &rotational);
    f->rotational = rotational;
  }
  if (j.contains("physicalSectorSize")) {
    f->physicalSectorSize = Int(j["physicalSectorSize"], Child(path, "physicalSectorSize"), 1, kDwordMax);
  }
  if (j.contains("temperature")) f->temperature = Temperatures(j["temperature"], Child(path, "temperature"));
}

HostFacts ReadHost(const json& j, const std::string& path) {
  CheckObject(j, path, {"name", "kernel", "cpu", "governor"});
  HostFacts h;
  OptText(j, "name", path, &h.name);
  OptText(j, "kernel", path, &h.kernel);
  OptText(j, "cpu", path, &h.cpu);
  OptText(j, "governor", path, &h.governor);
  return h;
}

DriveConfig ReadDrive(const json& j, const std::string& path, const std::string& baseDir) {
  CheckObject(
      j, path,
      {"sectors",   "sectorSize", "open",       "geometry",           "layout",     "scsi",   "identifier", "image",
       "bad",       "short",      "timing",     "writeCache",         "model",      "serial", "wwn",        "firmware",
       "transport", "linkSpeed",  "rotational", "physicalSectorSize", "temperature"});
  if (!j.contains("sectors")) Refuse(Child(path, "sectors"), "missing: every drive needs its sector count");
  DriveConfig d;
  d.sectors = Int(j["sectors"], Child(path, "sectors"), 0, kInt64Max);
  OptInt(j, "sectorSize", path, 1, kDwordMax, &d.sectorSize);
  if (d.sectors > kInt64Max / d.sectorSize) Refuse(Child(path, "sectors"), "the medium is too large");
  OptBool(j, "open", path, &d.open);

  d.geometry = DerivedGeometry(d);
  if (j.contains("geometry")) {
    const json& g = j["geometry"];
    if (IsWord(g, "fails")) {
      d.geometryFails = true;
    } else if (g.is_object()) {
      d.geometry = ReadGeometry(g, Child(path, "geometry"), d);
    } else {
      Refuse(Child(path, "geometry"), "must be an object or \"fails\"");
    }
  }
  if (j.contains("layout")) {
    const json& l = j["layout"];
    std::string at = Child(path, "layout");
    if (IsWord(l, "fails")) {
      d.layoutFails = true;
    } else if (l.is_array()) {
      for (std::size_t i = 0; i < l.size(); ++i) d.layout.push_back(static_cast<BYTE>(Int(l[i], Index(at, i), 0, 255)));
    } else {
      Refuse(at, "must be a list of partition types or \"fails\"");
    }
  }
  if (j.contains("scsi")) {
    const json& s = j["scsi"];
    if (IsWord(s, "fails")) {
      d.scsiFails = true;
    } else if (s.is_object()) {
      d.scsi = ReadScsi(s, Child(path, "scsi"));
    } else {
      Refuse(Child(path, "scsi"), "must be an object or \"fails\"");
    }
  }
  if (j.contains("identifier")) d.identifier = Name(Text(j["identifier"], Child(path, "identifier")));
  if (j.contains("image")) d.image = ImagePath(j["image"], Child(path, "image"), baseDir);
  if (j.contains("bad")) d.bad = Ranges(j["bad"], Child(path, "bad"), d.sectors);
  if (j.contains("short")) d.shortRanges = Ranges(j["short"], Child(path, "short"), d.sectors);
  if (j.contains("timing")) d.timing = ReadTiming(j["timing"], Child(path, "timing"));
  if (j.contains("writeCache")) d.writeCache = ReadWriteCache(j["writeCache"], Child(path, "writeCache"));
  ReadFacts(j, path, &d.facts);
  return d;
}

unsigned ReadFails(const json& j, const std::string& path) {
  if (!j.is_array()) Refuse(path, "must be a list of query names");
  unsigned bits = 0;
  for (std::size_t i = 0; i < j.size(); ++i) {
    int w = Word(j[i], Index(path, i), {"type", "capacity", "devNode", "name", "flags", "maxTransfer"});
    bits |= 1u << w;
  }
  return bits;
}

UnitConfig ReadUnit(const json& j, const std::string& path, const std::string& baseDir) {
  CheckObject(
      j, path,
      {"type", "capacity", "name", "devNode", "flags", "maxTransfer", "fails", "completion", "status", "drive"});
  UnitConfig u;
  // Without a medium of its own a unit gets an empty in-memory one of its capacity.
  if (j.contains("drive")) {
    u.drive = ReadDrive(j["drive"], Child(path, "drive"), baseDir);
    u.capacity = static_cast<DWORD>(std::min(u.drive.sectors, kDwordMax));
  }
  OptInt(j, "type", path, 0, kDwordMax, &u.type);
  OptInt(j, "capacity", path, 0, kDwordMax, &u.capacity);
  if (!j.contains("drive")) {
    u.drive.sectors = u.capacity;
    u.drive.geometry = DerivedGeometry(u.drive);
  }
  if (j.contains("name")) {
    u.name = Text(j["name"], Child(path, "name"));
    if (u.name.size() > 100) Refuse(Child(path, "name"), "is longer than the 100 bytes of the name reply");
    u.name = Name(u.name, 100);
  }
  OptInt(j, "devNode", path, 0, kDwordMax, &u.devNode);
  OptInt(j, "flags", path, 0, kDwordMax, &u.flags);
  OptInt(j, "maxTransfer", path, kLongMin, kLongMax, &u.maxTransfer);
  if (j.contains("fails")) u.fails = ReadFails(j["fails"], Child(path, "fails"));
  if (j.contains("completion")) {
    u.completion =
        static_cast<Completion>(Word(j["completion"], Child(path, "completion"), {"normal", "never", "late"}));
  }
  OptInt(j, "status", path, kLongMin, kLongMax, &u.status);
  return u;
}

PortDriverConfig ReadPortDriver(const json& j, const std::string& path, const std::string& baseDir) {
  CheckObject(j, path, {"open", "version", "units"});
  PortDriverConfig p;
  p.present = true;
  OptBool(j, "open", path, &p.open);
  OptInt(j, "version", path, 0, kDwordMax, &p.version);
  if (j.contains("units")) {
    const json& units = j["units"];
    std::string at = Child(path, "units");
    if (!units.is_array()) Refuse(at, "must be a list of units");
    for (std::size_t i = 0; i < units.size(); ++i) p.units.push_back(ReadUnit(units[i], Index(at, i), baseDir));
  }
  return p;
}

// A key path or value name as the registry compares them: in any letter
// case, a key without its trailing backslashes.
std::string RegistryName(const std::string& name, bool key) {
  std::string folded;
  for (char c : name) folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (key && !folded.empty() && folded.back() == '\\') folded.pop_back();
  return folded;
}

RegistryConfig ReadRegistry(const json& j, const std::string& path) {
  if (!j.is_object()) Refuse(path, "must be an object of keys");
  RegistryConfig r;
  std::map<std::string, std::string> keys;  // as compared -> as given
  for (auto key = j.begin(); key != j.end(); ++key) {
    std::string at = path + "[\"" + key.key() + "\"]";
    std::string upper = RegistryName(key.key(), true);
    if (upper.rfind("HKEY_LOCAL_MACHINE\\", 0) != 0 && upper.rfind("HKEY_DYN_DATA\\", 0) != 0) {
      Refuse(at, "must start with HKEY_LOCAL_MACHINE\\ or HKEY_DYN_DATA\\");
    }
    if (auto [same, added] = keys.emplace(upper, key.key()); !added) {
      Refuse(at, "is the same key as \"" + same->second + "\" (the registry does not tell letter case apart)");
    }
    if (!key.value().is_object()) Refuse(at, "must be an object of text values");
    auto& values = r[key.key()];
    std::map<std::string, std::string> names;
    for (auto v = key.value().begin(); v != key.value().end(); ++v) {
      std::string valueAt = at + "[\"" + v.key() + "\"]";
      if (auto [same, added] = names.emplace(RegistryName(v.key(), false), v.key()); !added) {
        Refuse(valueAt, "is the same value as \"" + same->second + "\" (the registry does not tell letter case apart)");
      }
      values[v.key()] = Name(Text(v.value(), valueAt));
    }
  }
  return r;
}

VolumeConfig ReadVolume(const json& j, const std::string& path) {
  CheckObject(j, path, {"driveType", "sectorsPerCluster", "bytesPerSector", "freeClusters", "totalClusters"});
  VolumeConfig v;
  OptInt(j, "driveType", path, 0, 6, &v.driveType);
  OptInt(j, "sectorsPerCluster", path, 0, kDwordMax, &v.sectorsPerCluster);
  OptInt(j, "bytesPerSector", path, 0, kDwordMax, &v.bytesPerSector);
  OptInt(j, "freeClusters", path, 0, kDwordMax, &v.freeClusters);
  OptInt(j, "totalClusters", path, 0, kDwordMax, &v.totalClusters);
  return v;
}

// Drives keyed by their letter: "floppies" and "cdroms".
std::map<char, DriveConfig> ReadLettered(const json& j, const std::string& path, char first, char last,
                                         const std::string& baseDir) {
  if (!j.is_object()) Refuse(path, "must be an object keyed by drive letter");
  std::map<char, DriveConfig> drives;
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string at = Child(path, it.key());
    char letter = Letter(it.key(), at, first, last);
    if (drives.count(letter)) Refuse(at, "the letter is given twice");
    drives[letter] = ReadDrive(it.value(), at, baseDir);
  }
  return drives;
}

// The device map holds one identifier per SCSI address: two drives that
// name one address would leave it ambiguous, and a listed drive without a
// name of its own at an address that another drive names (a CD-ROM, say)
// would be listed under that drive's name.
void CheckIdentifiers(const MachineConfig& m) {
  struct Answering {
    std::string path;
    const DriveConfig* drive;
  };
  std::vector<Answering> all;
  for (std::size_t i = 0; i < m.drives.size(); ++i) all.push_back({Index("drives", i), &m.drives[i]});
  for (const auto& [letter, d] : m.floppies) all.push_back({Child("floppies", std::string(1, letter)), &d});
  for (const auto& [letter, d] : m.cdroms) all.push_back({Child("cdroms", std::string(1, letter)), &d});
  auto address = [](const DriveConfig& d) {
    return std::make_tuple(d.scsi.port, d.scsi.path, d.scsi.target, d.scsi.lun);
  };
  std::map<std::tuple<BYTE, BYTE, BYTE, BYTE>, std::string> named;  // address -> the drive that names it
  for (const Answering& a : all) {
    if (!a.drive->identifier || a.drive->scsiFails) continue;
    auto [it, first] = named.emplace(address(*a.drive), a.path);
    if (!first) {
      Refuse(Child(a.path, "identifier"), "another drive already names this SCSI address (" + it->second + ")");
    }
  }
  for (std::size_t i = 0; i < m.drives.size(); ++i) {
    const DriveConfig& d = m.drives[i];
    if (d.identifier || d.scsiFails) continue;
    auto it = named.find(address(d));
    if (it != named.end()) {
      Refuse(Index("drives", i),
             "has the SCSI address that " + it->second +
                 " names, and would be listed under its name; give it a \"scsi\" address of its own");
    }
  }
}

MachineConfig ReadMachine(const json& j, const std::string& baseDir) {
  CheckObject(j, "",
              {"platform", "clock", "frequency", "openVxDHandle", "drives", "floppies", "cdroms", "portDriver",
               "registry", "volumes", "host"});
  MachineConfig m;
  if (j.contains("platform")) m.win95 = Word(j["platform"], "platform", {"nt", "win95"}) == 1;
  if (j.contains("clock")) m.realClock = Word(j["clock"], "clock", {"virtual", "real"}) == 1;
  OptInt(j, "frequency", "", 1, kTicksMax, &m.frequency);
  OptBool(j, "openVxDHandle", "", &m.openVxDHandle);
  if (j.contains("drives")) {
    if (!j["drives"].is_array()) Refuse("drives", "must be a list of drives");
    for (std::size_t i = 0; i < j["drives"].size(); ++i) {
      m.drives.push_back(ReadDrive(j["drives"][i], Index("drives", i), baseDir));
    }
  }
  if (j.contains("floppies")) m.floppies = ReadLettered(j["floppies"], "floppies", 'A', 'B', baseDir);
  if (j.contains("cdroms")) m.cdroms = ReadLettered(j["cdroms"], "cdroms", 'C', 'Z', baseDir);
  if (j.contains("portDriver")) m.portDriver = ReadPortDriver(j["portDriver"], "portDriver", baseDir);
  if (j.contains("registry")) m.registry = ReadRegistry(j["registry"], "registry");
  if (j.contains("volumes")) {
    const json& v = j["volumes"];
    if (!v.is_object()) Refuse("volumes", "must be an object keyed by drive letter");
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string at = Child("volumes", it.key());
      char letter = Letter(it.key(), at, 'A', 'Z');
      if (m.volumes.count(letter)) Refuse(at, "the letter is given twice");
      m.volumes[letter] = ReadVolume(it.value(), at);
    }
  }
  if (j.contains("host")) m.host = ReadHost(j["host"], "host");
  CheckIdentifiers(m);
  return m;
}

// "line L, column C" of a byte offset into the text.
std::string Place(const std::string& text, std::size_t byte) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The parser's own explanation without its numbered prefix and position.
std::string Explanation(const std::string& what) {
  std::size_t column = what.find("column ");
  std::size_t colon = what.find(": ", column == std::string::npos ? 0 : column);
  std::string s = colon == std::string::npos ? what : what.substr(colon + 2);
  if (colon == std::string::npos && s.rfind("[json.exception.", 0) == 0 && s.find("] ") != std::string::npos) {
    s = s.substr(s.find("] ") + 2);
  }
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// Reads the text once before it is parsed for its values: the first place
// where it is not JSON (a syntax error, or a number beyond a double's range,
// which the parser reports without a position), and the first key that an
// object gives twice (the parser itself keeps the last).
class TextCheck : public nlohmann::json_sax<json> {
 public:
  bool null() override { return Element(); }
  bool boolean(bool) override { return Element(); }
  bool number_integer(number_integer_t) override { return Element(); }
  bool number_unsigned(number_unsigned_t) override { return Element(); }
  bool number_float(number_float_t, const string_t&) override { return Element(); }
  bool string(string_t&) override { return Element(); }
  bool binary(binary_t&) override { return Element(); }
  bool start_object(std::size_t) override { return Open(false); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& key) override {
    open_.back().key = key;
    if (!open_.back().keys.insert(key).second && duplicate_.empty()) duplicate_ = Path() + ": the key is given twice";
    return true;
  }
  // position: the bytes read when the parser stopped; a number out of range
  // is placed at its first byte, anything else at the byte it stopped on.
  bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::detail::exception& e) override {
    std::size_t at = position ? position - 1 : 0;
    if (dynamic_cast<const json::out_of_range*>(&e) && position >= lastToken.size()) at = position - lastToken.size();
    invalid_ = Place(*text_, at) + ": invalid JSON: " + Explanation(e.what());
    return false;
  }

  explicit TextCheck(const std::string* text) : text_(text) {}
  // "line L, column C: invalid JSON: ..." or "path: the key is given
  // twice"; empty when the text is well-formed with no key given twice.
  std::string Problem() const { return !invalid_.empty() ? invalid_ : duplicate_; }

 private:
  struct Level {
    bool array = false;
    std::size_t elements = 0;  // an array's elements so far
    std::string key;           // an object's latest key
    std::set<std::string> keys;
  };
  bool Element() {
    if (!open_.empty() && open_.back().array) ++open_.back().elements;
    return true;
  }
  bool Open(bool array) {
    Element();
    open_.emplace_back();
    open_.back().array = array;
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }
  std::string Path() const {
    std::string path;
    for (const Level& level : open_) path = level.array ? Index(path, level.elements - 1) : Child(path, level.key);
    return path;
  }

  const std::string* text_;
  std::vector<Level> open_;
  std::string invalid_;
  std::string duplicate_;
};

}  // namespace

bool ParseMachineText(const std::string& text, const std::string& baseDir, MachineConfig* config, std::string* error) {
  // The line names keys as the file gives them, which may hold any character.
  TextCheck check(&text);
  json::sax_parse(text, &check);
  if (!check.Problem().empty()) {
    *error = OneLine(check.Problem());
    return false;
  }
  try {
    *config = ReadMachine(json::parse(text), baseDir);
  } catch (const Refusal& r) {
    *error = OneLine(r.line);
    return false;
  }
  return true;
}

}  // namespace sim
