// Holding a device against other programs while it may be written, beyond
// the exclusive open of a block device:
//
// - an image file carries a write lease, which the kernel grants only while
//   no other descriptor of the file is open anywhere (whatever path, link or
//   overlay reached it) and breaks as soon as anything opens or truncates it;
// - the file a loop device reads is watched with fanotify: as root every
//   open of it waits until no write of ours is under way (a permission
//   event), for other users the open is seen right after it happened;
// - a block device under a loop device is opened exclusively.
//
// Anything that opens what is held breaks the claim: the device is written
// no more, for the rest of the process. The lease is given up at once, so
// that the other program is not kept waiting.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace host {

// One device's claim; slot -1 holds nothing and never breaks.
struct Claim {
  int slot = -1;
};

// Why a claim could not be taken: someone else has the file open (busy),
// or the claim is not possible here (its reason).
struct ClaimRefusal {
  bool busy = false;
  std::string why;
};

// Makes a claim that holds nothing yet; false when every slot is taken.
bool OpenClaim(Claim* claim);

// A write lease on the image file open as `fd`, which must be the only
// descriptor of the file this process has: another one, even our own,
// would break it.
bool LeaseImage(Claim& claim, int fd, ClaimRefusal* refusal);

// Watches the regular file at `path`, which must still be the file with
// this device and inode. Refused (busy) when another process has the file
// open or mapped now; as a user without root only that user's processes
// can be seen.
bool WatchFile(Claim& claim, const std::string& path, dev_t dev, ino_t ino, ClaimRefusal* refusal);

// Keeps `fd` (an exclusively opened block device) until the claim ends.
void HoldDescriptor(Claim& claim, int fd);

// A write of the claimed device happens between these two calls; Begin is
// false, and nothing may be written, once the claim is broken.
bool BeginClaimedWrite(const Claim& claim);
void EndClaimedWrite(const Claim& claim);

// Whether the claim was broken, and by what ("another program opened it").
bool ClaimBroken(const Claim& claim, std::string* why);

// Gives up everything the claim holds.
void ReleaseClaim(Claim* claim);

}  // namespace host
