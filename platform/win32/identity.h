// Which drive a run measured, on which computer, and in what conditions:
// plain facts that a Machine tells as far as it can without extra
// privileges. The results file (version 2), the history and the metrics
// read them; a fact the Machine cannot tell stays empty and is written as
// null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DriveIdentity {
  std::optional<std::string> Model;
  std::optional<std::string> Serial;
  std::optional<std::string> Wwn;
  std::optional<std::string> Firmware;
  std::optional<std::string> Transport;  // "sata", "nvme", "usb", "scsi", "virtio", "loop", "file", ...
  std::optional<std::string> LinkSpeed;  // as the system words it: "6.0 Gbps", "8.0 GT/s PCIe x4"
  std::optional<bool> Rotational;
  std::optional<std::int64_t> LogicalSectorSize;
  std::optional<std::int64_t> PhysicalSectorSize;
  std::optional<std::int64_t> Bytes;
  // An image file, or the file a loop device reads: its path, and the file
  // system it lies on (its type and where it is mounted).
  std::optional<std::string> ImagePath;
  std::optional<std::string> FileSystem;
  std::optional<std::string> MountPoint;
  // Where the drive is reached on its computer: the device or image file.
  std::optional<std::string> Path;
};

struct HostIdentity {
  std::optional<std::string> Name;
  std::optional<std::string> Kernel;
  std::string Version;  // the program's
  std::optional<std::string> Cpu;
  std::optional<std::string> Governor;  // the CPU frequency governor
};

// The drive's temperature in degrees Celsius when the run started and when
// it ended.
struct RunConditions {
  std::optional<double> TemperatureBefore;
  std::optional<double> TemperatureAfter;
};

// What tells the drive apart from every other: its WWN; else its model and
// serial number; else its model, size and path (for a loop device, the file
// it reads). Empty when nothing does (a simulated drive in memory without
// any of them).
std::string DriveKey(const DriveIdentity& drive);
