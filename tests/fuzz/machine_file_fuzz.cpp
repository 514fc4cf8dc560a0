// The machine-file parser on any text, and the simulated computer it builds
// asked what the program asks of it: every drive's controls, its first and
// last sectors read and written, the registry, the volumes and the port
// driver's unit queries. A file is read or refused with one line; the
// computer answers within what the file says.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine.h"
#include "port_driver.h"
#include "sim.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The questions discovery asks a drive, and a transfer at each end of its medium.
void AskDrive(SimMachine& machine, const std::string& name, const sim::DriveConfig& d) {
  std::unique_ptr<win32::Device> device = machine.Open(name, GENERIC_READ | GENERIC_WRITE, 0, 0);
  if (!device) return;
  std::uint8_t reply[456] = {};
  DWORD returned = 0;
  for (DWORD code : {IOCTL_DISK_GET_DRIVE_GEOMETRY, IOCTL_DISK_GET_DRIVE_LAYOUT, IOCTL_SCSI_GET_ADDRESS}) {
    if (device->IoControl(code, nullptr, 0, reply, sizeof reply, &returned)) Check(returned <= sizeof reply);
  }
  // A sector of at most 64 KiB, as the program's buffer holds.
  static std::vector<std::uint8_t> buffer(65536);
  const DWORD n = static_cast<DWORD>(d.sectorSize <= 65536 ? d.sectorSize : 65536);
  for (std::int64_t sector : {std::int64_t{0}, d.sectors - 1, d.sectors}) {
    if (sector < 0 || sector > INT64_MAX / d.sectorSize) continue;
    DWORD moved = 0;
    device->Read(sector * d.sectorSize, buffer.data(), n, &moved);
    Check(moved <= n);
    device->Write(sector * d.sectorSize, buffer.data(), n, &moved);
    Check(moved <= n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::MachineConfig config;
  std::string error;
  // Image paths are taken from a folder that does not exist.
  if (!sim::ParseMachineText(text, "/nonexistent/spindlex-fuzz", &config, &error)) {
    Check(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  // An absolute image path names a file of this computer: never opened here.
  bool images = false;
  for (const auto& d : config.drives) images = images || !d.image.empty();
  for (const auto& [letter, d] : config.floppies) images = images || !d.image.empty();
  for (const auto& [letter, d] : config.cdroms) images = images || !d.image.empty();
  for (const auto& u : config.portDriver.units) images = images || !u.drive.image.empty();
  if (images) return 0;
  config.realClock = false;  // sleeps take no time

  SimMachine machine(config);
  Check(machine.OpenMedia().empty());
  for (std::size_t i = 0; i < config.drives.size(); ++i) {
    AskDrive(machine, "\\\\.\\PHYSICALDRIVE" + std::to_string(i), config.drives[i]);
  }
  for (const auto& [letter, d] : config.floppies) AskDrive(machine, std::string("\\\\.\\") + letter + ":", d);
  for (const auto& [letter, d] : config.cdroms) AskDrive(machine, std::string("\\\\.\\") + letter + ":", d);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    machine.DriveType(root);
    win32::VolumeSpace space;
    machine.DiskFreeSpace(root, &space);
  }
  for (const auto& [key, values] : config.registry) {
    const bool dynamic = key.size() > 14 && (key[5] == 'D' || key[5] == 'd');
    const std::size_t slash = key.find('\\');
    const std::string path = slash == std::string::npos ? "" : key.substr(slash + 1);
    machine.RegistryKeyExists(dynamic ? HKEY_DYN_DATA : HKEY_LOCAL_MACHINE, path);
    for (const auto& [name, value] : values) {
      std::string got;
      machine.RegistryValue(dynamic ? HKEY_DYN_DATA : HKEY_LOCAL_MACHINE, path, name, &got);
      Check(got.find_first_of("\r\n\x1b") == std::string::npos);
    }
  }
  machine.Sleep(1000);
  if (config.win95 && config.portDriver.present) {
    std::unique_ptr<win32::Device> driver = machine.Open("\\\\.\\RERODE", GENERIC_READ | GENERIC_WRITE, 0, 0);
    if (driver) {
      DWORD returned = 0;
      DWORD count = 0;
      driver->IoControl(kDrvUnitCount, nullptr, 0, &count, sizeof count, &returned);
      for (DWORD unit = 0; unit < count && unit < 64; ++unit) {
        for (DWORD code :
             {kDrvUnitName, kDrvUnitType, kDrvUnitCapacity, kDrvUnitDevNode, kDrvDeviceFlags, kDrvMaxTransfer}) {
          char reply[SimPortDriver::kNameReplySize] = {};
          if (driver->IoControl(code, &unit, sizeof unit, reply, sizeof reply, &returned)) {
            Check(returned <= sizeof reply);
          }
          if (code == kDrvUnitName) Check(std::memchr(reply, '\x1b', sizeof reply) == nullptr);
        }
      }
    }
  }
  return 0;
}
