// Devices opened by udisks2 for a user who may not open them, over the
// system bus: OpenForBenchmark for reading, OpenDevice for writing. polkit
// allows either (the same action) by a rule, or after asking the user for a
// password through the desktop's authentication agent.
#pragma once

#include <string>

struct sd_bus;

namespace host {

// The connection to the system bus, made when first needed and kept for
// the rest of the process.
struct Udisks {
  sd_bus* bus = nullptr;
  std::string unreachable;  // why the bus could not be reached; once set, it is not tried again
};

struct UdisksReply {
  int fd = -1;            // ours to close, open with O_DIRECT (and O_EXCL when writable)
  bool refused = false;   // polkit did not allow it
  bool absent = false;    // no system bus, or no udisks2 on it
  std::string error;      // why there is no descriptor, in udisks2's or the bus's words
  std::string errorName;  // the D-Bus error's name; empty when the bus was never reached
};

// Asks udisks2 to open the block device at `path` for reading, or for
// reading and writing (exclusively, as our own claim does). Both with
// direct I/O.
UdisksReply OpenThroughUdisks(Udisks& udisks, const std::string& path, bool writable);

void CloseUdisks(Udisks& udisks);

}  // namespace host
