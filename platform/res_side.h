// What the part of unit res that is the same on every system (res.cpp) asks of each system's
// side (os_posix_res.cpp, os_win32_res.cpp): the resource's bytes, where a file goes and how
// the bytes get there. Nothing else includes it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/os.h"
#include "platform/private_folder.h"
#include "platform/status.h"

namespace res::side {

// The resource in the module's own memory, or nullopt when the module has none of that name
// and type.
std::optional<std::span<const std::byte>> ResourceBytes(std::string_view name,
                                                        std::string_view type);

// Where one file goes: the system's steps for its folder, the file's name as those steps take
// it, and the name errors give it.
class Target {
 public:
  virtual ~Target() = default;
  virtual std::unique_ptr<platform::os::FileWriteSteps> Steps() const = 0;
  virtual const std::string& entry() const = 0;
  virtual const std::string& shown() const = 0;
  // True when OTHER is the same entry of the same folder, whichever way each was reached.
  virtual bool SameAs(const Target& other) const = 0;
};

// The file PATH, with its folder opened and checked where the system holds folders open.
// ResourceError when PATH names no file or its folder is refused.
std::unique_ptr<Target> TargetAt(const std::string& path);

// The entry NAME (a bare file name, checked by the caller) of FOLDER, which outlives the target.
std::unique_ptr<Target> TargetIn(const platform::PrivateFolder& folder, const std::string& name);

// Appends BYTES, which lie in the module's memory, the cheapest way the system has.
platform::Status AppendResource(platform::os::WholeFileWrite& write,
                                std::span<const std::byte> bytes);

}  // namespace res::side
