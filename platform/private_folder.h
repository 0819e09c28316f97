// Folders that belong to this user alone, and the per-user stand-in for the Windows folder.
//
// The program writes its database into a folder at start and deletes it at close. A system
// folder would need root, and a shared one (/tmp) lets another user plant a link or a file
// there first, so every file step goes through a folder that is a real directory (not a
// symbolic link), owned by the effective user, and closed to group and others. Nobody else may
// move it either: every folder above it belongs to the user or to root and, when others may
// write in it, is sticky. The folder is opened once and every later step works through that
// handle, so even a path that comes to name another folder reaches only the one checked.
#pragma once

#include <memory>
#include <string>

#include "platform/os.h"
#include "platform/status.h"

namespace platform {

// Shell special-folder identifiers this program asks for.
inline constexpr int kCsidlWindows = 0x24;

// An open handle on a private folder; file steps go through it (openat and friends) so that
// the folder cannot be swapped for another between the check and the use. Move-only.
class PrivateFolder {
 public:
  // IOError if `path` cannot be opened as a directory or is a symbolic link; InvalidArgument
  // if it belongs to another user or grants any access to group or others, or if a folder
  // above it belongs to another user (root aside) or lets others write without the sticky
  // bit (a sticky folder still lets its owner move what is in it).
  static Result<PrivateFolder> Open(const std::string& path);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Removes the entry `name` of this folder if it is a regular file; a symbolic link or
  // anything else stays. As DeleteRegularFile, the outcome is not reported.
  void DeleteRegularFile(const std::string& name) const;
  // Removes the temporaries of the entry `name` (os::IsTemporaryOf) that a copy of the
  // program ended by force left behind, where they can be told from a living copy's: on
  // Windows every such regular file that nobody holds open (a copy being written is held
  // without sharing). On POSIX systems a copy in the making has no name, so nothing is left;
  // on a file system without unnamed files a named one stays, as it cannot be told from the
  // one a copy starting beside us is writing. The outcome is not reported.
  void DeleteLeftTemporaries(const std::string& name) const;
  // Opens the entry `name` of this folder for reading, without following a link there and
  // without waiting (a FIFO). IOError, naming the entry's path, when it is missing or not a
  // regular file.
  Result<std::unique_ptr<os::ReadableFile>> OpenForReading(const std::string& name) const;

 private:
  PrivateFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Creates `path` with mode 0700 if it is missing, tightens the mode of a folder of ours that
// is open to others, and then checks it as PrivateFolder::Open does.
Status EnsurePrivateFolder(const std::string& path);

// Path of the special folder `csidl`, without a trailing separator. kCsidlWindows maps to
// $XDG_RUNTIME_DIR/kelmora, or, when that variable is unset or not absolute, to
// <temp dir>/kelmora-<uid>; the folder is created private on the way. Reports no failure, as
// the shell call it stands for: a folder that could not be made private is still returned,
// and the file steps that follow refuse it. Any other identifier gives "".
std::string GetSpecialFolderPath(int csidl);

// Removes `path` if it is a regular file; a symbolic link or anything else stays. The outcome
// is not reported: a missing file or a failed removal goes unnoticed.
void DeleteRegularFile(const std::string& path);

}  // namespace platform
