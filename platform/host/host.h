// The Machine of this Linux computer: the program's kernel calls answered
// from real block devices and image files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine.h"

struct HostLoadResult {
  std::unique_ptr<win32::Machine> machine;  // nullptr when error is set
  std::string error;                        // one line: the bad entry and the problem
};

// Builds the host machine from the device list (SPINDLEX_DEVICES, colon
// separated; nullptr: every whole disk of this computer).
HostLoadResult MakeHostMachine(const char* devicesEnv);

namespace host {

// The whole-disk block devices listed in a sysfs block directory, as /dev
// paths in a stable order: no size-0 devices, no loop devices without a
// backing file, no optical or floppy drives (they have drive letters).
std::vector<std::string> ListWholeDisks(const std::string& sysBlockDir = "/sys/block");

// What makes a device or image file unsafe to overwrite.
struct DeviceUse {
  bool partitioned = false;   // a partition table with entries (ours or the kernel's)
  bool signature = false;     // any signature at all (a backup GPT too), or the content could not be probed
  bool data = false;          // its sampled content is not all zeros (or all 0xFF), or could not be read
  bool mounted = false;       // the device or one of its partitions, in any mount namespace
  bool swap = false;          // the device, a partition or the file is swap
  bool held = false;          // holders in sysfs (device mapper, RAID, ...)
  bool looped = false;        // a loop device reads it, or shares its backing file (by device and inode)
  bool below = false;         // a loop device: the device under it holds data or is in use
  bool busy = false;          // another program has it (or a loop device's backing file) open, exclusively or locked
  bool readOnly = false;      // the device or the file system under the image takes no writes
  bool denied = false;        // this user may not open it for writing
  bool unclaimable = false;   // it cannot be held against other programs while it is written
  std::string signatureType;  // what libblkid named ("ext4", "gpt"), where it named something
  std::string dataWhy;        // where the sample found data ("it holds data (found at 12.0 MiB)")
  std::string busyWhy;        // who holds it, where that is known
  std::string claimWhy;       // why it cannot be held
  bool InUse() const { return mounted || swap || held || looped || below || busy || readOnly || denied || unclaimable; }
  bool Blank() const { return !partitioned && !signature && !data && !InUse(); }
  // Every reason at once, as the end of a sentence ("it is mounted, it is
  // read-only"); empty when blank.
  std::string Why() const;
};

// Looks at a block device or image file now (read only).
DeviceUse InspectUse(const std::string& path);

}  // namespace host
