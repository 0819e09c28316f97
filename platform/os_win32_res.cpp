// Unit res on Windows: the resource comes from the module's resource section (FindResourceExW,
// in the language the resource script gives it) and goes to the file whole or not at all,
// through the seam's whole-file write.
#include <windows.h>

#include <span>
#include <string>

#include "data/res.h"
#include "platform/os.h"

namespace res {
namespace {

// The resource script puts the database in Chinese (PRC), and only there.
constexpr WORD kResourceLanguage = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

std::span<const std::byte> FindModuleResource(std::string_view ResName, std::string_view ResType) {
  const platform::Result<std::wstring> name = platform::os::ToUtf16(ResName);
  const platform::Result<std::wstring> type = platform::os::ToUtf16(ResType);
  // Names and types of a module's resources match without regard to case.
  HRSRC found = name.ok() && type.ok() && !name->empty() && !type->empty()
                    ? FindResourceExW(nullptr, type->c_str(), name->c_str(), kResourceLanguage)
                    : nullptr;
  HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) {
    throw ResourceError("resource \"" + std::string(ResName) + "\" of type \"" +
                        std::string(ResType) + "\" is not in the program");
  }
  return {static_cast<const std::byte*>(bytes), SizeofResource(nullptr, found)};
}

}  // namespace

void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const std::string& FileName) {
  const std::span<const std::byte> bytes = FindModuleResource(ResName, ResType);
  const platform::Status written = platform::os::WriteFileWhole(FileName, bytes);
  if (!written.ok()) throw ResourceError(written.message());
}

// Until this side works on a handle of the folder itself, the entry is reached by its path.
void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const platform::PrivateFolder& Folder, const std::string& Name) {
  if (Name.empty() || Name == "." || Name == ".." ||
      Name.find_first_of(platform::os::kPathSeparators) != std::string::npos) {
    throw ResourceError("not a file name: " + Name);
  }
  ExtractResToFile(ResName, ResType, Folder.path() + "\\" + Name);
}

// The copy is written by ExtractResToFile itself: the module's memory is mapped already, and
// the write is one call.
void StartExtractResToFile(std::string_view, std::string_view, const std::string&) {}

}  // namespace res
