// Drive access: the table of drives found at start-up, the current
// selection, discovery through raw devices (Windows NT) or the port driver
// (Windows 95/98), and the sector transfers between the selected drive and
// one attached buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

constexpr int kMaxDrives = 64;

struct DriveRow {
  std::int32_t DeviceRef = 0;     // NT: the raw device's handle; 95/98: the driver's unit number
  std::int64_t TotalSectors = 0;  // whatever the drive's size: 64-bit
  std::int32_t SectorSize = 0;
  bool IsRemovable = false;
  std::string LetterText;  // 95/98: drive letters; NT: "Partitioned" or empty. Empty: blank drive
  std::string DriveName;
  std::uint32_t DevNode = 0;  // 95/98 only, during discovery
};

// The 32-byte request block of the port driver; all fields little-endian words.
struct RequestBlock {
  std::uint32_t Device;
  std::uint32_t SectorSize;
  std::uint32_t Start;
  std::uint32_t Count;
  std::uint32_t Buffer;
  std::int32_t Status;
  std::uint32_t Event;
  std::uint32_t Flags;
};
static_assert(sizeof(RequestBlock) == 32);

// Port driver control codes.
enum PortDriverCode : DWORD {
  DrvUnitCount = 1,
  DrvRead = 2,
  DrvUnitName = 4,
  DrvUnitType = 5,
  DrvUnitCapacity = 6,
  DrvUnitDevNode = 10,
  DrvWrite = 11,
  DrvVersion = 12,
  DrvAttachBuffer = 14,
  DrvEndTransfers = 15,
  DrvDeviceFlags = 16,
  DrvMaxTransfer = 17,
};
constexpr DWORD DriverVersion = 0x103;
constexpr DWORD kCompletionTimeoutMs = 5000;

// The latest transfer that failed, as the run reports it.
struct FailedTransfer {
  bool Write = false;
  std::int64_t Start = 0;
  std::int32_t Count = 0;
};

struct DriveTable {
  DriveRow Row[kMaxDrives + 1];  // rows 1..64; Row[0] is never used
  std::int32_t DriveCount = 0;
  std::int32_t CurrentDrive = 0;
  std::int32_t CurrentDevice = 0;
  bool DriverMode = false;
  HANDLE DriverHandle = INVALID_HANDLE_VALUE;
  HANDLE CompletionEvent = 0;
  DWORD RingZeroEvent = 0;
  bool RingZeroMissing = false;  // KERNEL32 had no OpenVxDHandle

  // The running discovery's filter.
  bool FilterOn = false;
  std::string AcceptedTypes;

  // Transfers.
  std::uint8_t* AttachedBuffer = nullptr;
  std::int32_t AttachedLength = 0;
  DWORD AttachedAddress = 0;  // the buffer's address as a driver request carries it
  RequestBlock Request{};
  bool CompletionMayBeStray = false;  // a wait timed out; its request may still complete

  // Written only when a transfer fails.
  FailedTransfer LastFailure;

  // What discovery could not list, one line each: a device and why it could
  // not be opened, in the platform's words, or what the port driver
  // answered. Shown in the windows; empty when every device was listed.
  std::vector<std::string> DiscoveryNotes;
};

extern DriveTable Drives;

// Module start and end steps (the run time calls them; tests may too).
void RerodeStart();
void RerodeEnd();

bool DiscoverDrives(bool filterOn, const std::string& acceptedTypes);
bool DeviceTypeAccepted(std::uint8_t deviceType);

// Whether a run can test a drive of this sector size: a multiple of 512 up
// to 2048, as the program was made for, or a larger power of two up to
// 16,384: a sweep's 32 KiB transfer is then whole sectors (4096: 8), so each
// moves what its speed counts, and the four sectors the burst reads before
// its block fit the transfer buffer.
bool SectorSizeTestable(std::int32_t bytes);
// The sizes SectorSizeTestable accepts, in words.
constexpr const char* kTestableSectorSizes = "512, 1024, 1536, 2048, 4096, 8192 or 16384";

// Whether the write test, which destroys what the drive holds, may be
// offered: only on a blank drive (no partitions or letters) or a removable one.
bool WriteTestOffered(const DriveRow& drive);

// What the platform says of the drive on Windows NT: where it is and what
// it holds, or why it is read only or no longer written. Empty where it
// says nothing (and through the port driver).
std::string DriveNotes(const DriveRow& drive);

// Selects row `row` (1-based): CurrentDrive and CurrentDevice together.
void SelectDrive(std::int32_t row);
const DriveRow& CurrentRow();

// Windows NT discovery of one opened device (drive.cpp).
void DiscoverRawDevices();
// deviceNumber: the n of "\\.\PHYSICALDRIVEn", for the default name.
void ProbeRawDevice(HANDLE device, std::uint8_t deviceType, int deviceNumber);
// Windows 95/98 discovery through the port driver.
void DiscoverPortDriverUnits();

// Adds a row, or refuses when the table is full (false).
DriveRow* AddRow();

// The transfer operations on the current selection.
void AttachBuffer(void* buffer, std::int32_t length);
std::uint32_t QueryDeviceFlags();
std::int32_t QueryMaxTransfer();
bool ReadSectors(std::int64_t start, std::int32_t count, std::uint8_t flags);
bool WriteSectors(std::int64_t start, std::int32_t count);
// Returns once what was written has reached the medium, past the drive's
// write cache (Windows NT: FlushFileBuffers on the raw device). The port
// driver has no such request: there it returns true at once.
bool FlushWrites();
void EndTransfers();
