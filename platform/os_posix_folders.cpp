// The POSIX side of the folder stand-ins (private_folder.h, folder_use.h), beside
// os_win32_folders.cpp: folders checked and then held open by descriptor, and the copies of the
// program that share one marked by advisory locks on it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/folder_use.h"
#include "platform/private_folder.h"

namespace platform {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Walks from the open folder `fd` up to the root through "..", so that the folders checked
// are the ones above the folder we hold, whatever links its path went through.
Status CheckFoldersAbove(int fd, const std::string& path) {
  const uid_t self = ::geteuid();
  struct stat here {};
  if (::fstat(fd, &here) != 0) {
    return Status::IOError("cannot examine folder " + path + ": " + ErrnoText(errno));
  }
  int current = fd;
  // Deeper than any real tree; a loop would be a file system fault.
  for (int depth = 0; depth < 4096; ++depth) {
    const int parent = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    if (current != fd) ::close(current);
    if (parent < 0) {
      return Status::IOError("cannot examine the folders above " + path + ": " + ErrnoText(err));
    }
    struct stat above {};
    if (::fstat(parent, &above) != 0) {
      const int stat_err = errno;
      ::close(parent);
      return Status::IOError("cannot examine the folders above " + path + ": " +
                             ErrnoText(stat_err));
    }
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) {  // the root
      ::close(parent);
      return Status::Ok();
    }
    if (above.st_uid != self && above.st_uid != 0) {
      ::close(parent);
      return Status::InvalidArgument("a folder above " + path +
                                     " belongs to another user, who could move it away");
    }
    if ((above.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (above.st_mode & S_ISVTX) == 0) {
      ::close(parent);
      return Status::InvalidArgument("a folder above " + path +
                                     " is writable by other users, who could move it away");
    }
    here = above;
    current = parent;
  }
  if (current != fd) ::close(current);
  return Status::IOError("the folders above " + path + " do not end at a root");
}

}  // namespace

Result<PrivateFolder> PrivateFolder::Open(const std::string& path) {
  if (path.empty()) return Status::InvalidArgument("no folder given");
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat link {};
    // With O_DIRECTORY a link gives ENOTDIR rather than ELOOP; say which it was.
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return Status::IOError(path + " is a symbolic link, not a folder");
    }
    return Status::IOError("cannot open folder " + path + ": " + ErrnoText(err));
  }
  PrivateFolder folder(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return Status::IOError("cannot examine folder " + path + ": " + ErrnoText(errno));
  }
  if (st.st_uid != ::geteuid()) {
    return Status::InvalidArgument("folder " + path + " belongs to another user");
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return Status::InvalidArgument("folder " + path + " is open to other users");
  }
  Status above = CheckFoldersAbove(fd, path);
  if (!above.ok()) return above;
  return folder;
}

void PrivateFolder::DeleteRegularFile(const std::string& name) const {
  struct stat st {};
  // No one else can write in the folder, so the entry checked is the entry removed.
  if (fd_ >= 0 && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode)) {
    (void)::unlinkat(fd_, name.c_str(), 0);
  }
}

void PrivateFolder::DeleteLeftTemporaries(const std::string& /*name*/) const {}

Result<std::unique_ptr<os::ReadableFile>> PrivateFolder::OpenForReading(
    const std::string& name) const {
  const std::string path = path_ + "/" + name;
  struct stat st {};
  if (fd_ < 0 || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Status::IOError("cannot open " + path + ": " + ErrnoText(fd_ < 0 ? EBADF : errno));
  }
  if (!S_ISREG(st.st_mode)) return Status::IOError(path + " is not a regular file");
  int fd;
  do {
    fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::IOError("cannot open " + path + ": " + ErrnoText(errno));
  return os::AdoptForReading(fd, path);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Status EnsurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Status::IOError("cannot create folder " + path + ": " + ErrnoText(errno));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    // Ours but left open by an earlier umask or by hand: close it before anything goes in.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      (void)::fchmod(fd, 0700);
    }
    ::close(fd);
  }
  Result<PrivateFolder> folder = PrivateFolder::Open(path);
  return folder.ok() ? Status::Ok() : folder.status();
}

std::string GetSpecialFolderPath(int csidl) {
  if (csidl != kCsidlWindows) return "";
  std::string path;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    path = WithoutTrailingSlashes(runtime) + "/kelmora";
  } else {
    std::error_code ec;
    std::string temp = std::filesystem::temp_directory_path(ec).string();
    if (ec || temp.empty() || temp[0] != '/') temp = "/tmp";
    path = WithoutTrailingSlashes(temp) + "/kelmora-" + std::to_string(::geteuid());
  }
  (void)EnsurePrivateFolder(path);  // a refusal shows up at the first file step
  return path;
}

void DeleteRegularFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(path.c_str());
}

}  // namespace platform

namespace platform {
namespace {

// Starts and closes of other copies hold the folder for milliseconds; a copy that waits this
// long is facing something else, and says so rather than hanging.
constexpr auto kBusyWait = std::chrono::seconds(5);
constexpr auto kRetryStep = std::chrono::milliseconds(5);

int FlockRetryingOnSignal(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Result<FolderUse> FolderUse::Join(const std::string& path) {
  Result<PrivateFolder> folder = PrivateFolder::Open(path);
  if (!folder.ok()) return folder.status();
  const int fd = folder->fd();
  if (FlockRetryingOnSignal(fd, LOCK_EX | LOCK_NB) == 0) {
    return FolderUse(std::move(folder).value(), /*first=*/true);
  }
  if (errno != EWOULDBLOCK) {
    return Status::IOError("cannot lock folder " + path + ": " + std::strerror(errno));
  }
  const auto deadline = std::chrono::steady_clock::now() + kBusyWait;
  while (FlockRetryingOnSignal(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      return Status::IOError("cannot lock folder " + path + ": " + std::strerror(errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Status::IOError("folder " + path + " stays busy with another copy of the program");
    }
    std::this_thread::sleep_for(kRetryStep);
  }
  return FolderUse(std::move(folder).value(), /*first=*/false);
}

void FolderUse::Settle() {
  if (folder_.fd() >= 0) (void)FlockRetryingOnSignal(folder_.fd(), LOCK_SH);
}

bool FolderUse::LeaveAsLast() {
  if (folder_.fd() < 0) return false;
  // A failed conversion may drop our shared lock; that is leaving too, so it does no harm.
  return FlockRetryingOnSignal(folder_.fd(), LOCK_EX | LOCK_NB) == 0;
}

}  // namespace platform
