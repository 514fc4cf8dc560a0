// What this computer tells of a drive and of itself without extra
// privileges: sysfs, the udev database, hwmon, the mount table, /proc.
#pragma once

#include <optional>
#include <string>

#include "identity.h"

namespace host {

// The block device or image file open as fd, named path. A partition is
// described by its disk's facts with its own size; a loop device, and an
// image file, by the file it reads and the file system that file lies on.
DriveIdentity DescribeDrive(int fd, const std::string& path);

// The drive's temperature in degrees Celsius from hwmon: the NVMe driver's
// (the drive's composite temperature) or drivetemp's (a SATA drive's own
// report); none where neither is there or it cannot be read.
std::optional<double> DriveTemperature(int fd);

// Host name, kernel release, CPU model and frequency governor.
HostIdentity DescribeHost();

}  // namespace host
