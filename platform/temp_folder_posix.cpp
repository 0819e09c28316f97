#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/temp_folder.h"

namespace platform {

Result<std::string> MakeTemporaryFolder(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return Status::IOError("no temporary folder: " + ec.message());
  std::string name = (base / prefix).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    return Status::IOError("cannot make a folder in " + base.string() + ": " +
                           std::strerror(errno));
  }
  return name;
}

}  // namespace platform
