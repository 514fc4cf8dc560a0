// The udisks2 client, on sd-bus. Everything here runs at discovery, before
// any timed transfer.
#include "udisks.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace host {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManager = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr std::string_view kServiceUnknown = "org.freedesktop.DBus.Error.ServiceUnknown";
constexpr std::string_view kNameHasNoOwner = "org.freedesktop.DBus.Error.NameHasNoOwner";
constexpr std::string_view kNotAuthorized =
    "org.freedesktop.UDisks2.Error.NotAuthorized";  // ...CanObtain, ...Dismissed too

// Long enough for a person to read the password prompt and type.
constexpr std::uint64_t kCallTimeoutUs = 300ull * 1000 * 1000;

struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
  std::string Text(int r) const {
    if (error.message && *error.message) return error.message;
    if (error.name) return error.name;
    return std::strerror(-r);
  }
};

using Message = std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)>;

bool Connect(Udisks& udisks, std::string* error) {
  if (udisks.bus) return true;
  if (!udisks.unreachable.empty()) {
    *error = udisks.unreachable;
    return false;
  }
  int r = sd_bus_open_system(&udisks.bus);
  if (r < 0) {
    udisks.bus = nullptr;
    udisks.unreachable = std::string("the system bus cannot be reached (") + std::strerror(-r) + ")";
    *error = udisks.unreachable;
    return false;
  }
  // Lets polkit ask the user for a password instead of refusing at once.
  sd_bus_set_allow_interactive_authorization(udisks.bus, 1);
  sd_bus_set_method_call_timeout(udisks.bus, kCallTimeoutUs);
  return true;
}

// The udisks2 object of the device; the name is resolved first, so that a
// link such as /dev/disk/by-id/... finds its device.
bool ObjectOf(Udisks& udisks, const std::string& path, std::string* object, std::string* error,
              std::string* errorName) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  std::string device = real ? real.get() : path;
  BusError failure;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(udisks.bus, kService, kManager, "org.freedesktop.UDisks2.Manager", "ResolveDevice",
                             &failure.error, &raw, "a{sv}a{sv}", 1, "path", "s", device.c_str(), 0);
  Message reply(raw, &sd_bus_message_unref);
  if (r < 0) {
    *error = failure.Text(r);
    *errorName = failure.error.name ? failure.error.name : "";
    return false;
  }
  char** objects = nullptr;
  r = sd_bus_message_read_strv(reply.get(), &objects);
  if (r < 0 || !objects || !objects[0]) {
    *error = "udisks2 does not know " + device;
  } else {
    *object = objects[0];
  }
  for (char** o = objects; o && *o; ++o) std::free(*o);
  std::free(objects);
  return !object->empty();
}

}  // namespace

UdisksReply OpenThroughUdisks(Udisks& udisks, const std::string& path, bool writable) {
  UdisksReply result;
  std::string object;
  if (!Connect(udisks, &result.error)) {
    result.absent = true;
    return result;
  }
  if (!ObjectOf(udisks, path, &object, &result.error, &result.errorName)) {
    result.absent = result.errorName == kServiceUnknown || result.errorName == kNameHasNoOwner;
    return result;
  }
  BusError failure;
  sd_bus_message* raw = nullptr;
  int r = 0;
  if (writable) {
    // OpenForBenchmark adds O_SYNC, which no fcntl takes back: every write
    // would wait for the drive's cache to be flushed. OpenDevice, under the
    // same polkit action, opens as our own claim does.
    r = sd_bus_call_method(udisks.bus, kService, object.c_str(), kBlock, "OpenDevice", &failure.error, &raw, "sa{sv}",
                           "rw", 1, "flags", "i", O_DIRECT | O_EXCL | O_CLOEXEC);
  } else {
    r = sd_bus_call_method(udisks.bus, kService, object.c_str(), kBlock, "OpenForBenchmark", &failure.error, &raw,
                           "a{sv}", 1, "writable", "b", 0);
  }
  Message reply(raw, &sd_bus_message_unref);
  if (r < 0) {
    result.error = failure.Text(r);
    result.errorName = failure.error.name ? failure.error.name : "";
    result.refused = result.errorName.rfind(kNotAuthorized, 0) == 0;
    return result;
  }
  int fd = -1;
  r = sd_bus_message_read(reply.get(), "h", &fd);
  // The message owns its descriptor and closes it with the message.
  if (r < 0 || (result.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) result.error = "udisks2 sent no descriptor";
  return result;
}

void CloseUdisks(Udisks& udisks) {
  if (udisks.bus) sd_bus_flush_close_unref(udisks.bus);
  udisks.bus = nullptr;
}

}  // namespace host
