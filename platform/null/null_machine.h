// The null computer: one fixed disk that answers every transfer at once and
// moves nothing, as a benchmark's null engine does. A transfer on it costs
// the program's own code and the kernel layer's, without a device, a system
// call or root. Its counter is this computer's monotonic clock in
// nanoseconds, as the host Machine's is, so a transfer is timed on it as the
// program times one.
#pragma once

#include <cstdint>
#include <memory>

#include "machine.h"

// A Windows NT computer whose only device is "\\.\PHYSICALDRIVE0", a disk
// of `cylinders` cylinders of 255 x 63 sectors of 512 bytes: its geometry
// is answered, so discovery lists it, and every read and write reports all
// its bytes moved and leaves the buffer as it was. It has no volumes and no
// registry; Sleep sleeps.
std::unique_ptr<win32::Machine> MakeNullMachine(std::int64_t cylinders);
