// The port driver of a Windows 95/98 machine, driven as the program drives
// it: queries by unit and by row, announced buffers, request blocks, Status
// and the three ways a request completes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim_test_util.h"

namespace {

// Drives a Windows 95 machine's port driver through the same Win32 calls a program would use. The
// driver is opened as \\.\RERODE, and each test loads a machine with UseMachine before opening it.
// The PortDriver fixture's Load must come first: it opens the driver, creates an auto-reset event
// and turns that event into a ring-zero value through the machine's OpenVxDHandle. Queries pass a
// 4-byte unit or row number to DeviceIoControl. Transfers pass a 32-byte block of eight DWORDs, in
// which the driver overwrites the status word (255 until completion) and signals the event. A
// buffer must be announced with code 14 before requests that use it succeed.
HANDLE OpenPortDriver() { return CreateFileA("\\\\.\\RERODE", 0, 0, nullptr, 0, FILE_FLAG_DELETE_ON_CLOSE, 0); }

// The driver opens only on a win95 machine whose portDriver section does not set open to false.
TEST(PortDriverOpen, OpensOnlyWhereTheMachineHasADriver) {
  struct Case {
    const char* json;
    bool opens;
  };
  const Case cases[] = {
      {R"({"platform":"win95","portDriver":{}})", true},
      {R"({"platform":"win95","portDriver":{"open":false}})", false},
      {R"({"platform":"win95"})", false},
      {R"({"portDriver":{}})", false},  // an NT machine has no such device
  };
  for (const Case& c : cases) {
    ASSERT_NE(UseMachine(c.json), nullptr);
    EXPECT_EQ(OpenPortDriver() != INVALID_HANDLE_VALUE, c.opens) << c.json;
  }
}

// Configuring a drive on win95 still gives no \\.\PHYSICALDRIVE0, since disks there are reached
// through the port driver.
TEST(PortDriverOpen, Windows95HasNoRawDisksAndMayLackOpenVxDHandle) {
  SimMachine* sim = UseMachine(R"({"platform":"win95","drives":[{"sectors":10}],"portDriver":{}})");
  ASSERT_NE(sim, nullptr);
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof(v);
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_EQ(OpenDevice("\\\\.\\PHYSICALDRIVE0"), INVALID_HANDLE_VALUE);
  EXPECT_NE(GetProcAddress(GetModuleHandleA("KERNEL32"), "OpenVxDHandle"), nullptr);
  // The machine counts opens and closes per device name, so one open-and-close pair must show as
  // exactly 1 and 1.
  CloseHandle(OpenPortDriver());
  EXPECT_EQ(sim->Opens("\\\\.\\RERODE"), 1);
  EXPECT_EQ(sim->Closes("\\\\.\\RERODE"), 1);

  // Loading a new machine replaces the old one; with openVxDHandle false, KERNEL32 no longer
  // exports the function.
  ASSERT_NE(UseMachine(R"({"platform":"win95","openVxDHandle":false})"), nullptr);
  EXPECT_EQ(GetProcAddress(GetModuleHandleA("KERNEL32"), "OpenVxDHandle"), nullptr);
}

// Holds the open driver, the event and the request block shared by Attach, Send and Status.
class PortDriver : public ::testing::Test {
 protected:
  // A failed ASSERT here returns only from Load, not from the calling test.
  void Load(const char* json) {
    sim = UseMachine(json);
    ASSERT_NE(sim, nullptr);
    driver = OpenPortDriver();
    ASSERT_NE(driver, INVALID_HANDLE_VALUE);
    // Auto-reset and initially unsignaled, so each successful wait uses up exactly one completion
    // signal. The late-completion test relies on this.
    event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    auto open = reinterpret_cast<OpenVxDHandleProc>(GetProcAddress(GetModuleHandleA("KERNEL32"), "OpenVxDHandle"));
    ASSERT_NE(open, nullptr);
    // This is the value Send puts in block[6] so the driver can signal the event.
    ringZero = open(event);
  }

  // A per-unit or per-row query with a 4-byte input word.
  bool Query(DWORD code, DWORD input, void* out, DWORD outSize) {
    DWORD returned = 0;
    return DeviceIoControl(driver, code, &input, 4, out, outSize, &returned, nullptr) == TRUE;
  }
  // The reply starts at a nonzero marker so that a query which writes nothing cannot pass as a
  // zero reply.
  DWORD Word(DWORD code, DWORD input) {
    DWORD reply = 0xDEADBEEF;
    EXPECT_TRUE(Query(code, input, &reply, 4)) << "code " << code << " input " << input;
    return reply;
  }

  // Announces a buffer with code 14, with its length in block[3] and its address in block[4].
  // block[0] keeps whatever unit the last Send left there.
  bool Attach(void* buffer, DWORD length) {
    block[1] = 0;
    block[2] = 0;
    block[3] = length;
    block[4] = PtrToUlong(buffer);
    block[5] = 255;
    DWORD returned = 0;
    return DeviceIoControl(driver, 14, block, 32, nullptr, 0, &returned, nullptr) == TRUE;
  }

  // Fills the whole block: unit, sector size 512, first sector, sector count, buffer address,
  // status preset to 255, ring-zero event and flags. The buffer defaults to data, which Attach
  // announces in full.
  bool Send(DWORD code, DWORD unit, DWORD start, DWORD count, DWORD flags = 0, void* buffer = nullptr) {
    block[0] = unit;
    block[1] = 512;
    block[2] = start;
    block[3] = count;
    block[4] = PtrToUlong(buffer ? buffer : data.data());
    block[5] = 255;
    block[6] = ringZero;
    block[7] = flags;
    DWORD returned = 0;
    return DeviceIoControl(driver, code, block, 32, nullptr, 0, &returned, nullptr) == TRUE;
  }

  // Reads the status word the driver wrote back into block[5].
  LONG Status() const { return static_cast<LONG>(block[5]); }

  SimMachine* sim = nullptr;
  HANDLE driver = INVALID_HANDLE_VALUE;
  HANDLE event = 0;
  DWORD ringZero = 0;
  DWORD block[8] = {};
  // 65536 bytes, which is 128 sectors of 512, the most one request may move once the buffer is
  // announced.
  std::vector<BYTE> data = std::vector<BYTE>(65536);
};

// Three units. Unit 0 answers every query; maxTransfer -1 comes back as 0xFFFFFFFF. Unit 1 fails
// the type and name queries, and unit 2 fails capacity, devNode, flags and maxTransfer.
const char* kUnits = R"({"platform":"win95","portDriver":{"units":[
  {"type":0,"capacity":123456,"name":"ACME IDE","devNode":43981,"flags":4,"maxTransfer":-1,"drive":{"sectors":2000}},
  {"type":10,"fails":["type","name"],"maxTransfer":32768},
  {"fails":["capacity","devNode","flags","maxTransfer"]}]}})";

TEST_F(PortDriver, UnitQueriesByUnitNumberAndRowQueriesByRow) {
  Load(kUnits);
  DWORD reply = 0, returned = 0;
  // Code 1 takes no input and returns the unit count, 3 here.
  ASSERT_TRUE(DeviceIoControl(driver, 1, nullptr, 0, &reply, 4, &returned, nullptr));
  EXPECT_EQ(reply, 3u);
  ASSERT_TRUE(DeviceIoControl(driver, 12, nullptr, 0, &reply, 4, &returned, nullptr));
  EXPECT_EQ(reply, 259u);

  EXPECT_EQ(Word(5, 0), 0u);
  DWORD capacity[2] = {};
  ASSERT_TRUE(Query(6, 0, capacity, 8));
  EXPECT_EQ(capacity[0], 123456u);
  EXPECT_EQ(Word(10, 0), 43981u);
  char name[100];
  // Prefilling with 'z' shows that the reply writes all 100 bytes, padding the name with zeros.
  std::memset(name, 'z', sizeof(name));
  ASSERT_TRUE(Query(4, 0, name, 100));
  EXPECT_EQ(std::string(name, 100), "ACME IDE" + std::string(92, '\0'));

  BYTE scratch[100];
  EXPECT_FALSE(Query(5, 1, scratch, 4));
  EXPECT_FALSE(Query(4, 1, scratch, 100));
  // Unit 1 gives no capacity but does not fail that query, so it succeeds with 0.
  ASSERT_TRUE(Query(6, 1, capacity, 8));
  EXPECT_EQ(capacity[0], 0u);
  EXPECT_FALSE(Query(6, 2, scratch, 8));
  EXPECT_FALSE(Query(10, 2, scratch, 4));
  EXPECT_FALSE(Query(5, 3, scratch, 4));  // no unit 3

  // Flags and the largest transfer are asked by row, 1 for unit 0.
  EXPECT_EQ(Word(16, 1), 4u);
  // Row 2 is unit 1, which gives no flags and so reports 0.
  EXPECT_EQ(Word(16, 2), 0u);
  EXPECT_EQ(Word(17, 1), 0xFFFFFFFFu);
  EXPECT_EQ(Word(17, 2), 32768u);
  // Row numbers run from 1 to the unit count, so rows 0 and 4 are refused like a failing unit.
  EXPECT_FALSE(Query(16, 3, scratch, 4));  // unit 2 fails it
  EXPECT_FALSE(Query(16, 0, scratch, 4));
  EXPECT_FALSE(Query(17, 4, scratch, 4));
}

TEST_F(PortDriver, EveryCodeTakesExactlyItsBufferSizes) {
  Load(kUnits);
  struct Call {
    DWORD code, inSize, outSize;
  };
  // Each entry breaks the exact input or output size that its code accepts.
  const Call wrong[] = {{1, 0, 8},  {1, 4, 4},   {12, 4, 4},  {4, 4, 99}, {5, 4, 8},
                        {6, 4, 4},  {10, 0, 4},  {16, 4, 8},  {17, 8, 4}, {2, 31, 0},
                        {2, 32, 4}, {11, 33, 0}, {14, 16, 0}, {15, 4, 0}, {99, 0, 0}};
  BYTE in[64] = {}, out[128] = {};
  DWORD returned = 0;
  for (const Call& c : wrong) {
    EXPECT_FALSE(DeviceIoControl(driver, c.code, in, c.inSize, out, c.outSize, &returned, nullptr))
        << "code " << c.code << " in " << c.inSize << " out " << c.outSize;
  }
  // Code 15 with no input and no output succeeds, unlike the {15, 4, 0} entry above.
  EXPECT_TRUE(DeviceIoControl(driver, 15, nullptr, 0, nullptr, 0, &returned, nullptr));
}

// Unit 1's "status" of 2 is the value it writes on success instead of 0.
const char* kTransfers = R"({"platform":"win95","frequency":3579545,"portDriver":{"units":[
  {"drive":{"sectors":2000,"timing":{"seek":1000,"readStart":64,"readEnd":64}}},
  {"status":2,"drive":{"sectors":100}}]}})";

TEST_F(PortDriver, RequestsMoveDataWriteStatusAndSignal) {
  Load(kTransfers);
  ASSERT_TRUE(Attach(data.data(), 65536));
  // The announce is recorded like a request, with the length in count because Attach puts it in
  // block[3].
  const SimPortRequest* attach = sim->LastRequest(14);
  ASSERT_NE(attach, nullptr);
  EXPECT_EQ(attach->count, 65536u);
  EXPECT_EQ(attach->buffer, PtrToUlong(data.data()));

  // The period of 251 does not divide 512, so a sector read back from the wrong place would not
  // match.
  for (std::size_t i = 0; i < 2048; ++i) data[i] = static_cast<BYTE>(i % 251);
  std::int64_t before = Now();
  ASSERT_TRUE(Send(11, 0, 100, 4));
  // 4 sectors of 512 bytes is 2048 bytes, and 2048 × 64 / 1024 = 128 ticks. Added to the 1000-tick
  // seek, that makes 1128.
  EXPECT_EQ(Now() - before, 1000 + 4 * 512 * 64 / 1024);  // seek from sector 0, then the rate
  // The status is already 0 when DeviceIoControl returns, so this request completes before the
  // call comes back.
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);

  std::vector<BYTE> written(data.begin(), data.begin() + 2048);
  // Clearing the buffer means only the code-2 read can restore the pattern.
  std::fill(data.begin(), data.end(), 0);
  ASSERT_TRUE(Send(2, 0, 100, 4, 5));
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(std::vector<BYTE>(data.begin(), data.begin() + 2048), written);
  const SimPortRequest* read = sim->LastRequest(2);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->device, 0u);
  EXPECT_EQ(read->sectorSize, 512u);
  EXPECT_EQ(read->start, 100u);
  EXPECT_EQ(read->count, 4u);
  EXPECT_EQ(read->buffer, PtrToUlong(data.data()));
  // The record keeps the block as it was sent, before the driver overwrote the status.
  EXPECT_EQ(read->status, 255);
  EXPECT_EQ(read->event, ringZero);
  EXPECT_EQ(read->flags, 5u);

  ASSERT_TRUE(Send(2, 1, 0, 1));
  EXPECT_EQ(Status(), 2);  // the unit's own success status
  // A zero timeout shows the signal was already set when the call returned.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST_F(PortDriver, FailedAndRefusedRequestsCompleteWithAFailureStatus) {
  Load(kTransfers);
  ASSERT_TRUE(Attach(data.data(), 65536));
  std::vector<BYTE> other(512);
  struct Case {
    const char* what;
    DWORD unit, start, count;
    void* buffer;
  };
  // 1999 + 2 runs past the 2000 sectors. 129 × 512 = 66048 bytes exceeds the 65536 announced.
  // other was never passed to Attach, and unit 7 does not exist.
  const Case cases[] = {
      {"runs past the end", 0, 1999, 2, nullptr},
      {"more than the announced buffer", 0, 0, 129, nullptr},
      {"a buffer never announced", 0, 0, 1, other.data()},
      {"no such unit", 7, 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    // The return value is ignored; a refused request is judged only by its status and signal.
    Send(2, c.unit, c.start, c.count, 0, c.buffer);
    EXPECT_EQ(Status(), SimPortDriver::kFailedStatus) << c.what;
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0) << c.what;
  }
  // Only the first reached the medium.
  EXPECT_EQ(sim->UnitMedium(0)->reads(), 1);
}

const char* kLostAndLate = R"({"platform":"win95","frequency":3579545,"portDriver":{"units":[
  {"completion":"never","drive":{"sectors":100}},
  {"completion":"late","drive":{"sectors":100}}]}})";

// The wait gives up after 5000 virtual milliseconds, which is 5000 × 3579545 / 1000 = 17897725
// ticks at this frequency. The status stays 255 because the request is never answered.
TEST_F(PortDriver, NeverCompletedRequestTimesOutAfterFiveVirtualSeconds) {
  Load(kLostAndLate);
  ASSERT_TRUE(Attach(data.data(), 65536));
  ASSERT_TRUE(Send(2, 0, 0, 1));
  std::int64_t before = Now();
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);
  EXPECT_EQ(Now() - before, 5000ll * 3579545 / 1000);
  EXPECT_EQ(Status(), 255);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);  // nor later
}

// Unit 1 completes only after the wait has timed out, so its signal stays set on the auto-reset
// event. The next request's wait then returns at once, with no virtual time passing, while that
// request's status is still 255. Only the following wait, which times out, sees it complete.
TEST_F(PortDriver, LateCompletionLeavesAStraySignalForTheNextWait) {
  Load(kLostAndLate);
  ASSERT_TRUE(Attach(data.data(), 65536));
  ASSERT_TRUE(Send(2, 1, 0, 1));
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);
  EXPECT_EQ(Status(), 0);  // completed once the wait had given up

  ASSERT_TRUE(Send(2, 1, 1, 1));
  std::int64_t before = Now();
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);  // the first request's signal
  EXPECT_EQ(Now(), before);
  EXPECT_EQ(Status(), 255);  // this request has not completed
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);
  EXPECT_EQ(Status(), 0);
}

}  // namespace
