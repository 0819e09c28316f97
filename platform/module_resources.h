// The program's own resources: named, typed byte blocks that travel inside the executable, as
// a Windows module's resource section does. The build generates the table (resources/) and
// main() installs it; until then the table is empty and every lookup misses.
// Not thread-safe: installed once at start, or swapped by a test on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

struct ModuleResource {
  std::string_view type;             // "MDB"
  std::string_view name;             // "_"
  std::uint16_t language;            // 2052: Chinese (PRC)
  std::span<const std::byte> bytes;  // in the module's own memory; never copied
};

// `table` is not copied and must outlive its use (the generated table is static).
void InstallModuleResources(std::span<const ModuleResource> table);
std::span<const ModuleResource> InstalledModuleResources();

// Names and types match without regard to ASCII case, in any language; the first match in the
// table wins. nullopt when there is none.
std::optional<std::span<const std::byte>> FindModuleResource(std::string_view name,
                                                             std::string_view type);

#ifndef _WIN32
// The file that backs a block of the module's memory: an open descriptor of the running
// executable and the block's offset in it, so the block can go to another file inside the
// kernel (sendfile) without ever being paged into this process. Move-only; closes on death.
class ModuleFileRange {
 public:
  // nullopt when `bytes` is not one stretch of the running executable's own image (a test's
  // buffer, an executable replaced on disk since start) - then write it from memory.
  static std::optional<ModuleFileRange> Find(std::span<const std::byte> bytes);

  ModuleFileRange(ModuleFileRange&& other) noexcept;
  ModuleFileRange& operator=(ModuleFileRange&&) = delete;
  ModuleFileRange(const ModuleFileRange&) = delete;
  ModuleFileRange& operator=(const ModuleFileRange&) = delete;
  ~ModuleFileRange();

  int fd() const { return fd_; }
  std::int64_t offset() const { return offset_; }

 private:
  ModuleFileRange(int fd, std::int64_t offset) : fd_(fd), offset_(offset) {}
  int fd_;
  std::int64_t offset_;
};
#endif  // !_WIN32

// Puts another table in place for the scope of a test.
class ScopedModuleResources {
 public:
  explicit ScopedModuleResources(std::span<const ModuleResource> table)
      : previous_(InstalledModuleResources()) {
    InstallModuleResources(table);
  }
  ~ScopedModuleResources() { InstallModuleResources(previous_); }
  ScopedModuleResources(const ScopedModuleResources&) = delete;
  ScopedModuleResources& operator=(const ScopedModuleResources&) = delete;

 private:
  std::span<const ModuleResource> previous_;
};

}  // namespace platform
