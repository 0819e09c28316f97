// Copies of the program that run side by side share one database file in one private folder.
// FolderUse marks a copy as a user of that folder (a shared advisory lock on the folder
// itself), so that a copy removes the file only when it is the last user, and a starting copy
// clears a stale file only when no other copy is running.
//
// Start: Join() -> first() decides whether leftovers may be removed -> write -> Settle().
// Close: LeaveAsLast() -> true means no other copy uses the folder: the caller deletes.
// The lock dies with the process, so a killed copy never blocks the others.
#pragma once

#include <optional>
#include <string>

#include "platform/private_folder.h"
#include "platform/status.h"

namespace platform {

class FolderUse {
 public:
  // Opens `path` as a PrivateFolder and joins its users. The first user holds the folder to
  // itself until Settle(), so that its clean-up and write are not mixed with another copy's
  // start or close; a later user waits for that, at most a few seconds (IOError when the
  // folder stays busy).
  static Result<FolderUse> Join(const std::string& path);

  FolderUse(FolderUse&&) noexcept = default;
  FolderUse& operator=(FolderUse&&) noexcept = default;

  // No other copy was using the folder when this one joined.
  bool first() const { return first_; }
  // The folder as it was opened and checked at Join; file steps go through it.
  const PrivateFolder& folder() const { return folder_; }
  // Ends the start-up steps: from now on other copies may join or leave.
  void Settle();
  // Leaves the users. True when no other copy uses the folder; the folder is then held to
  // ourselves until this object dies, so the caller can delete the file without a race.
  bool LeaveAsLast();

 private:
  explicit FolderUse(PrivateFolder folder, bool first)
      : folder_(std::move(folder)), first_(first) {}
  PrivateFolder folder_;
  bool first_ = false;
};

}  // namespace platform
