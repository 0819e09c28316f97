// The operating-system seam on Linux: POSIX calls and glibc. Only this file and os_win32.cpp
// include system headers.
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/os.h"
#include "platform/os_posix_internal.h"
#include "platform/std_streams.h"

namespace platform::os {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

class PosixFile final : public ReadableFile {
 public:
  PosixFile(int fd, std::uint64_t size, std::string path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  std::uint64_t size() const override { return size_; }

  Status Read(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const override {
    if (offset > size_ || n > size_ - offset) {
      return Status::IOError("read past the end of " + path_);
    }
    while (n > 0) {
      const ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        return Status::IOError("cannot read " + path_ + ": " +
                               (got < 0 ? ErrnoText(errno) : "file shrank"));
      }
      dst += got;
      offset += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return Status::Ok();
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::string path_;
};

// What stands at a path that is not a regular file, for the error that refuses it.
std::string NotAFile(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a pipe (FIFO), not a file";
  if (S_ISCHR(mode)) return "is a character device, not a file";
  if (S_ISBLK(mode)) return "is a block device, not a file";
  if (S_ISSOCK(mode)) return "is a socket, not a file";
  if (S_ISLNK(mode)) return "is a symbolic link, which is not followed here";
  return "is not a regular file";
}

using posix::ScopedIgnoreFileSizeSignal;

FileKind KindOfStat(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kFolder;
  if (S_ISLNK(st.st_mode)) return FileKind::kLink;
  return FileKind::kOther;
}

// The steps in the folder DIR (AT_FDCWD: names are paths). The file is made without a name
// where the file system can (O_TMPFILE), so that even a killed process leaves nothing; it takes
// its temporary name only once it is whole and flushed.
class PosixWriteSteps final : public FileWriteSteps {
 public:
  PosixWriteSteps(int dir, mode_t mode) : dir_(dir), mode_(mode) {}
  ~PosixWriteSteps() override {
    if (fd_ >= 0) ::close(fd_);
  }

  FileKind Kind(const std::string& name) override {
    struct stat st {};
    if (::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FileKind::kMissing;
    return KindOfStat(st);
  }

  Status Create(const std::string& temp_name) override {
    named_ = false;
    const std::size_t cut = temp_name.rfind('/');
    const std::string folder = cut == std::string::npos ? "." : temp_name.substr(0, cut + 1);
    // Naming an unnamed file later goes through /proc (linkat of /proc/self/fd/N); without it
    // the file is named from the start.
    if (::faccessat(AT_FDCWD, "/proc/self/fd", X_OK, 0) == 0) {
      fd_ = ::openat(dir_, folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_);
      struct stat st {};
      // The name is taken only at the end; one that is in use now is passed over already.
      if (fd_ >= 0 && ::fstatat(dir_, temp_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ::close(fd_);
        fd_ = -1;
        return Status::IOError(ErrnoText(EEXIST));
      }
      if (fd_ >= 0) return Status::Ok();
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return Status::IOError(ErrnoText(errno));
      }
    }
    fd_ = ::openat(dir_, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode_);
    if (fd_ < 0) return Status::IOError(ErrnoText(errno));
    named_ = true;
    return Status::Ok();
  }

  Result<std::size_t> Write(std::span<const std::byte> bytes) override {
    for (;;) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Status::IOError(ErrnoText(errno));
      return static_cast<std::size_t>(n);
    }
  }

  Result<std::size_t> Send(int from, std::int64_t offset, std::size_t n) override {
    for (;;) {
      off_t at = static_cast<off_t>(offset);
      const ssize_t sent = ::sendfile(fd_, from, &at, n);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) {
        return Status::NotSupported(ErrnoText(errno));
      }
      if (sent < 0) return Status::IOError(ErrnoText(errno));
      if (sent == 0) return Status::IOError("the file the bytes come from is short");
      return static_cast<std::size_t>(sent);
    }
  }

  Status Flush() override {
    if (::fsync(fd_) != 0) return Status::IOError(ErrnoText(errno));
    return Status::Ok();
  }

  Status FlushAndClose(const std::string& temp_name) override {
    // Flushed before the rename, so that after a crash the name never holds a torn file.
    const bool synced = ::fsync(fd_) == 0;
    const int sync_error = errno;
    int name_error = 0;
    if (synced && !named_) {
      const std::string proc_path = "/proc/self/fd/" + std::to_string(fd_);
      if (::linkat(AT_FDCWD, proc_path.c_str(), dir_, temp_name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          ::linkat(fd_, "", dir_, temp_name.c_str(), AT_EMPTY_PATH) == 0) {
        named_ = true;
      } else {
        name_error = errno;
      }
    }
    // close() can report a late write error too (quota, network file systems).
    const bool closed = ::close(fd_) == 0;
    const int close_error = errno;
    fd_ = -1;
    if (!synced) return Status::IOError(ErrnoText(sync_error));
    if (name_error != 0) return Status::IOError("cannot name it: " + ErrnoText(name_error));
    if (!closed) return Status::IOError(ErrnoText(close_error));
    return Status::Ok();
  }

  Status Rename(const std::string& temp_name, const std::string& name) override {
    if (::renameat(dir_, temp_name.c_str(), dir_, name.c_str()) != 0) {
      return Status::IOError(ErrnoText(errno));
    }
    return Status::Ok();
  }

  void Remove(const std::string& temp_name) override {
    if (fd_ >= 0) ::close(fd_);  // an unnamed file goes with its last descriptor
    fd_ = -1;
    if (named_) (void)::unlinkat(dir_, temp_name.c_str(), 0);
    named_ = false;
  }

 private:
  int dir_;
  mode_t mode_;
  int fd_ = -1;
  bool named_ = false;
  ScopedIgnoreFileSizeSignal no_sigxfsz_;
};

}  // namespace

FileKind KindOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return FileKind::kMissing;
  return KindOfStat(st);
}

std::unique_ptr<FileWriteSteps> SystemFileWriteSteps() {
  return std::make_unique<PosixWriteSteps>(AT_FDCWD, 0644);
}

// A held folder is a private one: what goes in it is its owner's alone.
std::unique_ptr<FileWriteSteps> SystemFileWriteSteps(int folder_fd) {
  return std::make_unique<PosixWriteSteps>(folder_fd, 0600);
}

Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& path,
                                                     const std::string& shown) {
  const std::string& name = shown.empty() ? path : shown;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Status::IOError(name + ": " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return Status::IOError(name + ": " + NotAFile(st.st_mode));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::IOError(name + ": " + ErrnoText(errno));
  return AdoptForReading(fd, name);
}

Result<std::unique_ptr<ReadableFile>> AdoptForReading(int fd, const std::string& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string why = S_ISREG(st.st_mode) ? ErrnoText(errno) : NotAFile(st.st_mode);
    ::close(fd);
    return Status::IOError(shown + ": " + why);
  }
  return std::unique_ptr<ReadableFile>(
      new PosixFile(fd, static_cast<std::uint64_t>(st.st_size), shown));
}

namespace {

// Waits until FD can be read (EVENTS POLLIN) or written (POLLOUT): for a descriptor that whoever
// shares it has made non-blocking.
void WaitFor(int fd, short events) {
  struct pollfd p {};
  p.fd = fd;
  p.events = events;
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

class PosixStream final : public StreamReader {
 public:
  PosixStream(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~PosixStream() override {
    if (owned_) ::close(fd_);
  }

  Result<std::size_t> Read(std::uint8_t* dst, std::size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, dst, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitFor(fd_, POLLIN);
        continue;
      }
      return Status::IOError(ErrnoText(errno));
    }
  }

  // A writer gone (POLLHUP) is the end at hand; an error (POLLERR) is for the read to report.
  bool Ready() override {
    struct pollfd p {};
    p.fd = fd_;
    p.events = POLLIN;
    int n;
    do {
      n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0;
  }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

Result<std::unique_ptr<StreamReader>> OpenStream(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::IOError("cannot open: " + ErrnoText(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Status::IOError("cannot read: is a folder");
  }
  return std::unique_ptr<StreamReader>(std::make_unique<PosixStream>(fd, true));
}

const char* FindBytes(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return haystack.data();
  // glibc's memmem picks a two-way search for long needles; the engine's LIKE scans lean on it.
  return static_cast<const char*>(
      ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()));
}

Result<std::string> ToCodePage936(std::string_view utf8) {
  iconv_t cd = ::iconv_open("CP936", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return Status::NotSupported("no iconv conversion from UTF-8 to CP936");
  }
  // GBK needs at most two bytes per character, and UTF-8 at least one: 2n + 8 always suffices.
  std::vector<char> out(2 * utf8.size() + 8);
  std::vector<char> in(utf8.begin(), utf8.end());
  char* in_ptr = in.data();
  std::size_t in_left = in.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t rc = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  const int error = errno;
  ::iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) {
    const std::size_t at = in.size() - in_left;
    if (error == EILSEQ) {
      return Status::InvalidArgument("character at byte " + std::to_string(at) +
                                     " has no form in code page 936");
    }
    return Status::InvalidArgument("text is cut off at byte " + std::to_string(at));
  }
  return std::string(out.data(), out.size() - out_left);
}

namespace {

class IconvGb18030 final : public Gb18030ToUtf8 {
 public:
  explicit IconvGb18030(iconv_t cd) : cd_(cd) {}
  ~IconvGb18030() override { ::iconv_close(cd_); }

  Step Convert(std::string_view in, std::span<char> out) override {
    // iconv takes a char** for its input but does not write through it.
    char* in_ptr = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    const std::size_t rc = ::iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
    const int error = errno;
    Step step{in.size() - in_left, out.size() - out_left, Stop::kAll};
    if (rc == static_cast<std::size_t>(-1)) {
      step.stop = error == EILSEQ ? Stop::kInvalid : error == EINVAL ? Stop::kCutOff : Stop::kFull;
      // A conversion that stopped keeps no state of its own: GB18030 has no shifts.
      ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return step;
  }

 private:
  iconv_t cd_;
};

}  // namespace

Result<std::unique_ptr<Gb18030ToUtf8>> OpenGb18030ToUtf8() {
  iconv_t cd = ::iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return Status::NotSupported(
        "the system has no conversion from GB18030 (iconv: " + ErrnoText(errno) + ")");
  }
  return std::unique_ptr<Gb18030ToUtf8>(std::make_unique<IconvGb18030>(cd));
}

}  // namespace platform::os

namespace platform {

bool IsTerminal(StdStream stream) {
  std::FILE* file = stream == StdStream::kInput    ? stdin
                    : stream == StdStream::kOutput ? stdout
                                                   : stderr;
  return ::isatty(::fileno(file)) == 1;
}

namespace {

int DescriptorOf(StdStream stream) {
  return stream == StdStream::kInput    ? STDIN_FILENO
         : stream == StdStream::kOutput ? STDOUT_FILENO
                                        : STDERR_FILENO;
}

}  // namespace

bool SameFile(StdStream a, StdStream b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(DescriptorOf(a), &sa) == 0 && ::fstat(DescriptorOf(b), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// POSIX streams carry bytes as they are.
void UseBinaryStdStreams() {}

Utf8Arguments::Utf8Arguments(int argc, char** argv) : texts_(argv, argv + argc) {
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

bool WriteText(StdStream stream, std::string_view text) {
  std::FILE* file = stream == StdStream::kError ? stderr : stdout;
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::unique_ptr<os::StreamReader> StandardInput() {
  return std::make_unique<os::PosixStream>(STDIN_FILENO, false);
}

Status WriteStandardOutput(std::string_view bytes) {
  static const os::posix::ScopedIgnoreFileSizeSignal no_sigxfsz;
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      os::WaitFor(STDOUT_FILENO, POLLOUT);
      continue;
    }
    if (n < 0) return Status::IOError(os::ErrnoText(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::Ok();
}

}  // namespace platform
