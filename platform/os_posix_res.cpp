// Unit res on POSIX systems, beside os_win32_res.cpp: the resource goes from the executable's
// own pages to the file inside the kernel (sendfile), through the seam's steps that work in the
// held folder (openat, linkat, renameat on its descriptor). The rest of the unit is res.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "data/res.h"
#include "platform/module_resources.h"
#include "platform/os.h"
#include "platform/private_folder.h"
#include "platform/res_side.h"

namespace platform {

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

}  // namespace platform

namespace res::side {
namespace {

// An entry of a folder held open: one the target opened itself (a path's folder), or one the
// caller holds.
class PosixTarget final : public Target {
 public:
  PosixTarget(platform::PrivateFolder folder, std::string entry, std::string shown)
      : owned_(std::move(folder)),
        fd_(owned_->fd()),
        entry_(std::move(entry)),
        shown_(std::move(shown)) {}
  PosixTarget(int fd, std::string entry, std::string shown)
      : fd_(fd), entry_(std::move(entry)), shown_(std::move(shown)) {}

  std::unique_ptr<platform::os::FileWriteSteps> Steps() const override {
    return platform::os::SystemFileWriteSteps(fd_);
  }
  const std::string& entry() const override { return entry_; }
  const std::string& shown() const override { return shown_; }

  bool SameAs(const Target& other) const override {
    const auto* that = dynamic_cast<const PosixTarget*>(&other);
    struct stat a {
    }, b{};
    return that != nullptr && that->entry_ == entry_ && ::fstat(fd_, &a) == 0 &&
           ::fstat(that->fd_, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }

 private:
  std::optional<platform::PrivateFolder> owned_;
  int fd_;
  std::string entry_, shown_;
};

}  // namespace

std::optional<std::span<const std::byte>> ResourceBytes(std::string_view name,
                                                        std::string_view type) {
  return platform::FindModuleResource(name, type);
}

std::unique_ptr<Target> TargetAt(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") throw ResourceError("not a file name: " + path);
  platform::Result<platform::PrivateFolder> held = platform::PrivateFolder::Open(folder);
  if (!held.ok()) throw ResourceError("cannot write " + path + ": " + held.status().message());
  return std::make_unique<PosixTarget>(std::move(held).value(), base, path);
}

std::unique_ptr<Target> TargetIn(const platform::PrivateFolder& folder, const std::string& name) {
  return std::make_unique<PosixTarget>(folder.fd(), name, folder.path() + "/" + name);
}

// From the executable's own pages inside the kernel when the module's memory is backed by it
// (nothing is paged into this process), else straight from the module's memory.
platform::Status AppendResource(platform::os::WholeFileWrite& write,
                                std::span<const std::byte> bytes) {
  if (std::optional<platform::ModuleFileRange> image = platform::ModuleFileRange::Find(bytes)) {
    return write.AppendFrom(image->fd(), image->offset(), bytes);
  }
  return write.Append(bytes);
}

}  // namespace res::side
