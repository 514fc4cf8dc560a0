/*
 * Builds machine-file text for the tests through three chained builders, each holding an ordered
 * JSON object and returning itself from every setter. A DriveSpec's JSON is copied into a UnitSpec
 * or a MachineSpec when passed in, so later changes to the DriveSpec do not reach them.
 * MachineSpec::Unit both appends the unit to the port driver and writes the registry keys a
 * registered unit needs. LoadHostMachine turns a refused device list into a test failure.
 */
#include "machines.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "host.h"

namespace testsupport {

using json = nlohmann::ordered_json;

DriveSpec::DriveSpec(std::int64_t sectors) { json_["sectors"] = sectors; }

DriveSpec& DriveSpec::ExactSize(std::int64_t sectors) {
  json& geometry = json_["geometry"];
  // A negative argument takes the count given to the constructor, e.g. DriveSpec(1000).ExactSize()
  // yields 1000 cylinders of 1 x 1, so 1000 sectors.
  geometry["cylinders"] = sectors < 0 ? json_["sectors"].get<std::int64_t>() : sectors;
  geometry["tracksPerCylinder"] = 1;
  geometry["sectorsPerTrack"] = 1;
  return *this;
}

DriveSpec& DriveSpec::SectorSize(int bytes) { return Set("sectorSize", bytes); }

DriveSpec& DriveSpec::BytesPerSector(int bytes) {
  json_["geometry"]["bytesPerSector"] = bytes;
  return *this;
}

DriveSpec& DriveSpec::Removable() {
  json_["geometry"]["mediaType"] = 11;
  return *this;
}

DriveSpec& DriveSpec::Layout(const std::vector<int>& partitionTypes) { return Set("layout", partitionTypes); }
DriveSpec& DriveSpec::Identifier(const std::string& name) { return Set("identifier", name); }
DriveSpec& DriveSpec::Image(const std::string& path) { return Set("image", path); }

DriveSpec& DriveSpec::Seek(std::int64_t ticks) {
  json_["timing"]["seek"] = ticks;
  return *this;
}

DriveSpec& DriveSpec::ReadRate(std::int64_t ticks, std::int64_t atEnd) {
  json_["timing"]["readStart"] = ticks;
  // A negative atEnd makes the rate flat: readEnd equals readStart.
  json_["timing"]["readEnd"] = atEnd < 0 ? ticks : atEnd;
  return *this;
}

DriveSpec& DriveSpec::WriteRate(std::int64_t ticks) {
  json_["timing"]["writeStart"] = ticks;
  json_["timing"]["writeEnd"] = ticks;
  return *this;
}

DriveSpec& DriveSpec::Bad(std::int64_t first, std::int64_t count) {
  // Each call appends a [first, count] pair, so several bad ranges add up rather than replace one
  // another.
  json_["bad"].push_back({first, count});
  return *this;
}

DriveSpec& DriveSpec::Set(const std::string& key, json value) {
  json_[key] = std::move(value);
  return *this;
}

UnitSpec::UnitSpec(std::int64_t capacity, std::uint32_t devNode) {
  // The type stays 0 unless Type overrides it.
  json_["type"] = 0;
  json_["capacity"] = capacity;
  json_["devNode"] = devNode;
}

UnitSpec& UnitSpec::Name(const std::string& name) { return Set("name", name); }
UnitSpec& UnitSpec::Type(int type) { return Set("type", type); }
UnitSpec& UnitSpec::Flags(std::uint32_t flags) { return Set("flags", flags); }
UnitSpec& UnitSpec::MaxTransfer(std::int64_t bytes) { return Set("maxTransfer", bytes); }
UnitSpec& UnitSpec::Drive(const DriveSpec& drive) { return Set("drive", drive.Json()); }

UnitSpec& UnitSpec::Registered(const std::string& hardware, const std::string& letters) {
  registered_ = true;
  hardware_ = hardware;
  letters_ = letters;
  return *this;
}

UnitSpec& UnitSpec::Set(const std::string& key, json value) {
  json_[key] = std::move(value);
  return *this;
}

MachineSpec& MachineSpec::Frequency(std::int64_t ticksPerSecond) { return Set("frequency", ticksPerSecond); }
MachineSpec& MachineSpec::RealClock() { return Set("clock", "real"); }

MachineSpec& MachineSpec::Drive(const DriveSpec& drive) {
  json_["drives"].push_back(drive.Json());
  return *this;
}

MachineSpec& MachineSpec::Floppy(char letter, const DriveSpec& drive) {
  json_["floppies"][std::string(1, letter)] = drive.Json();
  return *this;
}

MachineSpec& MachineSpec::Unit(const UnitSpec& unit) {
  // Each added unit sets the platform again, replacing any earlier "platform" value.
  json_["platform"] = "win95";
  json_["portDriver"]["units"].push_back(unit.json_);
  if (unit.registered_) {
    char node[9];
    // Eight uppercase hex digits, e.g. devNode 0x1A2 gives "000001A2"; the ninth byte holds the
    // terminator.
    std::snprintf(node, sizeof node, "%08X", unit.json_["devNode"].get<std::uint32_t>());
    json& registry = json_["registry"];
    registry[std::string("HKEY_DYN_DATA\\Config Manager\\Enum\\") + node] = {{"HardWareKey", unit.hardware_}};
    json& hardware = registry["HKEY_LOCAL_MACHINE\\Enum\\" + unit.hardware_];
    // Reset to an empty object so that a second unit naming the same hardware key keeps no letters
    // from the first; "-" leaves it without a letter value.
    hardware = json::object();
    if (unit.letters_ != "-") hardware["CurrentDriveLetterAssignment"] = unit.letters_;
  }
  return *this;
}

MachineSpec& MachineSpec::Set(const std::string& key, json value) {
  json_[key] = std::move(value);
  return *this;
}

void MachineRefused(const std::string& problem) { ADD_FAILURE() << "the machine file is refused: " << problem; }

std::unique_ptr<win32::Machine> LoadHostMachine(const std::string& devices) {
  HostLoadResult result = MakeHostMachine(devices.c_str());
  // The null machine is still returned after the failure, so callers must check it.
  if (!result.machine) ADD_FAILURE() << "the devices are refused: " << result.error;
  return std::move(result.machine);
}

}  // namespace testsupport
