/*
 * Gathers what the kernel and udev expose about a drive, an image file and the host by reading
 * text files, with no device commands. DescribeDrive is the hub. It stats the descriptor and hands
 * regular files to DescribeImage. For a block device it finds the whole disk's sysfs folder with
 * DiskDir, then fills each field from sysfs attributes, the udev database and the mount table,
 * taking the first source that answers through First. Transport records the ATA port that
 * LinkSpeed needs, so it must run first. Each reader turns a missing or unreadable file into an
 * empty optional rather than an error.
 */
#include "sysfs_facts.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "inspect.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute's first line without the blanks around it; none when
// it is not there, cannot be read or is empty.
std::optional<std::string> Attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  // The find_last_not_of here cannot be npos, because a non-blank was already found; for example,
  // "  512 " gives "512".
  return line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
}

// The udev database's properties of a device (E:KEY=VALUE lines).
std::optional<std::string> UdevProperty(dev_t dev, const std::string& key) {
  std::ifstream in("/run/udev/data/b" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
  const std::string prefix = "E:" + key + "=";
  for (std::string line; std::getline(in, line);) {
    // Only a line that starts with E:KEY= and carries a value counts, so "E:ID_MODEL=" with
    // nothing after it is passed over. A missing database file just yields no lines.
    if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size()) return line.substr(prefix.size());
  }
  return std::nullopt;
}

// Every argument is built before the loop runs, so every file it names is read even when the first
// already answers. The earliest engaged value wins.
std::optional<std::string> First(std::initializer_list<std::optional<std::string>> values) {
  for (const auto& v : values) {
    if (v) return v;
  }
  return std::nullopt;
}

// The files matching dir/GLOB/name, where GLOB's entries start with prefix.
std::vector<fs::path> Under(const fs::path& dir, const std::string& prefix, const std::string& name) {
  std::vector<fs::path> found;
  std::error_code ec;
  // The error_code overload makes a missing or unreadable dir yield no matches instead of
  // throwing.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    // With an empty name, dir/GLOB/ only asks that the entry exists, which is how Transport counts
    // link entries.
    if (entry.path().filename().string().rfind(prefix, 0) == 0 && fs::exists(entry.path() / name, ec)) {
      found.push_back(entry.path() / name);
    }
  }
  return found;
}

// How the disk is attached, from its place in the device tree.
std::optional<std::string> Transport(const fs::path& disk, fs::path* ataPort) {
  const std::string p = disk.string();
  if (p.find("/virtual/block/loop") != std::string::npos) return "loop";
  if (p.find("/virtual/") != std::string::npos) return "virtual";
  if (p.find("/nvme/") != std::string::npos) return "nvme";
  fs::path walked;
  for (const fs::path& part : disk) {
    walked /= part;
    const std::string name = part.string();
    // A component counts as an ATA port only when it is "ata" followed by one or more digits:
    // "ata3" matches, but "ata" and "atapi" do not. The deepest match is the one kept.
    if (name.size() > 3 && name.rfind("ata", 0) == 0 && name.find_first_not_of("0123456789", 3) == std::string::npos) {
      *ataPort = walked;
    }
  }
  // USB is tested before the ATA port, so a path holding both reports usb.
  if (p.find("/usb") != std::string::npos) return "usb";
  // A port with link* entries is reported as sata, and one without as ata.
  if (!ataPort->empty()) return Under(*ataPort, "link", "").empty() ? "ata" : "sata";
  if (p.find("/virtio") != std::string::npos) return "virtio";
  if (p.find("/mmc_host/") != std::string::npos) return "mmc";
  if (p.find("/target") != std::string::npos) return "scsi";
  return std::nullopt;
}

// The negotiated link speed: a SATA link's, an NVMe drive's PCIe link, a
// USB device's.
std::optional<std::string> LinkSpeed(const fs::path& disk, const std::string& transport, const fs::path& ataPort) {
  std::error_code ec;
  if (transport == "sata") {
    for (const fs::path& link : Under(ataPort, "link", "ata_link")) {
      for (const fs::path& speed : Under(link, "link", "sata_spd")) {
        auto text = Attribute(speed);
        // The first link speed that is not "<unknown>" is taken.
        if (text && *text != "<unknown>") return text;
      }
    }
  } else if (transport == "nvme") {
    const fs::path pci = disk / "device" / "device";
    auto speed = Attribute(pci / "current_link_speed");
    auto width = Attribute(pci / "current_link_width");
    // The width is appended as " x" plus its value, so a width of 4 adds " x4". Without a speed
    // there is no result, even when the width is known.
    if (speed) return *speed + (width ? " x" + *width : "");
  } else if (transport == "usb") {
    // The nearest USB device above the disk that has a speed (Mb/s).
    for (fs::path dir = disk; dir.has_relative_path() && dir != dir.parent_path(); dir = dir.parent_path()) {
      // A folder with busnum is a USB device. One that lacks a speed file lets the walk continue
      // upward until the path runs out.
      if (fs::exists(dir / "busnum", ec)) {
        if (auto speed = Attribute(dir / "speed")) return *speed + " Mb/s";
      }
    }
  }
  return std::nullopt;
}

// The file system the file of device number dev lies on, from the mount
// table: its type and mount point (the longest that holds path).
void FileSystemOf(dev_t dev, const std::string& path, DriveIdentity* identity) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string number = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string best;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, devNumber, root, point;
    // The first five mountinfo fields are mount id, parent id, major:minor, root and mount point.
    // Lines for other devices are skipped.
    if (!(fields >> id >> parent >> devNumber >> root >> point) || devNumber != number) continue;
    std::string field, type;
    // Optional fields run up to the lone "-", and the file system type comes after it.
    while (fields >> field && field != "-") {
    }
    fields >> type;
    // Mount points escape blanks as \040.
    std::string unescaped;
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        // The three digits are octal, so \040 becomes 32, a space.
        unescaped += static_cast<char>(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
        i += 3;
      } else {
        unescaped += point[i];
      }
    }
    const bool holds = path.rfind(unescaped, 0) == 0 || unescaped == "/";
    // The first entry for the device is taken whatever its point, so something is reported. Later
    // entries replace it only when they hold path and are longer. For example, path
    // /mnt/data/a.img with entries / then /mnt/data ends on /mnt/data.
    if (best.empty() || (holds && unescaped.size() > best.size())) {
      best = unescaped;
      identity->FileSystem = type;
      identity->MountPoint = unescaped;
    }
  }
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  // When the absolute path cannot be formed, the path is returned as given.
  return ec ? path : absolute.lexically_normal().string();
}

void DescribeImage(const struct stat& st, const std::string& path, DriveIdentity* identity) {
  identity->ImagePath = Absolute(path);
  identity->Transport = "file";
  identity->LogicalSectorSize = 512;  // as the host machine reads images
  identity->Bytes = st.st_size;
  // The lookup uses st_dev, the device that holds the file, not the file itself.
  FileSystemOf(st.st_dev, *identity->ImagePath, identity);
}

// The disk's sysfs folder (a partition's parent) of a block device.
fs::path DiskDir(dev_t dev) {
  std::error_code ec;
  fs::path dir = fs::canonical("/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)), ec);
  if (ec) return {};
  // /sys/dev/block/M:m resolves into the device tree. A partition's folder holds a partition file
  // and sits inside its disk's folder, so the parent is taken.
  return fs::exists(dir / "partition", ec) ? dir.parent_path() : dir;
}

}  // namespace

DriveIdentity DescribeDrive(int fd, const std::string& path) {
  DriveIdentity identity;
  struct stat st {};
  // A failed fstat, or a descriptor that is neither a regular file nor a block device, gives an
  // identity with nothing set.
  if (fstat(fd, &st) != 0) return identity;
  if (S_ISREG(st.st_mode)) {
    DescribeImage(st, path, &identity);
    return identity;
  }
  if (!S_ISBLK(st.st_mode)) return identity;
  std::uint64_t bytes = 0;
  // The size is asked of the descriptor itself, so a partition reports its own size while every
  // later field describes the whole disk.
  if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) identity.Bytes = static_cast<std::int64_t>(bytes);
  const fs::path disk = DiskDir(st.st_rdev);
  if (disk.empty()) return identity;
  dev_t diskDev = st.st_rdev;
  // The disk's own number, read as "M:m" from its dev attribute, replaces the partition's, so the
  // udev lookups find the disk's record.
  if (auto number = Attribute(disk / "dev")) {
    unsigned ma = 0, mi = 0;
    if (std::sscanf(number->c_str(), "%u:%u", &ma, &mi) == 2) diskDev = makedev(ma, mi);
  }
  auto number = [](const std::optional<std::string>& text) -> std::optional<std::int64_t> {
    if (!text) return std::nullopt;
    char* end = nullptr;
    // There is no result when strtoll parses no digits; text such as "4096" becomes 4096.
    const long long v = std::strtoll(text->c_str(), &end, 10);
    return end != text->c_str() ? std::optional<std::int64_t>(v) : std::nullopt;
  };
  identity.LogicalSectorSize = number(Attribute(disk / "queue" / "logical_block_size"));
  identity.PhysicalSectorSize = number(Attribute(disk / "queue" / "physical_block_size"));
  // Only the exact text "1" counts as rotational.
  if (auto rotational = Attribute(disk / "queue" / "rotational")) identity.Rotational = *rotational == "1";

  const fs::path device = disk / "device";
  // SCSI names its vendor apart; "ATA" says only that a SATA drive is behind it.
  std::optional<std::string> model = Attribute(device / "model");
  // A vendor V and model M become "V M". A vendor that starts with 0x is left out as well.
  if (auto vendor = Attribute(device / "vendor"); model && vendor && *vendor != "ATA" && vendor->rfind("0x", 0) != 0) {
    model = *vendor + " " + *model;
  }
  identity.Model = First({model, UdevProperty(diskDev, "ID_MODEL")});
  identity.Serial =
      First({Attribute(device / "serial"), Attribute(disk / "serial"), UdevProperty(diskDev, "ID_SERIAL_SHORT")});
  // A WWN proper (NAA or EUI-64); the "t10." and "nvme." names that the
  // kernel makes up from the model and serial number are not one.
  std::optional<std::string> wwid = First({Attribute(disk / "wwid"), Attribute(device / "wwid")});
  if (wwid && wwid->rfind("naa.", 0) != 0 && wwid->rfind("eui.", 0) != 0) wwid.reset();
  // The udev WWN values come before a sysfs wwid that passed the prefix check.
  identity.Wwn = First({UdevProperty(diskDev, "ID_WWN_WITH_EXTENSION"), UdevProperty(diskDev, "ID_WWN"), wwid});
  identity.Firmware =
      First({Attribute(device / "firmware_rev"), Attribute(device / "rev"), UdevProperty(diskDev, "ID_REVISION")});
  fs::path ataPort;
  // Transport fills ataPort, which LinkSpeed reads for a sata disk.
  identity.Transport = Transport(disk, &ataPort);
  if (identity.Transport) identity.LinkSpeed = LinkSpeed(disk, *identity.Transport, ataPort);
  if (identity.Transport == "loop") {
    const LoopBacking backing = BackingOf(fd);
    identity.ImagePath = First({backing.known ? std::optional<std::string>(backing.path) : std::nullopt,
                                Attribute(disk / "loop" / "backing_file")});
    // The mount lookup runs only for a backing that is a file, not a block device, and uses the
    // device number that file lies on.
    if (backing.known && !backing.blockDevice && identity.ImagePath) {
      FileSystemOf(backing.fileDev, *identity.ImagePath, &identity);
    }
  }
  return identity;
}

std::optional<double> DriveTemperature(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  const fs::path disk = DiskDir(st.st_rdev);
  if (disk.empty()) return std::nullopt;
  // NVMe: the controller has its hwmon; drivetemp: the SCSI device has a
  // hwmon class folder.
  std::vector<fs::path> inputs = Under(disk / "device", "hwmon", "temp1_input");
  // Both layouts are gathered, and the first readable temp1_input with a number wins.
  for (const fs::path& more : Under(disk / "device" / "hwmon", "hwmon", "temp1_input")) inputs.push_back(more);
  for (const fs::path& input : inputs) {
    if (auto text = Attribute(input)) {
      char* end = nullptr;
      const long milli = std::strtol(text->c_str(), &end, 10);
      // hwmon reports millidegrees, so "45000" gives 45.0.
      if (end != text->c_str()) return static_cast<double>(milli) / 1000.0;
    }
  }
  return std::nullopt;
}

HostIdentity DescribeHost() {
  HostIdentity host;
  char name[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when
  // truncated. An empty name is not stored.
  if (gethostname(name, sizeof name - 1) == 0 && name[0]) host.Name = name;
  utsname system{};
  if (uname(&system) == 0) host.Kernel = std::string(system.sysname) + " " + system.release;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    // Only the first model name line is used: the text after its colon, less leading spaces,
    // becomes Cpu.
    if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
      const std::string value = line.substr(line.find(':') + 1);
      const std::size_t first = value.find_first_not_of(' ');
      if (first != std::string::npos) host.Cpu = value.substr(first);
      break;
    }
  }
  // Only cpu0's governor is read.
  host.Governor = Attribute("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
  return host;
}

}  // namespace host
