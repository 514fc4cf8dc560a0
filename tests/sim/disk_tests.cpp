// Raw disk devices of an NT machine, driven through the kernel calls: what
// transfers cost, where they fail or come up short, where the bytes live, and
// what the disk I/O controls answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "sim_test_util.h"

namespace {

// One transfer for the timing test: where it starts and how many 512-byte sectors it moves,
// whether it is a write, whether it should succeed, and how many ticks of the simulated clock it
// should take.
struct Step {
  std::int64_t sector;
  DWORD count;
  bool write;
  bool ok;
  std::int64_t cost;
};

// 1000 sectors with a bad one at 600; a seek costs 100, and the cost per KiB goes from 10 at the
// first sector up towards 30 at the last for reads, and down from 50 towards 30 for writes.
TEST(DiskTiming, CostFollowsSeekRateRampAndHeadEvenWhenTransfersFail) {
  SimMachine* sim = UseMachine(R"({"drives":[{"sectors":1000,"bad":[[600,1]],
      "timing":{"seek":100,"readStart":10,"readEnd":30,"writeStart":50}}]})");
  ASSERT_NE(sim, nullptr);
  HANDLE h = OpenDevice("\\\\.\\PHYSICALDRIVE0");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // rate(s) = start + (end - start) * s / sectors, truncated; cost per KiB.
  const Step steps[] = {
      {0, 8, false, true, 40},       // head at 0: no seek; 4 KiB at rate 10
      {500, 2, false, true, 120},    // seek, then rate 20
      {502, 1, false, true, 10},     // sequential: rate 20.04 -> 20
      {999, 1, false, true, 114},    // rate 29.98 -> 29; 14.5 ticks -> 14
      {598, 4, false, false, 142},   // touches the bad sector: full cost all the same
      {602, 1, false, true, 11},     // the failed transfer left the head at 602
      {499, 1, true, true, 120},     // writes: 50 down to the read end 30; -9.98 -> -9
      {995, 10, false, false, 245},  // runs past the end
      {1005, 1, false, false, 15},   // starts past the end, where the head stands: no seek
  };
  std::vector<char> buffer(65536);
  for (const Step& s : steps) {
    std::int64_t before = Now();
    DWORD moved = 0;
    // The byte position is the sector times 512; every count here is in whole sectors too.
    std::int64_t pos = s.sector * 512;
    bool ok = s.write ? WriteAt(h, pos, buffer.data(), s.count * 512, &moved)
                      : ReadAt(h, pos, buffer.data(), s.count * 512, &moved);
    EXPECT_EQ(ok, s.ok) << "sector " << s.sector;
    EXPECT_EQ(Now() - before, s.cost) << "sector " << s.sector;
    // After every transfer, failed or past the end, the head stands just after the range asked
    // for; the lower-case name reaches the same drive as the upper-case one.
    EXPECT_EQ(sim->DriveMedium("\\\\.\\physicaldrive0")->head(), s.sector + s.count);
  }
  // Not whole sectors: refused before the medium, no time spent, head unmoved.
  std::int64_t before = Now();
  DWORD moved = 0;
  // An offset of 513 and a length of 700 are not whole sectors.
  EXPECT_FALSE(ReadAt(h, 513, buffer.data(), 512, &moved));
  EXPECT_FALSE(ReadAt(h, 512, buffer.data(), 700, &moved));
  EXPECT_EQ(Now(), before);
  // The head still stands at 1006, where the last step left it.
  EXPECT_EQ(sim->DriveMedium("\\\\.\\PHYSICALDRIVE0")->head(), 1006);
}

// One transfer for the medium test, with the number of sectors it should report moved.
struct Transfer {
  std::int64_t sector;
  DWORD count;
  bool write;
  bool ok;
  DWORD movedSectors;
};

// 100 sectors; sectors 10 and 11 come up short and sector 20 is bad.
TEST(DiskMedium, EndOfMediumShortAndBadRanges) {
  ASSERT_NE(UseMachine(R"({"drives":[{"sectors":100,"short":[[10,2]],"bad":[[20,1]]}]})"), nullptr);
  HANDLE h = OpenDevice("\\\\.\\PHYSICALDRIVE0");
  // Reading 8 from sector 8 succeeds but moves 2, stopping at the short sector 10; a transfer
  // starting on a short sector succeeds, read or write, and moves nothing; one that touches sector
  // 20 fails and moves nothing, even the sectors before it; one that runs past sector 99 fails
  // whole.
  const Transfer cases[] = {
      {99, 1, false, true, 1},  {98, 2, false, true, 2}, {99, 2, false, false, 0}, {100, 1, false, false, 0},
      {150, 1, true, false, 0}, {8, 8, false, true, 2},  {10, 4, false, true, 0},  {11, 1, true, true, 0},
      {16, 8, false, false, 0}, {19, 1, true, true, 1},  {20, 1, true, false, 0},  {21, 8, false, true, 8},
  };
  std::vector<char> buffer(65536);
  for (const Transfer& c : cases) {
    // moved starts at 12345, so a failing transfer must set it to 0 itself for the check to pass.
    DWORD moved = 12345;
    bool ok = c.write ? WriteAt(h, c.sector * 512, buffer.data(), c.count * 512, &moved)
                      : ReadAt(h, c.sector * 512, buffer.data(), c.count * 512, &moved);
    EXPECT_EQ(ok, c.ok) << "sector " << c.sector << " count " << c.count;
    EXPECT_EQ(moved, c.movedSectors * 512) << "sector " << c.sector << " count " << c.count;
  }
  // The file pointer moves by what moved: a short read continues at the short sector.
  DWORD moved = 0;
  // The short read leaves the file pointer at sector 10, so the next plain read starts on the
  // short sector, succeeds and moves nothing.
  ASSERT_TRUE(ReadAt(h, 8 * 512, buffer.data(), 4 * 512, &moved));
  ASSERT_EQ(moved, 2u * 512);
  ASSERT_TRUE(ReadFile(h, buffer.data(), 512, &moved, nullptr));
  EXPECT_EQ(moved, 0u);
}

TEST(DiskMedium, SparseTwentyGigabyteDiskCarriesTheHighPartOfFourGigabytes) {
  // 41943040 sectors of 512 bytes are 20 GiB, so positions need more than 32 bits.
  SimMachine* sim = UseMachine(R"({"drives":[{"sectors":41943040}]})");  // 20 GiB of 512-byte sectors
  ASSERT_NE(sim, nullptr);
  HANDLE h = OpenDevice("\\\\.\\PHYSICALDRIVE0");
  std::vector<unsigned char> pattern(512), back(512, 0xEE);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i * 7 + 1);
  // 8388608 sectors of 512 bytes are 2^32 bytes, a position whose low 32 bits are all zero, the
  // same as those of byte 0.
  const std::int64_t fourGiB = 8388608ll * 512;
  ASSERT_EQ(fourGiB, 4294967296ll);
  DWORD moved = 0;
  ASSERT_TRUE(WriteAt(h, fourGiB, pattern.data(), 512, &moved));
  ASSERT_TRUE(ReadAt(h, fourGiB, back.data(), 512, &moved));
  EXPECT_EQ(back, pattern);
  // Byte 0 shares the low part of the position and must not see the data.
  ASSERT_TRUE(ReadAt(h, 0, back.data(), 512, &moved));
  // Sectors never written read as zeros, at the start and at the last sector alike.
  EXPECT_EQ(back, std::vector<unsigned char>(512, 0));
  ASSERT_TRUE(ReadAt(h, 41943039ll * 512, back.data(), 512, &moved));
  EXPECT_EQ(back, std::vector<unsigned char>(512, 0));
  // The medium keeps only the one sector written, not the 20 GiB around it.
  EXPECT_EQ(sim->DriveMedium("\\\\.\\PHYSICALDRIVE0")->store().storedSectors(), 1);
  // Zeros written over it leave nothing kept.
  std::vector<unsigned char> zeros(512, 0);
  ASSERT_TRUE(WriteAt(h, fourGiB, zeros.data(), 512, &moved));
  // A sector written as all zeros is no longer kept, since it reads as zeros anyway.
  EXPECT_EQ(sim->DriveMedium("\\\\.\\PHYSICALDRIVE0")->store().storedSectors(), 0);
}

TEST(DiskMedium, ImageFileRelativeToTheMachineFile) {
  const testsupport::TempDir folder("spindlex-sim");
  ASSERT_FALSE(folder.path().empty());
  const std::filesystem::path& dir = folder.path();
  {
    std::ofstream image(dir / "disk.img", std::ios::binary);
    // The image holds 16 sectors, each filled with its own number, while the drive claims 32.
    for (int sector = 0; sector < 16; ++sector) image << std::string(512, static_cast<char>(sector));
    std::ofstream(dir / "machine.json") << R"({"drives":[{"sectors":32,"image":"disk.img"}]})";
  }
  // The image is named without a folder, so the drive finds it beside the machine file.
  SimLoadResult r = LoadMachineFile((dir / "machine.json").string());
  ASSERT_NE(r.machine, nullptr) << r.error;
  win32::SetMachine(std::move(r.machine));
  HANDLE h = OpenDevice("\\\\.\\PHYSICALDRIVE0");
  std::vector<char> buffer(1024);
  DWORD moved = 0;
  ASSERT_TRUE(ReadAt(h, 3 * 512, buffer.data(), 1024, &moved));
  // 1024 bytes from sector 3 are sectors 3 and 4 of the image.
  EXPECT_EQ(std::string(buffer.data(), 1024), std::string(512, 3) + std::string(512, 4));
  ASSERT_TRUE(ReadAt(h, 20 * 512, buffer.data(), 512, &moved));  // beyond the image's end: zeros
  EXPECT_EQ(std::string(buffer.data(), 512), std::string(512, 0));
  std::memset(buffer.data(), 0xAB, 512);
  // A write within the image reaches the file itself.
  ASSERT_TRUE(WriteAt(h, 5 * 512, buffer.data(), 512, &moved));
  CloseHandle(h);
  win32::SetMachine(nullptr);
  std::ifstream image(dir / "disk.img", std::ios::binary);
  std::string contents((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
  EXPECT_EQ(contents.substr(4 * 512, 512), std::string(512, 4));
  EXPECT_EQ(contents.substr(5 * 512, 512), std::string(512, '\xAB'));
  // The image keeps its 16 sectors: only sector 5 changed, and the read past its end did not make
  // it longer.
  EXPECT_EQ(contents.size(), 16u * 512);
}

// One machine for the device, control and registry tests.
const char* kDevices = R"({
  "drives": [
    {"sectors": 2000000, "layout": [0, 0, 7, 0], "scsi": {"port": 1, "target": 3}, "identifier": "ACME DISK  "},
    {"sectors": 1000, "sectorSize": 2048, "layout": "fails", "scsi": "fails",
     "geometry": {"cylinders": 10, "tracksPerCylinder": 4, "sectorsPerTrack": 25, "mediaType": 11}},
    {"sectors": 10, "geometry": "fails"},
    {"sectors": 10, "open": false}
  ],
  "floppies": {"A": {"sectors": 0}},
  "cdroms": {"E": {"sectors": 1000, "sectorSize": 2048}},
  "volumes": {"C": {}, "D": {"driveType": 2, "totalClusters": 5}},
  "registry": {"HKEY_DYN_DATA\\Config Manager\\Enum\\0000ABCD": {"HardWareKey": "ESDI\\DISK0"}}
})";

// Each test gets a fresh machine from kDevices; Word copies four bytes at an offset into a DWORD,
// so it never reads an unaligned word.
class DiskControls : public ::testing::Test {
 protected:
  void SetUp() override { sim = UseMachine(kDevices); }
  static DWORD Word(const BYTE* p, int offset) {
    DWORD v;
    std::memcpy(&v, p + offset, 4);
    return v;
  }
  SimMachine* sim = nullptr;
};

TEST_F(DiskControls, GeometryGivenDerivedOrFailing) {
  HANDLE d0 = OpenDevice("\\\\.\\PHYSICALDRIVE0");
  HANDLE d1 = OpenDevice("\\\\.\\PHYSICALDRIVE1");
  HANDLE d2 = OpenDevice("\\\\.\\PHYSICALDRIVE2");
  BYTE g[32] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(d0, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, g, 24, &returned, nullptr));
  EXPECT_EQ(returned, 24u);
  std::int64_t cylinders;
  std::memcpy(&cylinders, g, 8);
  // Drive 0 gives no geometry, so one is worked out from 255 heads and 63 sectors a track: 2000000
  // / 16065 leaves 124 whole cylinders.
  EXPECT_EQ(cylinders, 2000000 / (255 * 63));
  // 12 is the media type for fixed media.
  EXPECT_EQ(Word(g, 8), 12u);
  EXPECT_EQ(Word(g, 12), 255u);
  EXPECT_EQ(Word(g, 16), 63u);
  EXPECT_EQ(Word(g, 20), 512u);
  // The geometry takes 24 bytes; a 16-byte buffer is refused.
  EXPECT_FALSE(DeviceIoControl(d0, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, g, 16, &returned, nullptr));

  ASSERT_TRUE(DeviceIoControl(d1, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, g, 24, &returned, nullptr));
  // Drive 1's geometry comes from its machine file entry as given: 10 cylinders, media type 11, 4
  // tracks a cylinder, 25 sectors a track.
  EXPECT_EQ(Word(g, 0), 10u);
  EXPECT_EQ(Word(g, 8), 11u);
  EXPECT_EQ(Word(g, 12), 4u);
  EXPECT_EQ(Word(g, 16), 25u);
  EXPECT_EQ(Word(g, 20), 2048u);  // bytes per sector follows the sector size
  // Drive 2's entry makes the geometry call fail.
  EXPECT_FALSE(DeviceIoControl(d2, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, g, 24, &returned, nullptr));
}

TEST_F(DiskControls, LayoutEntriesAndTheBufferTheyNeed) {
  HANDLE d0 = OpenDevice("\\\\.\\PHYSICALDRIVE0");
  BYTE layout[456];
  std::memset(layout, 0xCC, sizeof(layout));
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(d0, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, layout, 456, &returned, nullptr));
  // The answer is an 8-byte header, with the entry count at offset 0, then 32 bytes for each of
  // the four entries.
  EXPECT_EQ(returned, 8u + 4 * 32);
  EXPECT_EQ(Word(layout, 0), 4u);
  // Byte 24 of each entry is its partition type; the layout [0, 0, 7, 0] gives 7 to the third
  // entry only.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(layout[8 + 32 * i + 24], i == 2 ? 7 : 0) << "entry " << i;
  // A buffer one entry short of the four is refused.
  EXPECT_FALSE(DeviceIoControl(d0, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, layout, 8 + 3 * 32, &returned, nullptr));

  EXPECT_FALSE(DeviceIoControl(OpenDevice("\\\\.\\PHYSICALDRIVE1"), IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, layout,
                               456, &returned, nullptr));
  // Drive 2 gives no layout, so the call succeeds with no entries; drive 1's entry makes it fail.
  ASSERT_TRUE(DeviceIoControl(OpenDevice("\\\\.\\PHYSICALDRIVE2"), IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, layout, 456,
                              &returned, nullptr));
  EXPECT_EQ(Word(layout, 0), 0u);
}

TEST_F(DiskControls, ScsiAddressNamesTheDriveInTheDeviceMap) {
  BYTE a[8] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(OpenDevice("\\\\.\\PHYSICALDRIVE0"), IOCTL_SCSI_GET_ADDRESS, nullptr, 0, a, 8, &returned,
                              nullptr));
  // The eight bytes are the length 8 as a 32-bit word, then port 1, path 0, target 3 and unit 0
  // from the drive's scsi entry.
  EXPECT_EQ(std::vector<BYTE>(a, a + 8), (std::vector<BYTE>{8, 0, 0, 0, 1, 0, 3, 0}));
  EXPECT_FALSE(DeviceIoControl(OpenDevice("\\\\.\\PHYSICALDRIVE1"), IOCTL_SCSI_GET_ADDRESS, nullptr, 0, a, 8, &returned,
                               nullptr));

  HKEY key = 0;
  // The drive's port and target, with bus 0 and unit 0, name its key in the device map.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "Hardware\\DEVICEMAP\\Scsi\\Scsi Port 1\\Scsi Bus 0\\Target Id 3\\Logical Unit Id 0", 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  char name[200] = {};
  DWORD size = sizeof(name);
  ASSERT_EQ(RegQueryValueExA(key, "Identifier", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size), ERROR_SUCCESS);
  // The size returned counts the terminating NUL, and the identifier keeps its trailing spaces.
  EXPECT_EQ(std::string(name, size - 1), "ACME DISK  ");
  RegCloseKey(key);
  // Only drives that give a SCSI address have keys there; nothing stands at port 0, target 0.
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "Hardware\\DEVICEMAP\\Scsi\\Scsi Port 0\\Scsi Bus 0\\Target Id 0\\Logical Unit Id 0", 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // Keys listed in the file, matched in any letter case.
  ASSERT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, "CONFIG MANAGER\\Enum\\0000abcd", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  size = sizeof(name);
  ASSERT_EQ(RegQueryValueExA(key, "HardWareKey", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, "ESDI\\DISK0");
  // A value the key does not have answers ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(DiskControls, DevicesDriveTypesAndVolumes) {
  HANDLE d0 = OpenDevice("\\\\.\\PHYSICALDRIVE0");
  EXPECT_NE(d0, INVALID_HANDLE_VALUE);
  // PHYSICALDRIVE4 is past the four drives, B: names no floppy, and RERODE names no device at all.
  EXPECT_EQ(OpenDevice("\\\\.\\PHYSICALDRIVE3"), INVALID_HANDLE_VALUE);  // "open": false
  EXPECT_EQ(OpenDevice("\\\\.\\PHYSICALDRIVE4"), INVALID_HANDLE_VALUE);
  EXPECT_NE(OpenDevice("\\\\.\\A:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenDevice("\\\\.\\B:"), INVALID_HANDLE_VALUE);
  EXPECT_NE(OpenDevice("\\\\.\\E:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenDevice("\\\\.\\RERODE"), INVALID_HANDLE_VALUE);
  CloseHandle(d0);
  // The counts are per name: drive 3's refused open counts as an attempt, not as an open.
  EXPECT_EQ(sim->Opens("\\\\.\\PHYSICALDRIVE0"), 1);
  EXPECT_EQ(sim->Closes("\\\\.\\PHYSICALDRIVE0"), 1);
  EXPECT_EQ(sim->OpenAttempts("\\\\.\\PHYSICALDRIVE3"), 1);
  EXPECT_EQ(sim->Opens("\\\\.\\PHYSICALDRIVE3"), 0);

  // E: is a CD-ROM, C: defaults to a fixed drive, D: asks for type 2, removable, and F: names
  // nothing.
  EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_CDROM);
  EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_REMOVABLE);
  EXPECT_EQ(GetDriveTypeA("F:\\"), DRIVE_NO_ROOT_DIR);
  // free starts at 7, so the 0 checked below must come from the call.
  DWORD perCluster = 0, bytes = 0, free = 7, total = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &perCluster, &bytes, &free, &total));
  // A volume that gives nothing has 8 sectors of 512 bytes a cluster, no free clusters and 1000 in
  // all.
  EXPECT_EQ(perCluster, 8u);
  EXPECT_EQ(bytes, 512u);
  EXPECT_EQ(free, 0u);
  EXPECT_EQ(total, 1000u);
  ASSERT_TRUE(GetDiskFreeSpaceA("D:\\", &perCluster, &bytes, &free, &total));
  EXPECT_EQ(total, 5u);
  // E: is a CD-ROM and not one of the volumes, so it has no free space to report.
  EXPECT_FALSE(GetDiskFreeSpaceA("E:\\", &perCluster, &bytes, &free, &total));
}

// Many handles, closed in between, and after a reset: each keeps its own
// file pointer, a closed one or one from before the reset reaches nothing (a
// stale entry would reach a freed object).
TEST(KernelHandles, EachHandleKeepsItsPositionUntilClosedOrReset) {
  const testsupport::TempDir folder("spindlex-sim");
  ASSERT_FALSE(folder.path().empty());
  {
    std::ofstream image(folder.path() / "disk.img", std::ios::binary);
    // Each sector holds its number plus one, so no sector reads as zeros and a read at the wrong
    // place shows.
    for (int sector = 0; sector < 16; ++sector) image << std::string(512, static_cast<char>(sector + 1));
  }
  ASSERT_NE(UseMachine(R"({"drives":[{"sectors":16,"image":"disk.img"}]})", folder.path().string()), nullptr);
  std::vector<HANDLE> handles;
  // 150 handles to one drive, the one numbered i placed at sector i % 16.
  for (int i = 0; i < 150; ++i) {
    handles.push_back(OpenDevice("\\\\.\\PHYSICALDRIVE0"));
    ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Seek(handles.back(), (i % 16) * 512));
  }
  // Every handle with an odd number is closed, leaving the even ones open between them.
  for (std::size_t i = 1; i < handles.size(); i += 2) EXPECT_TRUE(CloseHandle(handles[i]));
  std::vector<char> buffer(512);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    SCOPED_TRACE(i);
    DWORD moved = 0;
    const bool open = i % 2 == 0;
    // An open handle reads the sector it was placed at, whatever was opened or closed after it.
    EXPECT_EQ(ReadFile(handles[i], buffer.data(), 512, &moved, nullptr) == TRUE, open);
    if (open) {
      EXPECT_EQ(std::string(buffer.data(), 512), std::string(512, static_cast<char>(i % 16 + 1)));
    }
    // Closing again succeeds only for a handle still open; a handle closed before is refused.
    EXPECT_EQ(CloseHandle(handles[i]) == TRUE, open) << "closed twice";
  }
  win32::ResetKernel();
  // After the reset, handles are given out as from the start again.
  const HANDLE early = OpenDevice("\\\\.\\PHYSICALDRIVE0");  // a first handle again
  ASSERT_TRUE(Seek(early, 0));
  win32::ResetKernel();
  DWORD moved = 0;
  // The handle from before the second reset reaches nothing: reading and closing through it both
  // fail.
  EXPECT_FALSE(ReadFile(early, buffer.data(), 512, &moved, nullptr));
  EXPECT_FALSE(CloseHandle(early));
  win32::SetMachine(nullptr);
}

}  // namespace
