// The Win32 side of the folder stand-ins (private_folder.h, folder_use.h): the Windows folder's
// stand-in is a folder of this user's own under the local application data, and the copies of
// the program that share it take byte-range locks on one lock file in it.
#include <windows.h>
// The other Windows headers need windows.h before them.
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/folder_use.h"
#include "platform/private_folder.h"

namespace platform {
namespace {

constexpr auto kBusyWait = std::chrono::seconds(5);
constexpr auto kRetryStep = std::chrono::milliseconds(5);

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

bool IsPlainFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

HANDLE Handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// One byte of the lock file stands for the folder's users.
bool Lock(int fd, DWORD flags) {
  OVERLAPPED at = {};
  return LockFileEx(Handle(fd), flags, 0, 1, 0, &at) != 0;
}
void Unlock(int fd) {
  OVERLAPPED at = {};
  UnlockFileEx(Handle(fd), 0, 1, 0, &at);
}

}  // namespace

// On Windows the folder is held through its lock file, opened for the program's whole use.
Result<PrivateFolder> PrivateFolder::Open(const std::string& path) {
  const std::wstring folder = Wide(path);
  if (!IsPlainFolder(folder)) {
    return Status::IOError("cannot open folder " + path + ": not a folder of its own");
  }
  HANDLE lock = CreateFileW((folder + L"\\kelmora.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    return Status::IOError("cannot open the lock file in " + path + ": error " +
                           std::to_string(GetLastError()));
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(lock), _O_RDWR);
  if (fd < 0) {
    CloseHandle(lock);
    return Status::IOError("cannot use the lock file in " + path);
  }
  return PrivateFolder(fd, path);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) _close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) _close(fd_);
}

Status EnsurePrivateFolder(const std::string& path) {
  const std::wstring folder = Wide(path);
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Status::IOError("cannot create folder " + path);
  }
  if (!IsPlainFolder(folder)) return Status::InvalidArgument(path + " is not a folder of its own");
  return Status::Ok();
}

// The user's own folder instead of the Windows folder, which only administrators may write.
std::string GetSpecialFolderPath(int csidl) {
  if (csidl != kCsidlWindows) return "";
  wchar_t base[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base))) {
    return "";
  }
  const std::string path = Utf8(base) + "\\Kelmora";
  (void)EnsurePrivateFolder(path);
  return path;
}

void DeleteRegularFile(const std::string& path) {
  const std::wstring file = Wide(path);
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return;
  }
  DeleteFileW(file.c_str());
}

// Until this side works on a handle of the folder itself, the entry is reached by its path.
void PrivateFolder::DeleteRegularFile(const std::string& name) const {
  platform::DeleteRegularFile(path_ + "\\" + name);
}

Result<std::unique_ptr<os::ReadableFile>> PrivateFolder::OpenForReading(
    const std::string& name) const {
  const std::string path = path_ + "\\" + name;
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return Status::IOError(path + " is not a regular file");
  }
  return os::OpenForReading(path);
}

Result<FolderUse> FolderUse::Join(const std::string& path) {
  Result<PrivateFolder> folder = PrivateFolder::Open(path);
  if (!folder.ok()) return folder.status();
  const int fd = folder->fd();
  if (Lock(fd, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
    return FolderUse(std::move(folder).value(), /*first=*/true);
  }
  const auto deadline = std::chrono::steady_clock::now() + kBusyWait;
  while (!Lock(fd, LOCKFILE_FAIL_IMMEDIATELY)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return Status::IOError("folder " + path + " stays busy with another copy of the program");
    }
    std::this_thread::sleep_for(kRetryStep);
  }
  return FolderUse(std::move(folder).value(), /*first=*/false);
}

// A shared lock beside our exclusive one, then the exclusive one goes: the first unlock of a
// byte locked both ways releases the exclusive lock.
void FolderUse::Settle() {
  if (folder_.fd() < 0) return;
  if (Lock(folder_.fd(), LOCKFILE_FAIL_IMMEDIATELY)) Unlock(folder_.fd());
}

bool FolderUse::LeaveAsLast() {
  if (folder_.fd() < 0) return false;
  Unlock(folder_.fd());
  return Lock(folder_.fd(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

}  // namespace platform
