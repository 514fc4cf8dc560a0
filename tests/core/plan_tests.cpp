// The zone plan, the access positions and the measurement formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "bench/phases.h"
#include "drive/rerode.h"
#include "fixture.h"
#include "ui/spindlex.h"

namespace {

using testsupport::DriveSpec;
using testsupport::MachineSpec;
using testsupport::OneDrive;

// The plan of a drive, with the block a run sets before it plans (a run's
// own block is checked by ZonePlan.ARunMovesBlocksOfWholeSectorsUpTo32KiB).
RunState Plan(std::int64_t totalSectors, std::int32_t sectorSize, std::int32_t blockSectors = 0) {
  ResetProgramState();
  Drives.DriveCount = 1;
  Drives.Row[1].TotalSectors = totalSectors;
  Drives.Row[1].SectorSize = sectorSize;
  SelectDrive(1);
  RunState run;
  run.LastSector = totalSectors - 1;
  run.BlockSectors = blockSectors ? blockSectors : 32768 / sectorSize;
  PlanZones(run);
  return run;
}

}  // namespace

TEST(ZonePlan, Table) {
  struct Case {
    std::int64_t total;
    std::int32_t sectorSize, block;
    std::int64_t zoneSectors;
    std::int32_t zones, transfers;
    const char* unit;
  } cases[] = {
      {2000000, 512, 64, 65536, 30, 32, "mb"},     // about 1 GB
      {39062500, 512, 64, 131072, 298, 32, "gb"},  // 20 GB: 596 zones halved
      {2880, 512, 64, 356, 8, 2, "mb"},            // 1.44 MB floppy: 1 transfer raised to 2
      {333000, 2048, 16, 16384, 20, 32, "mb"},     // CD-ROM
      {8192, 512, 64, 1013, 8, 3, "mb"},           // 4 MiB
      {81920, 512, 64, 10137, 8, 16, "mb"},        // 40 MiB: 39 lowered to 16
      {524288, 512, 64, 64880, 8, 16, "mb"},       // count 7: small-drive branch
      {524289, 512, 64, 65536, 8, 32, "mb"},       // count 8
      {4259840, 512, 64, 65536, 64, 32, "gb"},     // 64 zones stay
      {4259841, 512, 64, 131072, 32, 32, "gb"},    // count 65: halved once
      {2097152, 512, 64, 65536, 31, 32, "mb"},     // one sector short of 1 GiB
      {2097153, 512, 64, 65536, 32, 32, "gb"},
      {524288, 2048, 16, 16384, 31, 32, "mb"},
      {524289, 2048, 16, 16384, 32, 32, "gb"},
      {2147483647, 512, 64, 131072, 16383, 32, "gb"},    // the largest drive of 512-byte sectors
      {1440, 512, 64, 178, 8, 2, "mb"},                  // 720 KB floppy
      {100000, 1536, 21, 12374, 8, 16, "mb"},            // 1,536-byte sectors round down
      {2147483649, 512, 64, 131072, 16384, 32, "gb"},    // past 32 bits: tested whole
      {8589934592, 512, 64, 524288, 16383, 32, "gb"},    // 4 TiB: spaced wider, at most 20,000 zones
      {39062500000, 512, 64, 2097152, 18626, 32, "gb"},  // 20 TB
      {4882812500, 2048, 16, 262144, 18626, 32, "gb"},   // 10 TB of 2,048-byte sectors
  };
  for (const Case& c : cases) {
    RunState run = Plan(c.total, c.sectorSize, c.block);
    EXPECT_EQ(run.ZoneSectors, c.zoneSectors) << c.total;
    EXPECT_EQ(run.ZoneCount, c.zones) << c.total;
    EXPECT_EQ(run.TransfersPerZone, c.transfers) << c.total;
    EXPECT_EQ(run.PositionUnitText, c.unit) << c.total;
    EXPECT_EQ(run.PositionUnit, std::string(c.unit) == "gb" ? 1073741824 : 1048576);
  }
  EXPECT_EQ(Plan(1000000, 1536).ZoneSectors, 21845);  // 33,554,432 / 1,536 rounded down
}

TEST(ZonePlan, VeryLargeDrivesOfLargeSectorsStayWithinThePerZoneTable) {
  for (std::int32_t sectorSize : {1024, 1536, 2048}) {
    RunState run = Plan(2147483647, sectorSize);
    EXPECT_LE(run.ZoneCount, 20000) << sectorSize;
    EXPECT_GE(run.ZoneCount, 10000) << sectorSize;
    EXPECT_LE(static_cast<std::int64_t>(run.ZoneCount) * run.ZoneSectors, run.LastSector);
  }
}

TEST(ZonePlan, ARunMovesBlocksOfWholeSectorsUpTo32KiB) {
  // A zone's speed counts 32 KiB per transfer whatever the transfer moved, so
  // at a constant rate of the drive it tells the bytes each transfer moved.
  struct Case {
    int sectorSize, sectors, frequency, rate;
    const char* speed;
  } cases[] = {
      {512, 4259840, 1000000, 200, "5000"},   // 64 sectors: 32 KiB at 200 ticks per KiB
      {1536, 1000000, 1008000, 32, "32000"},  // 21 sectors: 31.5 KiB in 1,008 ticks, counted as 32
      {2048, 1000000, 1000000, 200, "5000"},  // 16 sectors
  };
  for (const Case& c : cases) {
    ProgramRun run = RunProgram(MachineSpec()
                                    .Frequency(c.frequency)
                                    .Drive(DriveSpec(c.sectors).SectorSize(c.sectorSize).ExactSize().ReadRate(c.rate)),
                                "click Button2\nwait Button1 \"&Ok\"\n");
    std::vector<std::string> lines = LogLines(run.log);
    ASSERT_GT(lines.size(), 8u) << c.sectorSize;
    for (std::size_t q = 5; q < lines.size() - 2; ++q) EXPECT_EQ(lines[q], c.speed) << c.sectorSize << " line " << q;
  }
}

TEST(MaxTransfer, ClampedBetween32And64KiB) {
  EXPECT_EQ(ClampMaxTransfer(-1), 65536);
  EXPECT_EQ(ClampMaxTransfer(4096), 32768);
  EXPECT_EQ(ClampMaxTransfer(131072), 65536);
  EXPECT_EQ(ClampMaxTransfer(49152), 49152);
  EXPECT_EQ(ClampMaxTransfer(0), 32768);
}

TEST(AccessPositions, FixedPseudoRandomSequence) {
  std::int64_t p[256];
  AccessPositions(1999999, p);
  EXPECT_EQ(std::vector<std::int64_t>(p, p + 5), (std::vector<std::int64_t>{1957552, 427135, 856204, 282848, 700002}));
  EXPECT_EQ(p[255], 1692100);
  EXPECT_EQ(std::count(p, p + 256, 1979999), 3);
  EXPECT_LE(*std::max_element(p, p + 256), 1979999);
  AccessPositions(0, p);
  EXPECT_TRUE(std::all_of(p, p + 256, [](std::int64_t v) { return v == 0; }));
  AccessPositions(10, p);
  EXPECT_LE(*std::max_element(p, p + 256), 9);
}

TEST(AccessPositions, SpreadOverTheWholeOfADrivePast32Bits) {
  // 20 TB of 512-byte sectors: every eighth of the drive gets reads, none
  // lies past 99 % of it, and each is the 32-bit draw scaled to the drive.
  const std::int64_t last = 39062499999;
  std::int64_t p[256];
  AccessPositions(last, p);
  int eighths[8] = {};
  for (std::int64_t v : p) {
    ASSERT_GE(v, 0);
    ASSERT_LE(v, last / 100 * 99 + last % 100 * 99 / 100);
    ++eighths[v / (last / 8 + 1)];
  }
  for (int e = 0; e < 8; ++e) EXPECT_GT(eighths[e], 10) << "eighth " << e;
  std::int64_t small[256];
  AccessPositions(1999999, small);
  // The same draws: position k of the big drive is about last / 1999999 times that of the small one.
  EXPECT_NEAR(static_cast<double>(p[1]) / static_cast<double>(small[1]), static_cast<double>(last) / 1999999,
              2e-3 * last / 1999999);
}

namespace {

RunState Measured(const std::string& json, std::int32_t maxTransfer = 65536) {
  UseMachine(json);
  EXPECT_TRUE(DiscoverDrives(true, "0A"));
  SelectDrive(1);
  AttachBuffer(Bench.TransferBuffer, kTransferBufferBytes);
  RunState run;
  run.LastSector = CurrentRow().TotalSectors - 1;
  run.MaxTransfer = maxTransfer;
  MeasureAccessTime(run);
  if (run.TransferOk) MeasureBurst(run);
  return run;
}

}  // namespace

TEST(AccessAndBurst, MeanReadTimeAndFastestBurst) {
  // Every access read seeks (13,909) and moves half a KiB (91): 14,000 ticks;
  // 256 of them are exactly one second of this counter.
  RunState run =
      Measured(MachineSpec().Frequency(3584000).Drive(DriveSpec(2000000).ExactSize().Seek(13909).ReadRate(182)));
  ASSERT_TRUE(run.TransferOk);
  EXPECT_EQ(run.CounterFrequency, 3584000);
  EXPECT_DOUBLE_EQ(run.AccessTimeMs, 3.90625);
  // The burst read follows its pre-read, so it does not seek: 64 KiB at 182 ticks per KiB.
  EXPECT_DOUBLE_EQ(run.BurstKBps, static_cast<double>(3584000.0L / (64 * 182) * 64));
}

namespace {

// Counter readings so far: the first 257 time the access reads (one before
// the first read and one after each), readings 257 + 2i - 1 and 257 + 2i
// the i-th timed burst read.
int counterReadings = 0;
constexpr int kAccessReadings = 257;

// Every timed burst read takes 1,000 ticks longer than the drive's rate
// says, but the seventeenth only 2.
void SlowEveryBurstReadButTheSeventeenth(const char* call) {
  if (std::strcmp(call, "QueryPerformanceCounter") == 0) ++counterReadings;
  const int burstReadings = counterReadings - kAccessReadings;
  if (std::strcmp(call, "ReadFile") != 0 || burstReadings < 1 || burstReadings % 2 == 0) return;
  const int read = (burstReadings + 1) / 2;
  AsSim(win32::ActiveMachine())->clock().Spend(std::chrono::steady_clock::now(), read == 17 ? 2 : 1000);
}

}  // namespace

TEST(AccessAndBurst, WorkedRates) {
  // The worked example: at 3,579,545 ticks per second the fastest burst read
  // takes 11,650 ticks (64 KiB at 182 ticks per KiB, and 2), 19,664.45 KiB/s.
  // The other 31, the first and the last among them, are slower.
  counterReadings = 0;
  CallHook hook(&SlowEveryBurstReadButTheSeventeenth);
  RunState run = Measured(MachineSpec().Frequency(3579545).Drive(DriveSpec(2000000).ExactSize().ReadRate(182)));
  ASSERT_TRUE(run.TransferOk);
  EXPECT_EQ(counterReadings, kAccessReadings + 2 * 32);
  EXPECT_NEAR(run.BurstKBps, 19664.45, 0.005);
}

TEST(AccessAndBurst, EdgeCases) {
  // Every burst read takes longer than a second: the rate is MaxTransfer div 1024.
  RunState slow = Measured(MachineSpec().Frequency(1000).Drive(DriveSpec(4000).ExactSize().ReadRate(100)));
  ASSERT_TRUE(slow.TransferOk);
  EXPECT_DOUBLE_EQ(slow.BurstKBps, 64);
  // Too small to hold sectors 104 to 231: the burst fails.
  EXPECT_FALSE(Measured(OneDrive(DriveSpec(231).ExactSize())).TransferOk);
  EXPECT_TRUE(Measured(OneDrive(DriveSpec(232).ExactSize())).TransferOk);
  // 2,048-byte sectors and a 32 KiB limit: 16 sectors per read, counted as 32 KiB.
  RunState cd = Measured(
      MachineSpec().Frequency(1000000).Drive(DriveSpec(10000).ExactSize().SectorSize(2048).ReadRate(100)), 32768);
  EXPECT_DOUBLE_EQ(cd.BurstKBps, static_cast<double>(1000000.0L / (32 * 100) * 32));
  // A failing access read leaves the time unset.
  RunState bad = Measured(OneDrive(DriveSpec(2000000).ExactSize().Bad(1957552, 1)));
  EXPECT_FALSE(bad.TransferOk);
  EXPECT_EQ(bad.AccessTimeMs, 0.0);
}

TEST(ZonePlan, TheLastZoneOfATinyDriveEndsOnTheDrive) {
  // Every drive that passes the burst read (sectors 104 on, 64 KiB): the last
  // zone's first block, its timed blocks and, before a write sweep's closing
  // read, one block more end within the drive; where the plan of eight zones
  // over 99 % of the drive already fits, it stays as it is.
  int moved = 0;
  for (std::int32_t sectorSize : {512, 1024, 1536, 2048}) {
    const std::int32_t block = 32768 / sectorSize;
    for (std::int32_t total = 104 + 65536 / sectorSize; total <= 20000; ++total) {
      for (bool write : {false, true}) {
        RunState run = Plan(total, sectorSize);
        run.BlockSectors = block;
        PlanZones(run, write);
        const std::int64_t zoneSectors = static_cast<std::int64_t>(total - 1) * 99 / 800;
        std::int64_t transfers = std::clamp<std::int64_t>(zoneSectors / block / 4, 2, 16);
        const std::int64_t blocks = transfers + (write ? 2 : 1);
        const bool fitted = 7 * zoneSectors + blocks * block <= total;
        SCOPED_TRACE(std::to_string(total) + " sectors of " + std::to_string(sectorSize) + (write ? ", write" : ""));
        ASSERT_EQ(run.ZoneCount, 8);
        EXPECT_LE(7LL * run.ZoneSectors + (run.TransfersPerZone + (write ? 2 : 1)) * block, total);
        if (fitted) {
          EXPECT_EQ(run.ZoneSectors, zoneSectors);
          EXPECT_EQ(run.TransfersPerZone, transfers);
        } else {
          ++moved;
        }
      }
    }
  }
  EXPECT_GT(moved, 0);
  // The 720 KB floppy reads on its usual plan; for a write test its zones
  // move closer: (1,440 - 4 x 64) / 7.
  EXPECT_EQ(Plan(1440, 512).ZoneSectors, 178);
  RunState floppy = Plan(1440, 512);
  PlanZones(floppy, true);
  EXPECT_EQ(floppy.ZoneSectors, 169);
  EXPECT_EQ(floppy.TransfersPerZone, 2);
}
