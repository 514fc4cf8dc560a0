// Machines for the tests: the text of a simulated computer's machine file
// (docs/machine-file.md), built from what a test says of it, and the one way
// to load a machine.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "machine.h"
#include "sim.h"

namespace testsupport {

// A drive of a machine file. What is not set keeps the file's default.
class DriveSpec {
 public:
  explicit DriveSpec(std::int64_t sectors);
  // A geometry of `sectors` cylinders of one track of one sector, so that
  // the program takes exactly that many sectors as the drive's size (by
  // default whole cylinders of 255 x 63 sectors). -1: the medium's sectors.
  DriveSpec& ExactSize(std::int64_t sectors = -1);
  DriveSpec& SectorSize(int bytes);
  // The geometry's bytes per sector, which the program takes as the sector
  // size (by default the medium's).
  DriveSpec& BytesPerSector(int bytes);
  DriveSpec& Removable();  // media type 11
  DriveSpec& Layout(const std::vector<int>& partitionTypes);
  DriveSpec& Identifier(const std::string& name);
  DriveSpec& Image(const std::string& path);
  DriveSpec& Seek(std::int64_t ticks);
  // Ticks per KiB read (and written, unless WriteRate says otherwise) at the
  // drive's start, and at its end (-1: the same over the whole drive).
  DriveSpec& ReadRate(std::int64_t ticks, std::int64_t atEnd = -1);
  DriveSpec& WriteRate(std::int64_t ticks);
  DriveSpec& Bad(std::int64_t first, std::int64_t count);
  // Any other key, as the machine file has it.
  DriveSpec& Set(const std::string& key, nlohmann::ordered_json value);
  const nlohmann::ordered_json& Json() const { return json_; }

 private:
  nlohmann::ordered_json json_;
};

// A unit of the Windows 95/98 port driver with its drive.
class UnitSpec {
 public:
  UnitSpec(std::int64_t capacity, std::uint32_t devNode);
  UnitSpec& Name(const std::string& name);
  UnitSpec& Type(int type);
  UnitSpec& Flags(std::uint32_t flags);
  UnitSpec& MaxTransfer(std::int64_t bytes);
  UnitSpec& Drive(const DriveSpec& drive);
  // The registry knows the unit: its device node's key names hardware key
  // `hardware`, which has these drive letters ("-": no letter value).
  UnitSpec& Registered(const std::string& hardware, const std::string& letters = "-");
  UnitSpec& Set(const std::string& key, nlohmann::ordered_json value);

 private:
  friend class MachineSpec;
  nlohmann::ordered_json json_;
  std::string hardware_, letters_ = "-";
  bool registered_ = false;
};

// A simulated computer.
class MachineSpec {
 public:
  MachineSpec& Frequency(std::int64_t ticksPerSecond);
  MachineSpec& RealClock();
  MachineSpec& Drive(const DriveSpec& drive);
  MachineSpec& Floppy(char letter, const DriveSpec& drive);
  // Makes the computer Windows 95/98 with the port driver, and adds the unit
  // (and its registry keys).
  MachineSpec& Unit(const UnitSpec& unit);
  MachineSpec& Set(const std::string& key, nlohmann::ordered_json value);
  std::string Text() const { return json_.dump(2); }
  operator std::string() const { return Text(); }

 private:
  nlohmann::ordered_json json_ = nlohmann::ordered_json::object();
};

// A Windows NT computer with one drive.
inline std::string OneDrive(const DriveSpec& drive) { return MachineSpec().Drive(drive); }

// Loads a machine file's text (images relative to baseDir) as a SimMachine,
// or as a machine of the test's own derived from it; nullptr, and a test
// failure naming the problem, when the file is refused.
template <class M = SimMachine>
std::unique_ptr<M> LoadMachine(const std::string& text, const std::string& baseDir = ".");
// This computer's machine over these devices (SPINDLEX_DEVICES); nullptr,
// and a test failure, when the list is refused.
std::unique_ptr<win32::Machine> LoadHostMachine(const std::string& devices);

// Reports a refused machine file as a test failure.
void MachineRefused(const std::string& problem);

template <class M>
std::unique_ptr<M> LoadMachine(const std::string& text, const std::string& baseDir) {
  sim::MachineConfig config;
  std::string problem;
  if (sim::ParseMachineText(text, baseDir, &config, &problem)) {
    auto machine = std::make_unique<M>(config);
    problem = machine->OpenMedia();
    if (problem.empty()) return machine;
  }
  MachineRefused(problem);
  return nullptr;
}

}  // namespace testsupport
