// An opened block device or image file of this computer.
#pragma once

#include <cstdint>
#include <string>

#include "guard.h"
#include "inspect.h"
#include "machine.h"

namespace host {

class HostDevice : public win32::Device {
 public:
  // Takes over the opened device. port: the device's SCSI port (its
  // PHYSICALDRIVE number), or -1 for a device without a SCSI address. path:
  // the name the user gave it, for messages.
  HostDevice(OpenedDevice opened, int port, const std::string& path);
  ~HostDevice() override;
  HostDevice(const HostDevice&) = delete;
  HostDevice& operator=(const HostDevice&) = delete;

  bool Read(std::int64_t pos, void* buffer, DWORD n, DWORD* moved) override;
  bool Write(std::int64_t pos, const void* buffer, DWORD n, DWORD* moved) override;
  bool IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override;
  bool Flush() override;
  std::string HostPath(std::int32_t unit) const override;
  DriveIdentity Identity(std::int32_t unit) const override;
  std::optional<double> Temperature(std::int32_t unit) override;

 private:
  DWORD Clamp(std::int64_t pos, DWORD n) const;
  bool Geometry(BYTE* out, DWORD outSize, DWORD* returned);
  bool Layout(BYTE* out, DWORD outSize, DWORD* returned);
  bool ScsiAddress(BYTE* out, DWORD outSize, DWORD* returned);
  bool Notes(BYTE* out, DWORD outSize, DWORD* returned) const;
  void NoteError(const char* what, std::int64_t pos);

  int fd_;
  int port_;
  std::int64_t imageSize_;
  DeviceFacts facts_;  // as discovery found them; the list does not change
  WriteGuard guard_;
  std::string path_;     // absolute
  std::string ioError_;  // how the latest transfer that failed in the kernel failed
};

}  // namespace host
