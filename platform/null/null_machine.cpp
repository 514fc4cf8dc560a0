/*
 * Implements the null computer behind MakeNullMachine. NullMachine hands out a NullDevice for one
 * drive name, and that device answers every transfer and the geometry query without doing any
 * work. The machine answers volume and registry queries with nothing. Time comes from
 * CLOCK_MONOTONIC, scaled to match the stated frequency of 10^9 ticks per second.
 */
#include "null_machine.h"

#include <time.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "windows.h"

namespace {

constexpr DWORD kTracksPerCylinder = 255;
constexpr DWORD kSectorsPerTrack = 63;
constexpr DWORD kSectorSize = 512;

class NullDevice : public win32::Device {
 public:
  explicit NullDevice(std::int64_t cylinders) : cylinders_(cylinders) {}

  // Offset and buffer are ignored: the full count is reported as moved, and the buffer keeps its
  // contents.
  bool Read(std::int64_t, void*, DWORD n, DWORD* moved) override {
    *moved = n;
    return true;
  }
  bool Write(std::int64_t, const void*, DWORD n, DWORD* moved) override {
    *moved = n;
    return true;
  }
  // Cylinders(0, 64-bit) MediaType(8) TracksPerCylinder(12) SectorsPerTrack(16) BytesPerSector(20).
  bool IoControl(DWORD code, void*, DWORD, void* out, DWORD outSize, DWORD* returned) override {
    // Any other control code, or an output buffer shorter than DISK_GEOMETRY_SIZE, fails.
    if (code != IOCTL_DISK_GET_DRIVE_GEOMETRY || !out || outSize < DISK_GEOMETRY_SIZE) return false;
    auto* bytes = static_cast<BYTE*>(out);
    const DWORD words[] = {MEDIA_TYPE_FIXED, kTracksPerCylinder, kSectorsPerTrack, kSectorSize};
    // With 1000 cylinders the disk holds 1000 x 255 x 63 x 512 = 8,225,280,000 bytes.
    std::memcpy(bytes, &cylinders_, 8);
    std::memcpy(bytes + 8, words, sizeof words);
    *returned = DISK_GEOMETRY_SIZE;
    return true;
  }

 private:
  std::int64_t cylinders_;
};

class NullMachine : public win32::Machine {
 public:
  explicit NullMachine(std::int64_t cylinders) : cylinders_(cylinders) {}

  DWORD PlatformId() override { return VER_PLATFORM_WIN32_NT; }
  std::unique_ptr<win32::Device> Open(const std::string& name, DWORD, DWORD, DWORD) override {
    // Any other name, including other drive numbers, opens nothing.
    if (name != "\\\\.\\PHYSICALDRIVE0") return nullptr;
    return std::make_unique<NullDevice>(cylinders_);
  }
  UINT DriveType(const std::string&) override { return DRIVE_NO_ROOT_DIR; }
  bool DiskFreeSpace(const std::string&, win32::VolumeSpace*) override { return false; }
  bool RegistryKeyExists(HKEY, const std::string&) override { return false; }
  bool RegistryValue(HKEY, const std::string&, const std::string&, std::string*) override { return false; }

  std::int64_t CounterFrequency() override { return 1'000'000'000; }
  std::int64_t Counter() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are scaled to nanoseconds to match CounterFrequency, so 2 s and 5 ns give
    // 2,000,000,005.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }
  void Sleep(DWORD milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

 private:
  std::int64_t cylinders_;
};

}  // namespace

std::unique_ptr<win32::Machine> MakeNullMachine(std::int64_t cylinders) {
  return std::make_unique<NullMachine>(cylinders);
}
