#include "platform/module_resources.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

namespace platform {
namespace {

std::span<const ModuleResource> g_table;

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

void InstallModuleResources(std::span<const ModuleResource> table) { g_table = table; }
std::span<const ModuleResource> InstalledModuleResources() { return g_table; }

std::optional<std::span<const std::byte>> FindModuleResource(std::string_view name,
                                                             std::string_view type) {
  for (const ModuleResource& r : g_table) {
    if (EqualsIgnoringAsciiCase(r.name, name) && EqualsIgnoringAsciiCase(r.type, type)) {
      return r.bytes;
    }
  }
  return std::nullopt;
}

#ifndef _WIN32
ModuleFileRange::ModuleFileRange(ModuleFileRange&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), offset_(other.offset_) {}

ModuleFileRange::~ModuleFileRange() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<ModuleFileRange> ModuleFileRange::Find(std::span<const std::byte> bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t end = begin + bytes.size();
  // A line of /proc/self/maps: "start-end perms offset major:minor inode path".
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::uintmax_t start = 0, stop = 0, offset = 0, inode = 0;
    unsigned major_dev = 0, minor_dev = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%jx-%jx %7s %jx %x:%x %ju", &start, &stop, perms, &offset,
                    &major_dev, &minor_dev, &inode) != 7) {
      continue;
    }
    if (begin < start || begin >= stop) continue;
    if (end > stop || inode == 0) return std::nullopt;
    // The running executable, and the very file that is mapped (not one put in its place).
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_ino != inode || major(st.st_dev) != major_dev ||
        minor(st.st_dev) != minor_dev ||
        static_cast<std::uintmax_t>(st.st_size) < offset + (end - start)) {
      ::close(fd);
      return std::nullopt;
    }
    return ModuleFileRange(fd, static_cast<std::int64_t>(offset + (begin - start)));
  }
  return std::nullopt;
}

#endif  // !_WIN32

}  // namespace platform
