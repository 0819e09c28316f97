// The Win32 side of the folder stand-ins (private_folder.h, folder_use.h), beside
// os_posix_folders.cpp: the Windows folder's stand-in is a folder of this user's own under the
// local application data (%LOCALAPPDATA%\Kelmora), closed to other users by its access list,
// and the copies of the program that share it take byte-range locks on one lock file in it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The other Windows headers need windows.h before them.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_use.h"
#include "platform/os.h"
#include "platform/private_folder.h"

namespace platform {
namespace {

constexpr auto kBusyWait = std::chrono::seconds(5);
constexpr auto kRetryStep = std::chrono::milliseconds(5);

std::wstring Wide(const std::string& utf8) {
  Result<std::wstring> wide = os::ToUtf16(utf8);
  return wide.ok() ? *wide : std::wstring();
}

bool IsPlainFolder(const std::wstring& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The running user's security identifier, as the process token names it.
std::vector<BYTE> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  std::vector<BYTE> sid;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const BYTE* begin = static_cast<const BYTE*>(user);
    sid.assign(begin, begin + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != 0; }

// What lets someone put an entry in the folder, take one out or swap it, or change who may.
constexpr ACCESS_MASK kChangeRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA |
                                      FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The folder is ours alone when its access list lets nobody but this user and the system itself
// (SYSTEM, the administrators, who can take any file anyway) change it: then nobody else can
// plant a file or a link where the database goes. Reading is left to the list as it is (the
// database travels inside the program anyway; wine, too, shows a folder's mode bits for others
// as read rights of Everyone). No access list at all grants everything to everyone.
Status CheckAccessList(const std::wstring& folder, const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    return Status::IOError("cannot examine folder " + path + ": error " + std::to_string(rc));
  }
  const std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, &LocalFree);
  if (dacl == nullptr) {
    return Status::InvalidArgument("folder " + path + " is open to other users (no access list)");
  }
  std::vector<BYTE> self = CurrentUserSid();
  if (self.empty()) return Status::IOError("cannot tell which user runs the program");
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Entries that only pass on to what is created inside are checked there.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kChangeRights) == 0 || EqualSid(sid, self.data()) ||
        IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
        IsWellKnown(sid, WinCreatorOwnerSid)) {
      continue;
    }
    LPWSTR name = nullptr;
    std::string who = "another user";
    if (ConvertSidToStringSidW(sid, &name)) {
      who = os::FromUtf16(name);
      LocalFree(name);
    }
    return Status::InvalidArgument("folder " + path + " is open to other users (" + who + ")");
  }
  return Status::Ok();
}

// Replaces the folder's access list with one that lets in this user and the system alone, and
// stops it from taking on the entries of the folder above.
bool CloseToOthers(const std::wstring& folder) {
  std::vector<BYTE> self = CurrentUserSid();
  if (self.empty()) return false;
  LPWSTR user = nullptr;
  if (!ConvertSidToStringSidW(self.data(), &user)) return false;
  const std::wstring sddl =
      std::wstring(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") + user + L")";
  LocalFree(user);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  const std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, &LocalFree);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return false;
  std::wstring name = folder;  // the call takes a mutable string
  return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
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

// On Windows the folder is held through its lock file, opened for the program's whole use;
// opening it also shows that the folder takes new files.
Result<PrivateFolder> PrivateFolder::Open(const std::string& path) {
  if (path.empty()) return Status::InvalidArgument("no folder given");
  const std::wstring folder = Wide(path);
  if (!IsPlainFolder(folder)) {
    return Status::IOError("cannot open folder " + path +
                           ": not a folder, or a link or junction to one");
  }
  if (Status ours = CheckAccessList(folder, path); !ours.ok()) return ours;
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
  if (folder.empty()) return Status::InvalidArgument("not a folder name: " + path);
  const bool created = CreateDirectoryW(folder.c_str(), nullptr) != 0;
  if (!created && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Status::IOError("cannot create folder " + path + ": error " +
                           std::to_string(GetLastError()));
  }
  if (!IsPlainFolder(folder)) return Status::InvalidArgument(path + " is not a folder of its own");
  // A new folder, or ours but left open: close it before anything goes in.
  if (created || !CheckAccessList(folder, path).ok()) (void)CloseToOthers(folder);
  Result<PrivateFolder> opened = PrivateFolder::Open(path);
  return opened.ok() ? Status::Ok() : opened.status();
}

// The user's own folder instead of the Windows folder, which only administrators may write.
std::string GetSpecialFolderPath(int csidl) {
  if (csidl != kCsidlWindows) return "";
  PWSTR base = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &base))) {
    CoTaskMemFree(base);
    return "";
  }
  const std::string path = os::FromUtf16(base) + "\\Kelmora";
  CoTaskMemFree(base);
  (void)EnsurePrivateFolder(path);  // a refusal shows up at the first file step
  return path;
}

void DeleteRegularFile(const std::string& path) {
  const std::wstring file = Wide(path);
  if (file.empty()) return;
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

void PrivateFolder::DeleteLeftTemporaries(const std::string& name) const {
  WIN32_FIND_DATAW found = {};
  HANDLE search = FindFirstFileExW(Wide(path_ + "\\." + name + ".*.tmp").c_str(), FindExInfoBasic,
                                   &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    const std::string entry = os::FromUtf16(found.cFileName);
    // Fails for a temporary that a living copy holds open.
    if (os::IsTemporaryOf(entry, name)) DeleteFileW(Wide(path_ + "\\" + entry).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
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
