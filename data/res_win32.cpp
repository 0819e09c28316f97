// Unit res on Windows: the resource comes from the module's resource section (FindResourceW)
// and goes to the file whole or not at all, through a temporary file in the same folder that
// then takes the file's place.
#include <windows.h>

#include <string>

#include "data/res.h"

namespace res {
namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

[[noreturn]] void Fail(const std::string& what) {
  throw ResourceError(what + " (error " + std::to_string(GetLastError()) + ")");
}

}  // namespace

void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const std::string& FileName) {
  // Names and types of a module's resources match without regard to case.
  HRSRC found = FindResourceW(nullptr, Wide(ResName).c_str(), Wide(ResType).c_str());
  HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) {
    throw ResourceError("the program holds no resource " + std::string(ResName) + " of type " +
                        std::string(ResType));
  }
  const DWORD size = SizeofResource(nullptr, found);

  const std::wstring path = Wide(FileName);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    throw ResourceError(FileName + " is not a regular file; it is left alone");
  }
  const std::wstring temp = path + L".new" + std::to_wstring(GetCurrentProcessId());
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("cannot create " + FileName);
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes, size, &written, nullptr) && written == size && FlushFileBuffers(file);
  CloseHandle(file);
  if (!ok) {
    const std::string cause =
        "cannot write " + FileName + " (error " + std::to_string(GetLastError()) + ")";
    DeleteFileW(temp.c_str());
    throw ResourceError(cause);
  }
  if (!MoveFileExW(temp.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string cause =
        "cannot replace " + FileName + " (error " + std::to_string(GetLastError()) + ")";
    DeleteFileW(temp.c_str());
    throw ResourceError(cause);
  }
}

// Until this side works on a handle of the folder itself, the entry is reached by its path.
void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const platform::PrivateFolder& Folder, const std::string& Name) {
  ExtractResToFile(ResName, ResType, Folder.path() + "\\" + Name);
}

// The copy is written by ExtractResToFile itself: the module's memory is mapped already, and
// the write is one call.
void StartExtractResToFile(std::string_view, std::string_view, const std::string&) {}

}  // namespace res
