// Writing the finished file to disk, whole or not at all, through the operating-system seam.
#include "platform/jet/writer.h"
#include "platform/os.h"

namespace jet::writer {

Status WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
  if (path.empty()) return Status::InvalidArgument("no output path");
  return platform::os::WriteFileWhole(path, std::as_bytes(bytes));
}

}  // namespace jet::writer
