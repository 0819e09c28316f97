#include "platform/folder_use.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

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
