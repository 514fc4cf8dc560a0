// The program on the reference device (tests/support/refdevice): a device
// whose every request costs a programmed time, so that what the program
// reports can be held to what is true. These are correctness checks with
// wide bands, not speed targets: a figure twice wrong fails, the noise of a
// shared machine does not (how close the figures come is measured in
// perf/reference_benchmark). Each test skips, saying why, where FUSE is
// missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "program.h"
#include "reference_device.h"
#include "support.h"

namespace fs = std::filesystem;
using refdevice::DeviceProfile;
using refdevice::ReferenceDevice;
using testsupport::Outcome;

namespace {

// A slow hard disk of 64 MiB: 8 ms to reach a place, 20 MB/s at the outer
// edge falling to 10 MB/s at the inner. A drive this small gets eight zones
// of 16 timed blocks of 32 KiB.
DeviceProfile SlowDisk() {
  DeviceProfile p;
  p.bytes = std::int64_t{64} << 20;
  return p;
}

constexpr std::int64_t kBlock = 32768;
constexpr std::int64_t kTimedBlocks = 16;

struct Ran {
  Outcome outcome;
  nlohmann::json results;
};

class ReferenceDeviceTest : public ::testing::Test {
 protected:
  Ran Run(const ReferenceDevice& device, const std::string& script) {
    testsupport::Launch launch;
    launch.program = SPINDLEX_BINARY;
    launch.folder = temp_.path();
    launch.script = script;
    launch.env = {{"SPINDLEX_MACHINE", ""},
                  {"SPINDLEX_DEVICES", device.image()},
                  {"SPINDLEX_UI", "headless"},
                  {"SPINDLEX_RESULTS", (temp_ / "results.json").string()}};
    Ran ran;
    ran.outcome = testsupport::RunProgram(launch);
    ran.results = nlohmann::json::parse(testsupport::ReadText(temp_ / "results.json"), nullptr, false);
    return ran;
  }

  // Zone by zone, what was measured over what the device was programmed
  // to do for the zone's timed blocks ("read" or "write").
  static std::vector<double> Ratios(const Ran& ran, const DeviceProfile& truth, const char* which) {
    std::vector<double> ratios;
    for (const nlohmann::json& zone : ran.results.at("zones")) {
      const std::int64_t first = zone.at("firstSector").get<std::int64_t>() * 512 + kBlock;
      const double expected = truth.KiBps(first, first + kTimedBlocks * kBlock);
      ratios.push_back(zone.at(which).is_null() ? 0.0 : zone.at(which).get<double>() / expected);
    }
    return ratios;
  }

  const testsupport::TempDir temp_{"spindlex-reference"};
};

// Within a factor of two either way.
bool Near(double ratio) { return ratio > 0.5 && ratio < 2.0; }

std::string Listed(const std::vector<double>& ratios) {
  std::string text;
  for (double r : ratios) text += std::to_string(r) + " ";
  return text;
}

}  // namespace

TEST_F(ReferenceDeviceTest, TheWriteSweepReportsTheMediumNotItsWriteCache) {
  // A 64 MB cache takes every write of the sweep; only a flush puts them on
  // the medium. Timed to the closing read alone, a zone came to one access
  // and a block: some three times the medium's speed.
  DeviceProfile cached = SlowDisk();
  cached.cacheBytes = 64'000'000;
  ReferenceDevice device(SPINDLEX_REFDEVICE, cached);
  REQUIRE_REFERENCE_DEVICE(device);

  Ran ran = Run(device, "answer Yes\ncheck cbwrite\nclick Button2\nwait Button1 \"&Ok\"\n");
  ASSERT_EQ(ran.outcome.status, 0) << ran.outcome.errors << ran.outcome.transcript;
  ASSERT_TRUE(ran.results.is_object()) << "no results file";
  ASSERT_EQ(ran.results.at("zones").size(), 8u);
  ASSERT_TRUE(ran.results.at("options").at("write").get<bool>()) << ran.outcome.transcript << ran.outcome.errors;
  const std::vector<double> writes = Ratios(ran, cached, "write"), reads = Ratios(ran, cached, "read");
  EXPECT_TRUE(std::all_of(writes.begin(), writes.end(), Near)) << "written / programmed: " << Listed(writes);
  EXPECT_TRUE(std::all_of(reads.begin(), reads.end(), Near)) << "read / programmed: " << Listed(reads);
}

TEST_F(ReferenceDeviceTest, ASlowRegionShowsInTheReadCurveAtItsZone) {
  // 4 MB/s from 30 to 34 MiB: the fifth zone's timed blocks (zones start
  // every 15,904 sectors, 7.8 MiB) lie in it, the other zones' do not.
  DeviceProfile stepped = SlowDisk();
  stepped.slow.push_back({std::int64_t{30} << 20, std::int64_t{34} << 20, 4});
  ReferenceDevice device(SPINDLEX_REFDEVICE, stepped);
  REQUIRE_REFERENCE_DEVICE(device);

  Ran ran = Run(device, "click Button2\nwait Button1 \"&Ok\"\n");
  ASSERT_EQ(ran.outcome.status, 0) << ran.outcome.errors << ran.outcome.transcript;
  ASSERT_TRUE(ran.results.is_object()) << "no results file";
  const std::vector<double> ratios = Ratios(ran, stepped, "read");
  ASSERT_EQ(ratios.size(), 8u);
  EXPECT_TRUE(std::all_of(ratios.begin(), ratios.end(), Near)) << "read / programmed: " << Listed(ratios);
  std::vector<double> reads;
  for (const nlohmann::json& zone : ran.results.at("zones")) reads.push_back(zone.at("read").get<double>());
  EXPECT_EQ(std::min_element(reads.begin(), reads.end()) - reads.begin(), 4) << "the slowest zone is the fifth";

  // The access reads each pay the access time and half a KiB; the burst's
  // read follows its pre-read and pays none: 20 MB/s near the start.
  const double access = 8 + 512 / 20e6 * 1e3;
  EXPECT_TRUE(Near(ran.results.at("accessTimeMs").get<double>() / access)) << ran.results.at("accessTimeMs");
  EXPECT_TRUE(Near(ran.results.at("accessSpreadMs").at("median").get<double>() / access));
  const double burst = stepped.KiBps(104 * 512, 104 * 512 + 65536);
  const std::string bar = "point Series3 ";
  const std::size_t at = ran.outcome.transcript.find(bar);
  ASSERT_NE(at, std::string::npos);
  const double measured = std::stod(ran.outcome.transcript.substr(at + bar.size())) * 1024;
  EXPECT_TRUE(Near(measured / burst)) << measured << " KiB/s against " << burst;
}
