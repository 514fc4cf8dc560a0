// What the kernel tells of a drive behind a handle the program opened, and of
// the computer, beyond the Windows calls: the facts a run's results are
// stamped with. The kernel asks the active Machine (machine.h); whoever
// holds a handle asks the kernel, never the Machine itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "identity.h"
#include "windows.h"

namespace win32 {

// The file on this computer that holds the drive behind the handle (of
// port-driver unit `unit`, for the driver's handle; -1 for a raw device);
// empty for an unknown handle and where there is no such file.
std::string DeviceHostPath(HANDLE device, std::int32_t unit);
// What the drive is (its Path the file above, where there is one); empty
// for an unknown handle.
DriveIdentity DeviceIdentity(HANDLE device, std::int32_t unit);
// The drive's temperature now in degrees Celsius; none for an unknown handle
// or where it cannot be read. Never inside a timed interval.
std::optional<double> DeviceTemperature(HANDLE device, std::int32_t unit);
// The computer the drives are in; Version is left to the caller. Empty
// before the platform set a Machine.
HostIdentity ComputerIdentity();

}  // namespace win32
