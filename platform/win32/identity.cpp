#include "identity.h"

std::string DriveKey(const DriveIdentity& drive) {
  if (drive.Wwn && !drive.Wwn->empty()) return "wwn-" + *drive.Wwn;
  const std::string model = drive.Model.value_or("");
  if (drive.Serial && !drive.Serial->empty()) return "serial-" + model + "-" + *drive.Serial;
  // A loop device is known by the file it reads: its own number changes
  // from one attach to the next.
  const std::optional<std::string>& path = drive.Transport == "loop" && drive.ImagePath ? drive.ImagePath : drive.Path;
  if (!path && model.empty()) return {};
  return "model-" + model + "-size-" + (drive.Bytes ? std::to_string(*drive.Bytes) : std::string("unknown")) +
         "-path-" + path.value_or("");
}
