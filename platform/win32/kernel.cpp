// The kernel: handles, file pointers, events, registry handles and address
// tags, with every call passed on to the active Machine. Only the program's
// main thread uses handles, so the tables take no lock.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "facts.h"
#include "hooks.h"
#include "machine.h"
#include "system.h"
#include "windows.h"

namespace win32 {

// Stores the signal under the lock and wakes waiters only after releasing it, so a woken thread
// can take the mutex at once. Every waiter wakes, but for an auto-reset event only the first to
// re-check the flag under the lock takes it; the others go back to waiting.
void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  changed_.notify_all();
}

// This is the non-blocking half of a wait, and WaitForSingleObject calls it first so that a
// signalled event returns without the machine's wait. The taker clears an auto-reset event; a
// manual-reset event stays set.
bool Event::TryTake() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!signalled_) return false;
  if (!manual_) signalled_ = false;
  return true;
}

// Uses the predicate form, so spurious wakeups and a signal taken by another waiter loop back
// instead of returning. At the deadline wait_for returns the predicate's value, so a signal set
// just as time runs out still counts as taken.
bool Event::WaitFor(DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return signalled_; };
  if (milliseconds == INFINITE) {
    changed_.wait(lock, ready);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return false;
  }
  if (!manual_) signalled_ = false;
  return true;
}

bool Machine::Wait(Event& event, DWORD milliseconds) { return event.WaitFor(milliseconds); }

// SCHED_IDLE accepts only priority 0, hence the zeroed parameter; the policy changes the calling
// thread alone.
void Machine::LowerThreadToIdle() {
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
}

namespace {

// One kernel object behind a handle. Only the members marked for its kind are set, and a kThread
// object carries none of them.
struct Object {
  enum Kind { kFile, kEvent, kThread } kind;
  std::unique_ptr<Device> device;  // kFile
  std::int64_t position = 0;       // kFile
  std::unique_ptr<Event> event;    // kEvent
};

struct RegistryKey {
  HKEY root;
  std::string path;
};

// Each table grows only by appending and never reuses a slot. A handle, ring-zero handle, tag or
// key therefore stays bound to one entry until ResetKernel clears them all.
struct Kernel {
  // Shared with the threads the program starts, which keep the machine they
  // were started on for as long as they run.
  std::shared_ptr<Machine> machine;
  // A closed handle leaves a null slot here, which Lookup reports as unknown.
  std::vector<std::unique_ptr<Object>> objects;  // handle h is objects[h - 1]
  std::vector<Event*> ringZero;                  // ring-zero handle kRingZeroBase + i
  std::vector<void*> addressTags;                // tag kTagBase + 16 * i
  std::vector<RegistryKey> keys;                 // key kKeyBase + i; empty path: closed
  UINT errorMode = 0;
  CallTrace trace = nullptr;
  MessageBoxHandler messageBox = nullptr;
};

// Ring-zero handles start at 0xC0001000, address tags at 0x00400000 in steps of 16, and registry
// keys at 0x1000. The value -2 is never a table handle, because Lookup rejects values of 0 and
// below.
constexpr DWORD kRingZeroBase = 0xC0001000u;
constexpr DWORD kTagBase = 0x00400000u;
constexpr HKEY kKeyBase = 0x00001000u;
constexpr HMODULE kKernel32 = 1;
constexpr HANDLE kCurrentThread = -2;

// Constant-initialised: no guard to test on each call.
constinit Kernel kernel;

Kernel& K() { return kernel; }

// The machine of a thread the program started; empty on the main thread.
std::shared_ptr<Machine>& ThreadMachine() {
  // CreateThread's thread body sets this and resets it when the start routine returns.
  // SetThreadPriority prefers it, so a started thread keeps the machine it began on even after
  // SetMachine installs another.
  thread_local std::shared_ptr<Machine> machine;
  return machine;
}

// Valid handles run from 1 to objects.size(), and handle h maps to slot h - 1.
Object* Lookup(HANDLE h) {
  auto& objects = K().objects;
  if (h <= 0 || static_cast<std::size_t>(h) > objects.size()) return nullptr;
  return objects[h - 1].get();
}

// The handle is the table's new size: the third object ever added gets handle 3, even if earlier
// ones are closed.
HANDLE Add(std::unique_ptr<Object> object) {
  K().objects.push_back(std::move(object));
  return static_cast<HANDLE>(K().objects.size());
}

Object* LookupFile(HANDLE h) {
  Object* o = Lookup(h);
  return o && o->kind == Object::kFile ? o : nullptr;
}

// Each call appends a new entry, so the same event opened twice gets two ring-zero handles; the
// first ever given out is 0xC0001000. Anything that is not an event gives 0.
DWORD OpenVxDHandleEntry(HANDLE event) {
  TraceCall("OpenVxDHandle");
  Object* o = Lookup(event);
  if (!o || o->kind != Object::kEvent) return 0;
  K().ringZero.push_back(o->event.get());
  return kRingZeroBase + static_cast<DWORD>(K().ringZero.size() - 1);
}

// The final check makes both strings end together, so "kernel32" matches "KERNEL32" but
// "KERNEL32.DLL" does not.
bool IEquals(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// A predefined root resolves to itself with an empty path, and an opened key resolves to its
// stored root and path. A key closed by RegCloseKey (root 0) or outside the table fails.
bool ResolveKey(HKEY key, HKEY* root, std::string* path) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_DYN_DATA) {
    *root = key;
    path->clear();
    return true;
  }
  if (key < kKeyBase || key - kKeyBase >= K().keys.size()) return false;
  const RegistryKey& k = K().keys[key - kKeyBase];
  if (k.root == 0) return false;
  *root = k.root;
  *path = k.path;
  return true;
}

}  // namespace

Machine* ActiveMachine() { return K().machine.get(); }

// Clearing the tables first keeps handles opened on the previous machine from reaching the new
// one. Threads started earlier hold their own shared pointer to the old machine.
void SetMachine(std::unique_ptr<Machine> machine) {
  ResetKernel();
  K().machine = std::move(machine);
}

// The trace hook, the message-box handler and the machine itself are left in place.
void ResetKernel() {
  Kernel& k = K();
  k.objects.clear();
  k.ringZero.clear();
  k.addressTags.clear();
  k.keys.clear();
  k.errorMode = 0;
}

bool SignalRingZero(DWORD ringZeroHandle) {
  auto& events = K().ringZero;
  // A value below the base, or at or past base plus the count, is unknown. For example, with two
  // entries 0xC0001001 is the last valid handle.
  if (ringZeroHandle < kRingZeroBase || ringZeroHandle - kRingZeroBase >= events.size()) return false;
  events[ringZeroHandle - kRingZeroBase]->Set();
  return true;
}

void SetCallTrace(CallTrace trace) { K().trace = trace; }

void TraceCall(const char* call) {
  if (K().trace) K().trace(call);
}

void SetMessageBoxHandler(MessageBoxHandler handler) { K().messageBox = handler; }

std::string DeviceHostPath(HANDLE device, std::int32_t unit) {
  Object* o = LookupFile(device);
  return o ? o->device->HostPath(unit) : std::string();
}

DriveIdentity DeviceIdentity(HANDLE device, std::int32_t unit) {
  Object* o = LookupFile(device);
  if (!o) return {};
  // The host path replaces whatever Path the device's identity reported, but only when it is
  // non-empty.
  DriveIdentity identity = o->device->Identity(unit);
  std::string path = o->device->HostPath(unit);
  if (!path.empty()) identity.Path = path;
  return identity;
}

std::optional<double> DeviceTemperature(HANDLE device, std::int32_t unit) {
  Object* o = LookupFile(device);
  return o ? o->device->Temperature(unit) : std::nullopt;
}

HostIdentity ComputerIdentity() {
  Machine* m = ActiveMachine();
  return m ? m->Host() : HostIdentity{};
}

}  // namespace win32

using win32::K;
using win32::TraceCall;

// Any creation disposition other than OPEN_EXISTING or 0 fails before the machine is asked. The
// new file pointer starts at 0.
HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, void*, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
  TraceCall("CreateFileA");
  win32::Machine* m = win32::ActiveMachine();
  if (!m || !fileName || (creationDisposition != OPEN_EXISTING && creationDisposition != 0)) {
    return INVALID_HANDLE_VALUE;
  }
  std::unique_ptr<win32::Device> device = m->Open(fileName, desiredAccess, shareMode, flagsAndAttributes);
  if (!device) return INVALID_HANDLE_VALUE;
  auto object = std::make_unique<win32::Object>();
  object->kind = win32::Object::kFile;
  object->device = std::move(device);
  return win32::Add(std::move(object));
}

BOOL CloseHandle(HANDLE h) {
  TraceCall("CloseHandle");
  if (!win32::Lookup(h)) return FALSE;
  // Freeing the object ends its Device; the slot stays empty and the number is never given out
  // again.
  K().objects[h - 1].reset();  // the device closes here
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD moveMethod) {
  TraceCall("SetFilePointer");
  win32::Object* o = win32::LookupFile(file);
  if (!o || moveMethod != FILE_BEGIN) return INVALID_SET_FILE_POINTER;
  // With no high part the low part is sign-extended, so -5 gives -1 as the high part, a negative
  // position and a failure. With a high part of 0, the same -5 reads as 0xFFFFFFFB, a position of
  // 4294967291.
  std::int64_t high = distanceHigh ? *distanceHigh : (distanceLow < 0 ? -1 : 0);
  // For example, high 1 and low 0x10 make 0x100000010; the call returns the low 32 bits, 0x10, and
  // writes 1 back to *distanceHigh.
  std::int64_t position =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << 32 | static_cast<DWORD>(distanceLow));
  if (position < 0) return INVALID_SET_FILE_POINTER;
  o->position = position;
  if (distanceHigh) *distanceHigh = static_cast<LONG>(position >> 32);
  return static_cast<DWORD>(position);
}

// The pointer advances by whatever moved even when the device reports failure, so a short transfer
// is not read again. *bytesRead is written even for an unknown handle, as 0.
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void*) {
  TraceCall("ReadFile");
  win32::Object* o = win32::LookupFile(file);
  DWORD moved = 0;
  bool ok = o && o->device->Read(o->position, buffer, bytesToRead, &moved);
  if (o) o->position += moved;
  if (bytesRead) *bytesRead = moved;
  return ok ? TRUE : FALSE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void*) {
  TraceCall("WriteFile");
  win32::Object* o = win32::LookupFile(file);
  DWORD moved = 0;
  bool ok = o && o->device->Write(o->position, buffer, bytesToWrite, &moved);
  if (o) o->position += moved;
  if (bytesWritten) *bytesWritten = moved;
  return ok ? TRUE : FALSE;
}

BOOL FlushFileBuffers(HANDLE file) {
  TraceCall("FlushFileBuffers");
  win32::Object* o = win32::LookupFile(file);
  return o && o->device->Flush() ? TRUE : FALSE;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned,
                     void*) {
  TraceCall("DeviceIoControl");
  win32::Object* o = win32::LookupFile(device);
  DWORD returned = 0;
  bool ok = o && o->device->IoControl(code, in, inSize, out, outSize, &returned);
  if (bytesReturned) *bytesReturned = returned;
  return ok ? TRUE : FALSE;
}

// The name argument is ignored, so every call makes a new, separate event.
HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char*) {
  TraceCall("CreateEventA");
  auto object = std::make_unique<win32::Object>();
  object->kind = win32::Object::kEvent;
  object->event = std::make_unique<win32::Event>(manualReset != FALSE, initialState != FALSE);
  return win32::Add(std::move(object));
}

BOOL SetEvent(HANDLE event) {
  TraceCall("SetEvent");
  win32::Object* o = win32::Lookup(event);
  if (!o || o->kind != win32::Object::kEvent) return FALSE;
  o->event->Set();
  return TRUE;
}

// A timeout of 0 is a pure poll, because TryTake runs first. Every timeout, including the poll,
// calls WaitGaveUp so the machine may complete a request late. Thread handles give WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  TraceCall("WaitForSingleObject");
  win32::Object* o = win32::Lookup(object);
  win32::Machine* m = win32::ActiveMachine();
  if (!o || o->kind != win32::Object::kEvent || !m) return WAIT_FAILED;
  if (o->event->TryTake()) return WAIT_OBJECT_0;
  if (milliseconds > 0 && m->Wait(*o->event, milliseconds)) return WAIT_OBJECT_0;
  m->WaitGaveUp();
  return WAIT_TIMEOUT;
}

HMODULE GetModuleHandleA(const char* moduleName) {
  TraceCall("GetModuleHandleA");
  // Only KERNEL32, in any letter case, is known; any other name, and null, gives 0.
  return moduleName && win32::IEquals(moduleName, "KERNEL32") ? win32::kKernel32 : 0;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  TraceCall("GetProcAddress");
  win32::Machine* m = win32::ActiveMachine();
  if (module != win32::kKernel32 || !procName || !m) return nullptr;
  if (std::strcmp(procName, "OpenVxDHandle") == 0 && m->HasOpenVxDHandle()) {
    return reinterpret_cast<FARPROC>(&win32::OpenVxDHandleEntry);
  }
  return nullptr;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  TraceCall("GetVersionExA");
  win32::Machine* m = win32::ActiveMachine();
  // The caller must set dwOSVersionInfoSize to exactly this struct's size. The memset clears that
  // field too, which is why it is written back. The version reported is 4.10 for the Windows
  // family and 4.0 otherwise.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) || !m) return FALSE;
  DWORD platform = m->PlatformId();
  std::memset(info, 0, sizeof(*info));
  info->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  info->dwPlatformId = platform;
  info->dwMajorVersion = 4;
  info->dwMinorVersion = platform == VER_PLATFORM_WIN32_WINDOWS ? 10 : 0;
  return TRUE;
}

UINT SetErrorMode(UINT mode) {
  TraceCall("SetErrorMode");
  UINT previous = K().errorMode;
  // The mode is only stored and handed back; no function in this code reads it.
  K().errorMode = mode;
  return previous;
}

UINT GetDriveTypeA(const char* rootPathName) {
  TraceCall("GetDriveTypeA");
  win32::Machine* m = win32::ActiveMachine();
  return m && rootPathName ? m->DriveType(rootPathName) : DRIVE_NO_ROOT_DIR;
}

BOOL GetDiskFreeSpaceA(const char* rootPathName, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters) {
  TraceCall("GetDiskFreeSpaceA");
  win32::Machine* m = win32::ActiveMachine();
  win32::VolumeSpace space;
  if (!m || !rootPathName || !m->DiskFreeSpace(rootPathName, &space)) return FALSE;
  if (sectorsPerCluster) *sectorsPerCluster = space.sectorsPerCluster;
  if (bytesPerSector) *bytesPerSector = space.bytesPerSector;
  if (numberOfFreeClusters) *numberOfFreeClusters = space.freeClusters;
  if (totalNumberOfClusters) *totalNumberOfClusters = space.totalClusters;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  TraceCall("QueryPerformanceFrequency");
  win32::Machine* m = win32::ActiveMachine();
  if (!frequency || !m) return FALSE;
  frequency->QuadPart = m->CounterFrequency();
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  TraceCall("QueryPerformanceCounter");
  win32::Machine* m = win32::ActiveMachine();
  if (!count || !m) return FALSE;
  count->QuadPart = m->Counter();
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  TraceCall("Sleep");
  if (win32::Machine* m = win32::ActiveMachine()) m->Sleep(milliseconds);
}

// The machine is captured by value, so its shared pointer keeps it alive for the thread's whole
// run. ThreadStarted runs on the caller before the thread exists, and ThreadEnded runs on the new
// thread after its routine returns. The thread id written back is the handle number itself.
HANDLE CreateThread(void*, std::size_t, LPTHREAD_START_ROUTINE startAddress, void* parameter, DWORD, DWORD* threadId) {
  TraceCall("CreateThread");
  win32::Machine* m = win32::ActiveMachine();
  if (!startAddress) return 0;
  if (m) m->ThreadStarted();
  std::thread([startAddress, parameter, machine = K().machine] {
    win32::ThreadMachine() = machine;
    startAddress(parameter);
    if (machine) machine->ThreadEnded();
    win32::ThreadMachine().reset();
  }).detach();
  auto object = std::make_unique<win32::Object>();
  object->kind = win32::Object::kThread;
  HANDLE h = win32::Add(std::move(object));
  if (threadId) *threadId = static_cast<DWORD>(h);
  return h;
}

HANDLE GetCurrentThread() { return win32::kCurrentThread; }

BOOL SetThreadPriority(HANDLE thread, int priority) {
  win32::Machine* m = win32::ThreadMachine() ? win32::ThreadMachine().get() : win32::ActiveMachine();
  // Only the current-thread pseudo handle is accepted. Any priority other than idle returns TRUE
  // but changes nothing.
  if (thread != win32::kCurrentThread || !m) return FALSE;
  if (priority == THREAD_PRIORITY_IDLE) m->LowerThreadToIdle();
  return TRUE;
}

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM, HKEY* result) {
  TraceCall("RegOpenKeyExA");
  win32::Machine* m = win32::ActiveMachine();
  HKEY root = 0;
  std::string path;
  if (!m || !result || !win32::ResolveKey(key, &root, &path)) return ERROR_FILE_NOT_FOUND;
  // Paths join with a backslash: subKey "B" under a key holding "A" stores "A\B". An empty or null
  // subKey reopens the same path.
  if (subKey && *subKey) path = path.empty() ? subKey : path + "\\" + subKey;
  if (!m->RegistryKeyExists(root, path)) return ERROR_FILE_NOT_FOUND;
  K().keys.push_back({root, path});
  *result = win32::kKeyBase + static_cast<HKEY>(K().keys.size() - 1);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
  TraceCall("RegQueryValueExA");
  win32::Machine* m = win32::ActiveMachine();
  HKEY root = 0;
  std::string path;
  std::string value;
  // Predefined roots are refused here, so values are read only through a key opened by
  // RegOpenKeyExA.
  if (!m || key == HKEY_LOCAL_MACHINE || key == HKEY_DYN_DATA || !win32::ResolveKey(key, &root, &path) ||
      !m->RegistryValue(root, path, valueName ? valueName : "", &value)) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (type) *type = REG_SZ;
  // Every value is returned as REG_SZ with its terminating NUL, so "abc" needs 4 bytes. A size of
  // 3 gets 4 written back and ERROR_MORE_DATA, with nothing copied. With no dataSize, a buffer
  // gives ERROR_MORE_DATA and no buffer gives success.
  DWORD needed = static_cast<DWORD>(value.size() + 1);
  if (!dataSize) return data ? ERROR_MORE_DATA : ERROR_SUCCESS;
  DWORD room = *dataSize;
  *dataSize = needed;
  if (!data) return ERROR_SUCCESS;
  if (room < needed) return ERROR_MORE_DATA;
  std::memcpy(data, value.c_str(), needed);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  TraceCall("RegCloseKey");
  if (key < win32::kKeyBase || key - win32::kKeyBase >= K().keys.size()) return ERROR_FILE_NOT_FOUND;
  win32::RegistryKey& k = K().keys[key - win32::kKeyBase];
  if (k.root == 0) return ERROR_FILE_NOT_FOUND;
  // The slot is blanked rather than removed, so later key numbers keep their positions and closing
  // a key twice fails.
  k = {0, {}};
  return ERROR_SUCCESS;
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  return MessageBoxDetailA(owner, text, nullptr, caption, type);
}

// Both entry points are traced as MessageBoxA. With no handler set, the message goes to stderr and
// the answer is IDOK.
int MessageBoxDetailA(HWND, const char* text, const char* detail, const char* caption, UINT type) {
  TraceCall("MessageBoxA");
  if (K().messageBox) return K().messageBox(text ? text : "", detail ? detail : "", caption ? caption : "", type);
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  if (detail && *detail) std::fprintf(stderr, "%s\n", detail);
  return IDOK;
}

DWORD GetOpenFailureNotes(char* buffer, DWORD size) {
  TraceCall("GetOpenFailureNotes");
  if (!buffer || size == 0) return 0;
  const std::string notes = K().machine ? K().machine->OpenFailureNotes() : std::string();
  // At most size - 1 bytes are copied and the result is always terminated: notes "abcdefg" in a
  // buffer of 5 give "abcd" and a return of 4.
  const std::size_t n = std::min<std::size_t>(notes.size(), size - 1);
  std::memcpy(buffer, notes.data(), n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

// Each distinct pointer gets a tag from its first-seen position: the first gets 0x00400000 and the
// second 0x00400010. A known pointer gets its old tag back, found by a linear search.
DWORD PtrToUlong(const void* block) {
  auto& tags = K().addressTags;
  void* p = const_cast<void*>(block);
  auto it = std::find(tags.begin(), tags.end(), p);
  if (it == tags.end()) it = tags.insert(tags.end(), p);
  return win32::kTagBase + 16 * static_cast<DWORD>(it - tags.begin());
}

void* UlongToPtr(DWORD address) {
  auto& tags = K().addressTags;
  DWORD offset = address - win32::kTagBase;
  // This reverses PtrToUlong, so 0x00400010 gives offset 16 and slot 1. A low address wraps the
  // offset, but the first test rejects it before the offset is used.
  if (address < win32::kTagBase || offset % 16 != 0 || offset / 16 >= tags.size()) return nullptr;
  return tags[offset / 16];
}
