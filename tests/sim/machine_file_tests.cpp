// Machine files: what a bad one is refused with, and what an empty one means.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "sim_test_util.h"

namespace {

// Checks how machine files are loaded and refused. The table test feeds malformed JSON text
// through LoadMachineText and requires that no machine comes back. It also requires one error line
// that starts with the file name and contains the expected wording. A missing path and a directory
// are refused through LoadMachineFile, each with an error naming the path. Two tests load a
// machine with UseMachine and probe it through the Win32 calls the simulator answers: the
// saturating virtual counter and the defaults an empty object gives.
struct BadFile {
  const char* json;
  const char* error;  // expected inside the error line
};

TEST(MachineFile, BadFilesAreRefusedWithOneLineNamingThePlace) {
  // One byte over the 100-byte name limit that the last portDriver case expects to be refused.
  const std::string longName(101, 'x');
  const std::string nameTooLong = R"({"platform":"win95","portDriver":{"units":[{"name":")" + longName + R"("}]}})";
  // Each expected text only has to appear inside the error, so many entries leave out the
  // "test.json: " prefix; the loop checks that prefix separately for every case.
  const BadFile cases[] = {
      {"{\n  \"drives\": [\n    {\"sectors\": 10,}\n  ]\n}", "test.json: line 3, column 20: invalid JSON"},
      {R"({"drives":[{"sectors":10}])", "test.json: line 1, column 27: invalid JSON"},
      {"[]", "test.json: (top level): must be an object"},
      {R"({"drivez":[]})", "test.json: drivez: unknown key"},
      {R"({"dr\nives":[]})", R"(test.json: dr\nives: unknown key)"},  // a key's line feed, escaped
      {R"({"drives":[{"sectors":-1}]})", "test.json: drives[0].sectors: must be a non-negative integer"},
      {R"({"drives":[{"sectors":"10"}]})", "drives[0].sectors: must be a non-negative integer"},
      {R"({"drives":[{"sectors":10.5}]})", "drives[0].sectors: must be a non-negative integer"},
      {R"({"drives":[{"sectorSize":512}]})", "drives[0].sectors: missing"},
      {R"({"drives":[{"sectors":10,"sectorSize":0}]})",
       "drives[0].sectorSize: must be an integer from 1 to 4294967295"},
      {R"({"drives":[{"sectors":10,"sector":1}]})", "drives[0].sector: unknown key"},
      {R"({"drives":[{"sectors":10},{"sectors":10,"timing":{"seek":-5}}]})",
       "drives[1].timing.seek: must be an integer from 0 to 1000000000000"},
      {R"({"drives":[{"sectors":10,"timing":{"readRate":5}}]})", "drives[0].timing.readRate: unknown key"},
      {R"({"drives":[{"sectors":10,"open":1}]})", "drives[0].open: must be true or false"},
      {R"({"drives":[{"sectors":10,"bad":[[5]]}]})", "drives[0].bad[0]: must be a [first, count] pair"},
      {R"({"drives":[{"sectors":10,"bad":[[5,0]]}]})", "drives[0].bad[0][1]: must be a positive integer"},
      {R"({"drives":[{"sectors":10,"short":[[8,5]]}]})", "drives[0].short[0]: lies outside the medium's 10 sectors"},
      {R"({"drives":[{"sectors":10,"bad":{"first":1}}]})", "drives[0].bad: must be a list"},
      {R"({"drives":[{"sectors":10,"geometry":"broken"}]})", R"(drives[0].geometry: must be an object or "fails")"},
      {R"({"drives":[{"sectors":10,"geometry":{"heads":4}}]})", "drives[0].geometry.heads: unknown key"},
      {R"({"drives":[{"sectors":10,"layout":[0,256]}]})", "drives[0].layout[1]: must be an integer from 0 to 255"},
      {R"({"drives":[{"sectors":10,"scsi":{"port":300}}]})", "drives[0].scsi.port: must be an integer from 0 to 255"},
      {R"({"drives":[{"sectors":10,"image":"no-such-file.img"}]})", "drives[0].image: no such image file"},
      {R"({"drives":[{"sectors":10,"identifier":"A"},{"sectors":10,"identifier":"B"}]})",
       "drives[1].identifier: another drive already names this SCSI address"},
      // The device map has one name per SCSI address, whatever kind of drive gives it.
      {R"({"drives":[{"sectors":10,"identifier":"DISK"}],"cdroms":{"E":{"sectors":10,"identifier":"CD"}}})",
       "cdroms.E.identifier: another drive already names this SCSI address (drives[0])"},
      {R"({"drives":[{"sectors":10,"scsi":{"target":2}}],
          "cdroms":{"E":{"sectors":10,"scsi":{"target":2},"identifier":"CD"}}})",
       "drives[0]: has the SCSI address that cdroms.E names"},
      // The registry tells neither keys nor value names apart by letter case.
      {R"({"registry":{"HKEY_LOCAL_MACHINE\\Enum\\X":{},"hkey_local_machine\\enum\\x\\":{}}})",
       R"(registry["hkey_local_machine\enum\x\"]: is the same key as "HKEY_LOCAL_MACHINE\Enum\X")"},
      {R"({"registry":{"HKEY_LOCAL_MACHINE\\X":{"Name":"a","NAME":"b"}}})",
       R"(registry["HKEY_LOCAL_MACHINE\X"]["Name"]: is the same value as "NAME")"},
      {R"({"platform":"win98"})", R"(platform: must be one of "nt", "win95")"},
      {R"({"clock":"wall"})", R"(clock: must be one of "virtual", "real")"},
      {R"({"frequency":0})", "frequency: must be an integer from 1 to 1000000000000"},
      {R"({"frequency":18446744073709551615})", "frequency: must be an integer from 1 to 1000000000000"},
      // Values whose products or sums would overflow: a geometry larger than
      // 2^63 - 1 bytes, a seek or rate beyond a million seconds of a 1 MHz
      // counter, a counter faster than 10^12 ticks a second.
      {R"({"drives":[{"sectors":10,"geometry":{"tracksPerCylinder":4294967295,"sectorsPerTrack":4294967295}}]})",
       "drives[0].geometry: cylinders x tracksPerCylinder x sectorsPerTrack x bytesPerSector is more than"},
      {R"({"drives":[{"sectors":10,"geometry":{"cylinders":9223372036854775807,"tracksPerCylinder":0,"sectorsPerTrack":2}}]})",
       "drives[0].geometry: cylinders x tracksPerCylinder x sectorsPerTrack x bytesPerSector is more than"},
      {R"({"drives":[{"sectors":10,"timing":{"seek":9223372036854775807}}]})",
       "drives[0].timing.seek: must be an integer from 0 to 1000000000000"},
      {R"({"drives":[{"sectors":10,"timing":{"writeEnd":1000000000001}}]})",
       "drives[0].timing.writeEnd: must be an integer from 0 to 1000000000000"},
      {R"({"frequency":1000000000001})", "frequency: must be an integer from 1 to 1000000000000"},
      // Numbers beyond a double's range are not JSON this parser can hold.
      {R"({"frequency": 1e400})", "test.json: line 1, column 15: invalid JSON: number overflow parsing '1e400'"},
      {"{\"drives\": [{\"sectors\": 10,\n  \"timing\": {\"seek\": -1e400}}]}",
       "test.json: line 2, column 22: invalid JSON: number overflow parsing '-1e400'"},
      {R"({"drives":[{"sectors":10,"writeCache":{"rate":1}}]})", "drives[0].writeCache.bytes: missing"},
      {R"({"drives":[{"sectors":10,"writeCache":{"bytes":0}}]})",
       "drives[0].writeCache.bytes: must be a positive integer"},
      // A key given twice, at any depth.
      {R"({"clock":"real","drives":[],"clock":"virtual"})", "test.json: clock: the key is given twice"},
      {R"({"drives":[{"sectors":10},{"sectors":10,"timing":{"seek":1,"seek":2}}]})",
       "test.json: drives[1].timing.seek: the key is given twice"},
      {R"({"registry":{"HKEY_LOCAL_MACHINE\\X":{"V":"a","V":"b"}}})",
       R"(test.json: registry.HKEY_LOCAL_MACHINE\X.V: the key is given twice)"},
      {R"({"openVxDHandle":"yes"})", "openVxDHandle: must be true or false"},
      {R"({"floppies":{"C":{"sectors":2880}}})", "floppies.C: must be a drive letter from A to B"},
      {R"({"cdroms":{"E":{"sectorSize":2048}}})", "cdroms.E.sectors: missing"},
      {R"({"portDriver":{"units":[{"completion":"sometimes"}]}})",
       R"(portDriver.units[0].completion: must be one of "normal", "never", "late")"},
      {R"({"portDriver":{"units":[{"fails":["size"]}]}})", "portDriver.units[0].fails[0]: must be one of"},
      {R"({"portDriver":{"units":[{},{"drive":{"sectors":5,"timing":{"readEnd":-1}}}]}})",
       "portDriver.units[1].drive.timing.readEnd: must be an integer from 0 to 1000000000000"},
      {R"({"portDriver":{"units":[{"capacity":4294967296}]}})",
       "portDriver.units[0].capacity: must be an integer from 0 to 4294967295"},
      {nameTooLong.c_str(), "portDriver.units[0].name: is longer than the 100 bytes"},
      {R"({"registry":{"HKEY_CURRENT_USER\\X":{}}})", "must start with HKEY_LOCAL_MACHINE\\ or HKEY_DYN_DATA\\"},
      {R"({"registry":{"HKEY_LOCAL_MACHINE\\Enum\\X":{"V":7}}})",
       R"(registry["HKEY_LOCAL_MACHINE\Enum\X"]["V"]: must be a text)"},
      {R"({"volumes":{"C":{"driveType":9}}})", "volumes.C.driveType: must be an integer from 0 to 6"},
      {R"({"volumes":{"CD":{}}})", "volumes.CD: must be a drive letter from A to Z"},
      {R"({"drives":[{"sectors":10,"serial":42}]})", "drives[0].serial: must be a text"},
      {R"({"drives":[{"sectors":10,"temperature":[30,"hot"]}]})", "drives[0].temperature[1]: must be a temperature"},
      {R"({"drives":[{"sectors":10,"temperature":[]}]})", "drives[0].temperature: must hold at least one"},
      {R"({"host":{"name":"a","ram":1}})", "host.ram: unknown key"},
  };
  // Every case must fail on its own: no machine, the expected wording, the file-name prefix, and
  // no line feed anywhere. That last check is why a key holding a line feed must come back
  // escaped.
  for (const BadFile& c : cases) {
    // The third argument is the name every error is expected to begin with.
    SimLoadResult r = LoadMachineText(c.json, ".", "test.json");
    EXPECT_EQ(r.machine, nullptr) << c.json;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << "got: " << r.error << "\nfor: " << c.json;
    // rfind with position 0 matches only at the start, so this is a prefix test rather than a
    // search.
    EXPECT_EQ(r.error.rfind("test.json: ", 0), 0u) << r.error;
    // Errors must stay on one line even when JSON positions or escaped keys are reported.
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
  }
}

// A path that cannot be opened is reported with the path itself as the prefix.
TEST(MachineFile, MissingFileIsNamed) {
  SimLoadResult r = LoadMachineFile("/nonexistent/dir/machine.json");
  EXPECT_EQ(r.machine, nullptr);
  EXPECT_EQ(r.error.rfind("/nonexistent/dir/machine.json: ", 0), 0u) << r.error;
}

// The host's /tmp is assumed to exist as a directory; the error names it rather than failing as
// unreadable JSON.
TEST(MachineFile, ADirectoryIsNamedForWhatItIs) {
  SimLoadResult r = LoadMachineFile("/tmp");
  EXPECT_EQ(r.machine, nullptr);
  EXPECT_EQ(r.error, "/tmp: is a directory, not a machine file");
}

// At 10^12 ticks a second, each Sleep of 4294967294 ms adds about 4.29 × 10^18 ticks. Two sleeps
// reach about 8.59 × 10^18, below 2^63 - 1 (about 9.22 × 10^18), and the third overshoots. The
// third Now must therefore already be held at the maximum, which still exceeds the previous
// reading. The final Sleep(1) shows the counter stays there.
TEST(MachineFile, TheVirtualCounterStopsAtItsLargestValue) {
  // The fastest counter allowed and the longest sleeps: the counter is held
  // at 2^63 - 1 rather than wrapped to a negative value.
  ASSERT_NE(UseMachine(R"({"frequency":1000000000000})"), nullptr);
  std::int64_t last = Now();
  for (int i = 0; i < 3; ++i) {
    // 0xFFFFFFFE is the longest finite sleep, one below INFINITE.
    Sleep(0xFFFFFFFE);
    EXPECT_GT(Now(), last);
    last = Now();
  }
  Sleep(1);
  EXPECT_EQ(Now(), std::numeric_limits<std::int64_t>::max());
}

// With no keys the machine reports the NT platform and a 1 MHz counter. Sleep(250) then advances
// the virtual counter by exactly 250 × 1000 = 250000 ticks, with no real-time jitter. With no
// drives configured, physical drive 0 cannot be opened and C: has no root directory.
TEST(MachineFile, EmptyFileIsAnNtMachineWithAMegahertzVirtualCounter) {
  ASSERT_NE(UseMachine("{}"), nullptr);
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof(v);
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
  LARGE_INTEGER f{};
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 1000000);
  std::int64_t before = Now();
  Sleep(250);
  EXPECT_EQ(Now() - before, 250000);
  EXPECT_EQ(OpenDevice("\\\\.\\PHYSICALDRIVE0"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_NO_ROOT_DIR);
}

}  // namespace
