// Read-only facts about a block device or image file, taken from sysfs,
// libblkid, the loop devices and the kernel's mount and swap tables.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "windows.h"

namespace host {

// One used entry of the device's partition table.
struct PartitionEntry {
  std::int64_t start = 0;   // bytes
  std::int64_t length = 0;  // bytes
  DWORD number = 0;
  BYTE type = 0;  // never 0: an entry we report is a used entry
  bool boot = false;
};

struct DeviceFacts {
  bool blockDevice = false;
  bool removable = false;
  std::int64_t bytes = -1;  // the device's or image's size, where it could be told
  DWORD diskSignature = 0;  // the MBR's disk id, where there is one
  std::vector<PartitionEntry> partitions;
  DeviceUse use;
  bool sampled = false;  // the content sample was taken (and found use.data or not)
  int blankValue = -1;   // what a blank sample read: 0x00 or 0xFF

  // Whether it may be overwritten: it is blank, or it is a removable
  // medium that nothing uses.
  bool MayBeWritten() const { return use.Blank() || (removable && !use.InUse()); }
};

// The one-byte type we give a used entry whose table has no such byte (GPT
// and others) and the entry that stands for a device in use or with a
// signature but without partitions.
constexpr BYTE kOtherUsedType = 0x7F;

// The device or file behind an open descriptor, now. The descriptor, not a
// path, so that what is inspected is what the program transfers to even if
// the name is given to something else meanwhile; and never opened again, so
// that a lease on an image file holds. Whatever it reads is read past the
// page cache. Sets every field of DeviceUse but data (SampleIfWritable),
// busy, denied and unclaimable (which only an attempt to claim can tell).
DeviceFacts Inspect(int fd);

// Samples the content (content.h) where every other rule lets the device
// be written, and sets use.data from what it finds.
void SampleIfWritable(int fd, DeviceFacts* facts);

// What a loop device (or a partition of one) open as `fd` reads: a regular
// file (by path, device and inode) or a block device.
struct LoopBacking {
  bool loop = false;   // the descriptor is a loop device or one of its partitions
  bool known = false;  // what it reads could be told
  std::string path;    // as sysfs names it
  dev_t fileDev = 0;   // a regular file's file system and inode
  ino_t fileIno = 0;
  dev_t blockDevice = 0;  // a block device it reads; 0 for a regular file
};
LoopBacking BackingOf(int fd);

// Opens the block device with this number (by its node in /dev); -1 when
// it cannot be.
int OpenBlockDevice(dev_t dev, int flags);

// What the device holds, for the write test's confirmation: "it holds a
// signature (vfat)", "its sample reads all zeros".
std::string Holds(const DeviceFacts& facts);

// The name the device map gives the device, so that a user can tell two
// apart and knows which is which: a disk's model (without the padding the
// kernel gives it), its size and its path ("Samsung SSD 870 EVO 500GB,
// 465.8 GiB, /dev/sda"); a loop device's backing file, its size and its
// path; an image file's path and size; a device without a model, its path
// and size. One printable line of at most `most` bytes: a long path is cut
// in its middle ("/home/a...z/disk.img").
std::string Identify(const std::string& path, std::size_t most);

// Compares names so that digits count as numbers ("sd2" before "sd10").
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace host
