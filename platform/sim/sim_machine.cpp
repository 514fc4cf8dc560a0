/*
 * Builds a simulated Windows machine from a parsed machine config and answers the win32::Machine
 * calls from it. Each drive, floppy and CD-ROM gets a medium keyed by its upper-case device name,
 * and its registry keys are filled in as the config describes them. Open gives disk handles when
 * the config is not Windows 95/98, and only the port driver handle when it is. Attempts, opens and
 * closes are counted per device name; handles report their own close from their destructors. Disk
 * handles charge each transfer's cost to the machine's clock. LoadMachineText parses the text,
 * constructs the machine and opens its media, and it returns the machine only if every step
 * succeeds.
 */
#include <cctype>
#include <cstring>
#include <filesystem>

#include "printable.h"
#include "sim.h"
#include "system.h"

namespace {

constexpr const char* kDevicePrefix = "\\\\.\\";
// Drives get their index in the config appended, so drives[0] becomes \\.\PHYSICALDRIVE0.
constexpr const char* kPhysicalDrive = "\\\\.\\PHYSICALDRIVE";
constexpr const char* kPortDriverDevice = "\\\\.\\RERODE";

// Device names are keyed in upper case; the unsigned char cast keeps toupper defined for bytes
// above 127.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string LetterDevice(char letter) { return std::string(kDevicePrefix) + letter + ":"; }

// The letter of a root path "X:\" (or "X:"); 0 for anything else.
char RootLetter(const std::string& root) {
  // "d:" and "d:\" both give 'D', while "D:/" and "D:\x" give 0.
  if (root.size() < 2 || root[1] != ':' || !std::isalpha(static_cast<unsigned char>(root[0]))) return 0;
  if (root.size() > 3 || (root.size() == 3 && root[2] != '\\')) return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
}

// Only these two roots are known; the empty name makes RegistryKeyExists and RegistryValue report
// nothing for any other root.
std::string RootName(HKEY root) {
  return root == HKEY_LOCAL_MACHINE ? "hkey_local_machine" : root == HKEY_DYN_DATA ? "hkey_dyn_data" : "";
}

// Registry key paths compare in lower case, without trailing backslashes.
std::string NormalKey(const std::string& fullPath) {
  // "HKEY_LOCAL_MACHINE\Enum\" becomes "hkey_local_machine\enum".
  std::string p = Lower(fullPath);
  while (!p.empty() && p.back() == '\\') p.pop_back();
  return p;
}

// An empty path leaves just the root name, because the trailing backslash is stripped.
std::string KeyPath(HKEY root, const std::string& path) { return NormalKey(RootName(root) + "\\" + path); }

// Writes 4 bytes in host byte order; callers pass the offsets of the Windows structure they fill.
void PutWord(void* out, std::size_t offset, DWORD value) { std::memcpy(static_cast<BYTE*>(out) + offset, &value, 4); }

// The image file that holds a simulated medium, absolute; empty for a
// medium that lives in memory.
std::string ImageFile(const SimMedium* medium) {
  if (!medium || medium->config().image.empty()) return {};
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(medium->config().image, ec);
  // If absolute() fails, the path is returned exactly as the config wrote it.
  return ec ? medium->config().image : absolute.lexically_normal().string();
}

// What a simulated drive says it is: the machine file's facts, and its
// size and image as the medium has them.
DriveIdentity Describe(const SimMedium* medium) {
  DriveIdentity identity;
  if (!medium) return identity;
  const sim::DriveConfig& d = medium->config();
  identity.Model = d.facts.model;
  identity.Serial = d.facts.serial;
  identity.Wwn = d.facts.wwn;
  identity.Firmware = d.facts.firmware;
  identity.Transport = d.facts.transport;
  identity.LinkSpeed = d.facts.linkSpeed;
  identity.Rotational = d.facts.rotational;
  identity.LogicalSectorSize = d.sectorSize;
  identity.PhysicalSectorSize = d.facts.physicalSectorSize;
  // Size in bytes is sectors × sector size, e.g. 2048 sectors of 512 give 1,048,576.
  identity.Bytes = d.sectors * d.sectorSize;
  if (const std::string image = ImageFile(medium); !image.empty()) identity.ImagePath = image;
  return identity;
}

// A handle on a disk, floppy or CD-ROM drive.
class SimDiskDevice : public win32::Device {
 public:
  // Keeps raw pointers to the machine and to a medium the machine owns, so a handle must not
  // outlive its SimMachine.
  SimDiskDevice(SimMachine* machine, std::string name, SimMedium* medium)
      : machine_(machine), name_(std::move(name)), medium_(medium) {}
  ~SimDiskDevice() override { machine_->DeviceClosed(name_); }

  bool Read(std::int64_t pos, void* buffer, DWORD n, DWORD* moved) override {
    return Move(false, pos, buffer, n, moved);
  }
  bool Write(std::int64_t pos, const void* buffer, DWORD n, DWORD* moved) override {
    // Move takes one non-const pointer for both directions, hence the cast.
    return Move(true, pos, const_cast<void*>(buffer), n, moved);
  }
  bool IoControl(DWORD code, void*, DWORD, void* out, DWORD outSize, DWORD* returned) override;
  std::string HostPath(std::int32_t) const override { return ImageFile(medium_); }
  // Free and without effect unless the drive has a write cache.
  bool Flush() override {
    // The start time is taken before the flush and handed to the clock's Spend together with the
    // flush's cost.
    auto began = std::chrono::steady_clock::now();
    machine_->clock().Spend(began, medium_->Flush());
    return true;
  }

  DriveIdentity Identity(std::int32_t) const override { return Describe(medium_); }
  std::optional<double> Temperature(std::int32_t) override { return medium_->ReadTemperature(); }

 private:
  bool Move(bool write, std::int64_t pos, void* buffer, DWORD n, DWORD* moved) {
    auto began = std::chrono::steady_clock::now();
    SimMedium::Outcome o = medium_->Transfer(write, pos, buffer, n);
    machine_->clock().Spend(began, o.cost);
    *moved = o.moved;
    return o.ok;
  }

  SimMachine* machine_;
  std::string name_;
  SimMedium* medium_;
};

// The input buffer is ignored, and returned is zeroed first, so every failure reports zero bytes.
bool SimDiskDevice::IoControl(DWORD code, void*, DWORD, void* out, DWORD outSize, DWORD* returned) {
  const sim::DriveConfig& d = medium_->config();
  *returned = 0;
  switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
      if (d.geometryFails || !out || outSize < DISK_GEOMETRY_SIZE) return false;
      const sim::Geometry& g = d.geometry;
      std::memset(out, 0, DISK_GEOMETRY_SIZE);
      // The 8-byte cylinder count goes at offset 0; the four 4-byte fields follow at offsets 8,
      // 12, 16 and 20.
      std::memcpy(out, &g.cylinders, 8);
      PutWord(out, 8, g.mediaType);
      PutWord(out, 12, g.tracksPerCylinder);
      PutWord(out, 16, g.sectorsPerTrack);
      PutWord(out, 20, g.bytesPerSector);
      *returned = DISK_GEOMETRY_SIZE;
      return true;
    }
    case IOCTL_DISK_GET_DRIVE_LAYOUT: {
      // A buffer too small for every entry fails the call, as it does for a
      // disk with many logical drives.
      DWORD needed = DRIVE_LAYOUT_HEADER_SIZE + PARTITION_INFORMATION_SIZE * static_cast<DWORD>(d.layout.size());
      // needed is the header plus one entry per configured layout byte; a configured failure also
      // refuses the call.
      if (d.layoutFails || !out || outSize < needed) return false;
      std::memset(out, 0, needed);
      PutWord(out, 0, static_cast<DWORD>(d.layout.size()));
      for (std::size_t i = 0; i < d.layout.size(); ++i) {
        BYTE* entry = static_cast<BYTE*>(out) + DRIVE_LAYOUT_HEADER_SIZE + PARTITION_INFORMATION_SIZE * i;
        // Each entry holds only its configured byte at offset 24; everything else stays zero from
        // the memset.
        entry[24] = d.layout[i];
      }
      *returned = needed;
      return true;
    }
    case IOCTL_SCSI_GET_ADDRESS: {
      if (d.scsiFails || !out || outSize < SCSI_ADDRESS_SIZE) return false;
      BYTE* a = static_cast<BYTE*>(out);
      // The first word is the structure's own length, followed by the port, path, target and lun
      // bytes.
      PutWord(a, 0, SCSI_ADDRESS_SIZE);
      a[4] = d.scsi.port;
      a[5] = d.scsi.path;
      a[6] = d.scsi.target;
      a[7] = d.scsi.lun;
      *returned = SCSI_ADDRESS_SIZE;
      return true;
    }
    default:
      return false;
  }
}

// A handle on the port driver; the driver's state lives in the machine, so
// it survives the handle.
class SimPortDevice : public win32::Device {
 public:
  SimPortDevice(SimMachine* machine, std::string name) : machine_(machine), name_(std::move(name)) {}
  ~SimPortDevice() override { machine_->DeviceClosed(name_); }
  // Plain reads and writes always fail and move nothing; the driver is reached only through
  // IoControl.
  bool Read(std::int64_t, void*, DWORD, DWORD* moved) override {
    *moved = 0;
    return false;
  }
  bool Write(std::int64_t, const void*, DWORD, DWORD* moved) override {
    *moved = 0;
    return false;
  }
  bool IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    return machine_->portDriver().IoControl(code, in, inSize, out, outSize, returned);
  }
  std::string HostPath(std::int32_t unit) const override {
    // A negative unit gives an empty path; an out-of-range unit gets nullptr from UnitMedium,
    // which ImageFile also turns into an empty path.
    return unit < 0 ? std::string() : ImageFile(machine_->UnitMedium(static_cast<std::size_t>(unit)));
  }
  DriveIdentity Identity(std::int32_t unit) const override {
    return unit < 0 ? DriveIdentity() : Describe(machine_->UnitMedium(static_cast<std::size_t>(unit)));
  }
  std::optional<double> Temperature(std::int32_t unit) override {
    SimMedium* medium = unit < 0 ? nullptr : machine_->UnitMedium(static_cast<std::size_t>(unit));
    return medium ? medium->ReadTemperature() : std::nullopt;
  }

 private:
  SimMachine* machine_;
  std::string name_;
};

}  // namespace

// The port driver gets config_.portDriver, the member copy, which is valid because config_ and
// clock_ are declared before portDriver_.
SimMachine::SimMachine(const sim::MachineConfig& config)
    : config_(config), clock_(config.realClock, config.frequency), portDriver_(config_.portDriver, &clock_) {
  auto addMedia = [this](const sim::DriveConfig& d, const std::string& name) {
    media_[name] = std::make_unique<SimMedium>(d);
    // A key is added only when the drive has an identifier and its SCSI address query works. For
    // example, port 1, bus 0, target 2, lun 0 gives "...\Scsi Port 1\Scsi Bus 0\Target Id
    // 2\Logical Unit Id 0".
    if (d.identifier && !d.scsiFails) {
      std::string key = "HKEY_LOCAL_MACHINE\\Hardware\\DEVICEMAP\\Scsi\\Scsi Port " + std::to_string(d.scsi.port) +
                        "\\Scsi Bus " + std::to_string(d.scsi.path) + "\\Target Id " + std::to_string(d.scsi.target) +
                        "\\Logical Unit Id " + std::to_string(d.scsi.lun);
      AddRegistryKey(key);
      registryValues_[NormalKey(key)]["identifier"] = *d.identifier;
    }
  };
  for (std::size_t i = 0; i < config_.drives.size(); ++i) {
    addMedia(config_.drives[i], kPhysicalDrive + std::to_string(i));
  }
  for (const auto& [letter, d] : config_.floppies) addMedia(d, LetterDevice(letter));
  for (const auto& [letter, d] : config_.cdroms) addMedia(d, LetterDevice(letter));
  // Keys the file lists outright come last, so they win over the drives' names.
  for (const auto& [key, values] : config_.registry) {
    AddRegistryKey(key);
    // Value names are lowered so a lookup in any case matches; a value name repeated for the same
    // key overwrites the earlier one.
    for (const auto& [name, value] : values) registryValues_[NormalKey(key)][Lower(name)] = value;
  }
}

void SimMachine::AddRegistryKey(const std::string& fullPath) {
  std::string p = NormalKey(fullPath);
  // Every prefix is inserted: "a\b\c" adds "a", "a\b" and "a\b\c", so each parent key also exists.
  for (std::size_t at = p.find('\\'); at != std::string::npos; at = p.find('\\', at + 1)) {
    registryKeys_.insert(p.substr(0, at));
  }
  registryKeys_.insert(p);
}

std::string SimMachine::OpenMedia() {
  // Media are opened in map order, by upper-case name, and the first failure is returned. For
  // example, "drives[1].image: problem". The port driver's units are opened only after every
  // medium has succeeded.
  for (auto& [name, medium] : media_) {
    std::string problem = medium->Open();
    if (problem.empty()) continue;
    std::string place;
    if (name.rfind(kPhysicalDrive, 0) == 0) {
      place = "drives[" + name.substr(std::strlen(kPhysicalDrive)) + "]";
    } else {
      char letter = name[4];
      // A letter not listed among the floppies is reported under cdroms.
      place = (config_.floppies.count(letter) ? "floppies." : "cdroms.") + std::string(1, letter);
    }
    return place + ".image: " + problem;
  }
  return portDriver_.OpenMedia();
}

DWORD SimMachine::PlatformId() { return config_.win95 ? VER_PLATFORM_WIN32_WINDOWS : VER_PLATFORM_WIN32_NT; }

std::unique_ptr<win32::Device> SimMachine::Open(const std::string& name, DWORD, DWORD, DWORD) {
  std::string device = Upper(name);
  // The attempt is counted under the upper-case name even when no handle results.
  ++attempts_[device];
  std::unique_ptr<win32::Device> handle;
  if (config_.win95) {
    // Windows 95/98 has no raw disk devices here; only the port driver.
    if (device == kPortDriverDevice && config_.portDriver.present && config_.portDriver.open) {
      handle = std::make_unique<SimPortDevice>(this, device);
    }
  } else if (SimMedium* medium = DriveMedium(device); medium && medium->config().open) {
    handle = std::make_unique<SimDiskDevice>(this, device, medium);
  }
  if (handle) ++opens_[device];
  return handle;
}

SimMedium* SimMachine::DriveMedium(const std::string& device) {
  auto it = media_.find(Upper(device));
  return it == media_.end() ? nullptr : it->second.get();
}

UINT SimMachine::DriveType(const std::string& root) {
  char letter = RootLetter(root);
  // A CD-ROM letter wins over any volume entry; an unparsable root looks up the volume keyed 0.
  if (letter && config_.cdroms.count(letter)) return DRIVE_CDROM;
  auto v = config_.volumes.find(letter);
  return v == config_.volumes.end() ? DRIVE_NO_ROOT_DIR : v->second.driveType;
}

bool SimMachine::DiskFreeSpace(const std::string& root, win32::VolumeSpace* space) {
  auto v = config_.volumes.find(RootLetter(root));
  if (v == config_.volumes.end()) return false;
  space->sectorsPerCluster = v->second.sectorsPerCluster;
  space->bytesPerSector = v->second.bytesPerSector;
  space->freeClusters = v->second.freeClusters;
  space->totalClusters = v->second.totalClusters;
  return true;
}

bool SimMachine::RegistryKeyExists(HKEY root, const std::string& path) {
  if (RootName(root).empty()) return false;
  // An empty path names the root itself, which exists for any known root.
  return path.empty() || registryKeys_.count(KeyPath(root, path)) > 0;
}

bool SimMachine::RegistryValue(HKEY root, const std::string& path, const std::string& name, std::string* value) {
  auto key = registryValues_.find(KeyPath(root, path));
  if (RootName(root).empty() || key == registryValues_.end()) return false;
  auto v = key->second.find(Lower(name));
  if (v == key->second.end()) return false;
  *value = v->second;
  return true;
}

bool SimMachine::Wait(win32::Event& event, DWORD milliseconds) {
  // A real clock or an INFINITE timeout uses the base Machine::Wait.
  if (clock_.real() || milliseconds == INFINITE) return win32::Machine::Wait(event, milliseconds);
  // Virtual time: nothing else can signal while the caller waits, so the
  // wait either finds the signal or lasts its whole timeout.
  if (event.TryTake()) return true;
  // The whole timeout is charged to the virtual clock before the wait reports failure.
  clock_.WaitedOut(milliseconds);
  return false;
}

int SimMachine::Count(const std::map<std::string, int>& counts, const std::string& device) {
  // The query is upper-cased to match the keys written by Open and DeviceClosed.
  auto it = counts.find(Upper(device));
  return it == counts.end() ? 0 : it->second;
}

SimLoadResult LoadMachineText(const std::string& jsonText, const std::string& baseDir,
                              const std::string& nameForErrors) {
  SimLoadResult result;
  sim::MachineConfig config;
  std::string problem;
  if (!sim::ParseMachineText(jsonText, baseDir, &config, &problem)) {
    result.error = OneLine(nameForErrors + ": " + problem);
    return result;
  }
  auto machine = std::make_unique<SimMachine>(config);
  // A machine whose media fail to open is dropped, and only the error line is returned.
  problem = machine->OpenMedia();
  if (!problem.empty()) {
    result.error = OneLine(nameForErrors + ": " + problem);
    return result;
  }
  result.machine = std::move(machine);
  return result;
}

SimLoadResult LoadMachineFile(const std::string& path) {
  std::string text;
  std::string problem;
  if (!win32::ReadUserFile(path, "machine file", &text, &problem)) {
    SimLoadResult result;
    result.error = OneLine(path + ": " + problem);
    return result;
  }
  std::string baseDir = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent folder, so "." is used and images resolve against the
  // current directory.
  return LoadMachineText(text, baseDir.empty() ? "." : baseDir, path);
}

// The dynamic_cast yields nullptr for any Machine that is not a SimMachine.
SimMachine* AsSim(win32::Machine* machine) { return dynamic_cast<SimMachine*>(machine); }
