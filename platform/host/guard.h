// The write guard. A device is opened for writing only where it may be
// overwritten, is held exclusively from then on, so that nobody can format
// or mount it, and is inspected again before each sweep writes to it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "claim.h"
#include "inspect.h"
#include "udisks.h"

namespace host {

// A block device or image file as the program opened it.
struct OpenedDevice {
  int fd = -1;
  bool buffered = false;        // an image on a file system without direct I/O
  std::int64_t imageSize = -1;  // an image file's size; -1 for a block device
  bool claimed = false;  // open for writing and held: O_EXCL (block devices), a lock on the whole file, and `claim`
  Claim claim;           // what else holds it: a lease, a watched backing file (claim.h)
  DeviceFacts facts;
  // When it could not be opened at all: why, and whether for lack of permission.
  std::string failure;
  bool failedForPermission = false;
};

// Opens path for transfers. Asked for writing, it claims the device first
// (with what it is made of: claim.h) and inspects it under the claim, its
// content sample included; a device that may not be written is opened again
// for reading and let go, so that others may still mount or format it.
// A block device this user may not open is opened by udisks2 instead, when
// `udisks` is given: for reading, and for writing only when what is seen
// through that descriptor allows a write test; a descriptor from udisks2 is
// claimed, inspected and guarded as our own. False, with opened->failure
// set, when the device cannot be opened at all.
bool OpenDevice(const std::string& path, bool write, bool mayBeEmpty, Udisks* udisks, OpenedDevice* opened);

// The state of one device's writes.
struct WriteGuard {
  std::string path;     // as the user named it
  Claim claim;          // released when the device is closed
  std::string refusal;  // why it is not written; once set it stays
  bool told = false;    // the refusal went to stderr
  // Byte position of the previous write. A sweep writes forward, so a write
  // at or before it begins a new sweep (or is the first) and is checked.
  std::int64_t lastWrite = std::numeric_limits<std::int64_t>::max();
};

// The guard of a device as OpenDevice left it (it takes over the claim):
// one that was not claimed is never written.
WriteGuard MakeWriteGuard(const std::string& path, bool claimed, const DeviceFacts& facts, Claim claim);

// Inspects the device again, its content sample included, and whether its
// claim still holds. False, with one line on stderr the first time, when it
// may not be written now; every later write is refused as well.
bool CheckBeforeWrite(WriteGuard& guard, int fd);

// Tells why the guard refuses, once, on stderr; every later write is
// refused as well.
void Refuse(WriteGuard& guard, const std::string& why);

}  // namespace host
