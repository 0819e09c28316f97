#include "data/res.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <optional>
#include <random>
#include <span>

#include "platform/module_resources.h"
#include "platform/private_folder.h"

namespace res {
namespace {

std::string Describe(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Over a file-size limit the kernel would end the process with SIGXFSZ; we want the EFBIG
// from write() instead, so that the failure is reported like a full disk.
class ScopedIgnoreFileSizeSignal {
 public:
  ScopedIgnoreFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    installed_ = ::sigaction(SIGXFSZ, &ignore, &previous_) == 0;
  }
  ~ScopedIgnoreFileSizeSignal() {
    if (installed_) ::sigaction(SIGXFSZ, &previous_, nullptr);
  }
  ScopedIgnoreFileSizeSignal(const ScopedIgnoreFileSizeSignal&) = delete;
  ScopedIgnoreFileSizeSignal& operator=(const ScopedIgnoreFileSizeSignal&) = delete;

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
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

}  // namespace

void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const std::string& FileName) {
  const std::optional<std::span<const std::byte>> bytes =
      platform::FindModuleResource(ResName, ResType);
  if (!bytes) {
    throw ResourceError("resource \"" + std::string(ResName) + "\" of type \"" +
                        std::string(ResType) + "\" is not in the program");
  }

  const std::size_t slash = FileName.rfind('/');
  const std::string folder_path =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : FileName.substr(0, slash));
  const std::string base = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") {
    throw ResourceError("not a file name: " + FileName);
  }
  platform::Result<platform::PrivateFolder> folder = platform::PrivateFolder::Open(folder_path);
  if (!folder.ok())
    throw ResourceError("cannot write " + FileName + ": " + folder.status().message());
  const int dir = folder->fd();

  struct stat st {};
  if (::fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    throw ResourceError("cannot write " + FileName +
                        ": something other than a file stands there, and it is left alone");
  }

  const int raw = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (raw < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      WriteNamedTemporary(dir, *bytes, base, FileName);
      return;
    }
    throw ResourceError(Describe("cannot create " + FileName, errno));
  }
  Fd file(raw);
  WriteAll(file.get(), *bytes, FileName);  // an unnamed file vanishes by itself on failure
  const std::string temporary = NameUnnamedFile(file.get(), dir, base, FileName);
  if (file.Close() != 0) {
    const int err = errno;
    (void)::unlinkat(dir, temporary.c_str(), 0);
    throw ResourceError(Describe("cannot write " + FileName, err));
  }
  ReplaceWith(dir, temporary, base, FileName);
}

}  // namespace res
