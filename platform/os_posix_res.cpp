// Unit res on POSIX systems, beside os_win32_res.cpp: the resource goes from the executable's
// own pages to the file inside the kernel (sendfile), into an unnamed file of the held folder
// that takes the file's name in one step.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "data/res.h"
#include "platform/module_resources.h"
#include "platform/os_posix_internal.h"
#include "platform/private_folder.h"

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

namespace res {
namespace {

std::string Describe(const std::string& what, int err) { return what + ": " + std::strerror(err); }

using platform::os::posix::ScopedIgnoreFileSizeSignal;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  // close() can report a late write error (quota, network file systems).
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// The bytes go from the module to the file without an intermediate buffer: from the
// executable's own pages inside the kernel when the module's memory is backed by it (nothing is
// paged into this process), else by write() straight from the module's memory.
void WriteAll(int fd, std::span<const std::byte> bytes, const std::string& path) {
  ScopedIgnoreFileSizeSignal no_sigxfsz;
  if (std::optional<platform::ModuleFileRange> image = platform::ModuleFileRange::Find(bytes)) {
    off_t offset = static_cast<off_t>(image->offset());
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t n = ::sendfile(fd, image->fd(), &offset, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && left == bytes.size() && (errno == EINVAL || errno == ENOSYS)) break;
      if (n < 0) throw ResourceError(Describe("cannot write " + path, errno));
      if (n == 0) throw ResourceError("cannot write " + path + ": the program file is short");
      left -= static_cast<std::size_t>(n);
    }
    if (left == 0) return;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ResourceError(Describe("cannot write " + path, errno));
    }
    if (n == 0) throw ResourceError("cannot write " + path + ": no progress");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

std::string TemporaryName(const std::string& base) {
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = "." + base + ".";
  for (int i = 0; i < 10; ++i) name += kDigits[generator() % (sizeof(kDigits) - 1)];
  return name + ".tmp";
}

// Gives the finished unnamed file `fd` a temporary name in `dir`; returns that name.
std::string NameUnnamedFile(int fd, int dir, const std::string& base, const std::string& path) {
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = TemporaryName(base);
    if (::linkat(AT_FDCWD, proc_path.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return name;
    }
    if (errno == EEXIST) continue;
    // Without /proc, the direct form needs a capability we may lack; try it all the same.
    if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return name;
    throw ResourceError(Describe("cannot give " + path + " its name", errno));
  }
  throw ResourceError("cannot give " + path + " its name: no free temporary name");
}

void ReplaceWith(int dir, const std::string& temporary, const std::string& base,
                 const std::string& path) {
  if (::renameat(dir, temporary.c_str(), dir, base.c_str()) != 0) {
    const int err = errno;
    (void)::unlinkat(dir, temporary.c_str(), 0);
    throw ResourceError(Describe("cannot replace " + path, err));
  }
}

void WriteNamedTemporary(int dir, std::span<const std::byte> bytes, const std::string& base,
                         const std::string& path) {
  std::string temporary;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temporary = TemporaryName(base);
    raw = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600);
    if (raw < 0 && errno != EEXIST) throw ResourceError(Describe("cannot create " + path, errno));
  }
  if (raw < 0) throw ResourceError("cannot create " + path + ": no free temporary name");
  Fd file(raw);
  try {
    WriteAll(file.get(), bytes, path);
    if (file.Close() != 0) throw ResourceError(Describe("cannot write " + path, errno));
  } catch (...) {
    (void)::unlinkat(dir, temporary.c_str(), 0);
    throw;
  }
  ReplaceWith(dir, temporary, base, path);
}

struct SplitPath {
  std::string folder;
  std::string base;
};

SplitPath Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool SameFolder(int a, int b) {
  struct stat sa {
  }, sb{};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// A copy begun by StartExtractResToFile. The worker fills in the result fields; they are read
// only after it has been joined.
class HeadStart {
 public:
  HeadStart(std::span<const std::byte> bytes, std::string file_name)
      : bytes_(bytes), file_name_(std::move(file_name)) {}
  ~HeadStart() {
    Finish();
    if (fd_ >= 0) ::close(fd_);  // the unnamed copy goes with its last descriptor
  }
  HeadStart(const HeadStart&) = delete;
  HeadStart& operator=(const HeadStart&) = delete;

  void Begin() {
    try {
      worker_ = std::thread([this] { Copy(); });
    } catch (const std::system_error&) {
      // No thread to spare: ExtractResToFile does the copy itself.
    }
  }

  void Finish() {
    if (worker_.joinable()) worker_.join();
  }

  // The finished copy when it is the one `bytes` to `file_name` in the folder `dir` would be,
  // else -1. REQUIRES: Finish() was called.
  int Take(std::span<const std::byte> bytes, const std::string& file_name, int dir) {
    if (fd_ < 0 || !folder_ || bytes.data() != bytes_.data() || bytes.size() != bytes_.size() ||
        file_name != file_name_ || !SameFolder(folder_->fd(), dir)) {
      return -1;
    }
    return std::exchange(fd_, -1);
  }

 private:
  void Copy() {
    const SplitPath path = Split(file_name_);
    platform::Result<platform::PrivateFolder> folder = platform::PrivateFolder::Open(path.folder);
    if (!folder.ok()) return;
    const int raw = ::openat(folder->fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (raw < 0) return;
    Fd file(raw);
    try {
      WriteAll(file.get(), bytes_, file_name_);
    } catch (const ResourceError&) {
      return;
    }
    folder_.emplace(std::move(folder).value());
    fd_ = file.Release();
  }

  const std::span<const std::byte> bytes_;
  const std::string file_name_;
  std::thread worker_;
  std::optional<platform::PrivateFolder> folder_;
  int fd_ = -1;
};

std::mutex head_start_mutex;

// The pending head start; its destructor, at exit at the latest, waits for the worker.
std::unique_ptr<HeadStart>& PendingHeadStart() {
  static std::unique_ptr<HeadStart> pending;
  return pending;
}

std::unique_ptr<HeadStart> TakeHeadStart() {
  std::unique_ptr<HeadStart> head;
  {
    const std::lock_guard<std::mutex> lock(head_start_mutex);
    head = std::move(PendingHeadStart());
  }
  if (head) head->Finish();
  return head;
}

// Writes `bytes` as the entry `base` of `folder`, named FileName in errors: the head start's
// copy when it is the one wanted, else a fresh one.
void WriteInto(HeadStart* head, std::span<const std::byte> bytes,
               const platform::PrivateFolder& folder, const std::string& base,
               const std::string& FileName) {
  const int dir = folder.fd();

  struct stat st {};
  if (::fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    throw ResourceError("cannot write " + FileName +
                        ": something other than a file stands there, and it is left alone");
  }

  const int ready = head ? head->Take(bytes, FileName, dir) : -1;
  const int raw = ready >= 0 ? ready : ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (raw < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      WriteNamedTemporary(dir, bytes, base, FileName);
      return;
    }
    throw ResourceError(Describe("cannot create " + FileName, errno));
  }
  Fd file(raw);
  // An unnamed file vanishes by itself on failure.
  if (ready < 0) WriteAll(file.get(), bytes, FileName);
  const std::string temporary = NameUnnamedFile(file.get(), dir, base, FileName);
  if (file.Close() != 0) {
    const int err = errno;
    (void)::unlinkat(dir, temporary.c_str(), 0);
    throw ResourceError(Describe("cannot write " + FileName, err));
  }
  ReplaceWith(dir, temporary, base, FileName);
}

std::span<const std::byte> FindResource(std::string_view ResName, std::string_view ResType) {
  const std::optional<std::span<const std::byte>> bytes =
      platform::FindModuleResource(ResName, ResType);
  if (!bytes) {
    throw ResourceError("resource \"" + std::string(ResName) + "\" of type \"" +
                        std::string(ResType) + "\" is not in the program");
  }
  return *bytes;
}

}  // namespace

void StartExtractResToFile(std::string_view ResName, std::string_view ResType,
                           const std::string& FileName) {
  TakeHeadStart();  // an earlier copy is waited for and dropped
  const std::optional<std::span<const std::byte>> bytes =
      platform::FindModuleResource(ResName, ResType);
  if (!bytes) return;
  auto head = std::make_unique<HeadStart>(*bytes, FileName);
  head->Begin();
  const std::lock_guard<std::mutex> lock(head_start_mutex);
  PendingHeadStart() = std::move(head);
}

void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const std::string& FileName) {
  const std::unique_ptr<HeadStart> head = TakeHeadStart();
  const std::span<const std::byte> bytes = FindResource(ResName, ResType);
  const auto [folder_path, base] = Split(FileName);
  if (base.empty() || base == "." || base == "..") {
    throw ResourceError("not a file name: " + FileName);
  }
  platform::Result<platform::PrivateFolder> folder = platform::PrivateFolder::Open(folder_path);
  if (!folder.ok())
    throw ResourceError("cannot write " + FileName + ": " + folder.status().message());
  WriteInto(head.get(), bytes, *folder, base, FileName);
}

void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const platform::PrivateFolder& Folder, const std::string& Name) {
  const std::unique_ptr<HeadStart> head = TakeHeadStart();
  const std::span<const std::byte> bytes = FindResource(ResName, ResType);
  if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos) {
    throw ResourceError("not a file name: " + Name);
  }
  WriteInto(head.get(), bytes, Folder, Name, Folder.path() + "/" + Name);
}

}  // namespace res
