// What a device holds where the guard samples it. A device without any
// signature may still hold data (an encrypted container without a header,
// an archive written raw, a file system whose first blocks were wiped), so
// a device counts as blank only where its sample reads all zeros, or all
// 0xFF as erased flash reads. The sample is read past every cache: with
// direct I/O where the descriptor has it, otherwise after the page cache of
// the range was dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// A stretch of a device, in bytes.
struct Stretch {
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// Where the sample reads on a device of `bytes` bytes, in ascending order,
// merged where they touch, every offset a multiple of `align` (a power of
// two): the first and the last MiB; 64 KiB at every power of two from
// 1 MiB on (where partitions and file systems usually start, and btrfs keeps
// its copies at 64 MiB and 256 GiB); 64 KiB at the backup superblocks of
// ext2/3/4 in their first groups, for 1, 2 and 4 KiB blocks, on the device
// and on a partition starting at 1 MiB; and 256 blocks of 64 KiB spread
// evenly over the whole surface.
std::vector<Stretch> SamplePlaces(std::int64_t bytes, std::int64_t align);

struct ContentSample {
  bool blank = false;              // every sampled byte is 0x00, or every one is 0xFF
  int value = -1;                  // which of the two, when blank
  std::int64_t dataAt = -1;        // the first sampled byte that is not the blank value
  std::int64_t unreadableAt = -1;  // where a read failed; the device is then not blank
  std::string error;               // that read's error
};

// Samples the block device or regular file open as `fd` (`bytes` long).
// Reads through the descriptor itself, so that an image file held with a
// lease is never opened again.
ContentSample SampleContent(int fd, std::int64_t bytes);

// "64.0 MiB", "1.5 GiB": a byte count or position for messages.
std::string ByteSize(std::int64_t bytes);

}  // namespace host
