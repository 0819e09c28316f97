// The operating-system seam on Linux: POSIX calls and glibc. Only this file and os_win32.cpp
// include system headers.
#include <fcntl.h>
#include <iconv.h>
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

class PosixWriteSteps final : public FileWriteSteps {
 public:
  ~PosixWriteSteps() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Create(const std::string& temp_path) override {
    fd_ = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) return Status::IOError(ErrnoText(errno));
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

  Status FlushAndClose() override {
    // Flushed before the rename, so that after a crash the name never holds a torn file.
    const bool synced = ::fsync(fd_) == 0;
    const int sync_error = errno;
    // close() can report a late write error too (quota, network file systems).
    const bool closed = ::close(fd_) == 0;
    const int close_error = errno;
    fd_ = -1;
    if (!synced) return Status::IOError(ErrnoText(sync_error));
    if (!closed) return Status::IOError(ErrnoText(close_error));
    return Status::Ok();
  }

  Status Rename(const std::string& temp_path, const std::string& path) override {
    if (::rename(temp_path.c_str(), path.c_str()) != 0) return Status::IOError(ErrnoText(errno));
    return Status::Ok();
  }

  void Remove(const std::string& temp_path) override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    (void)::unlink(temp_path.c_str());
  }

 private:
  int fd_ = -1;
  ScopedIgnoreFileSizeSignal no_sigxfsz_;
};

}  // namespace

FileKind KindOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return FileKind::kMissing;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kFolder;
  if (S_ISLNK(st.st_mode)) return FileKind::kLink;
  return FileKind::kOther;
}

std::unique_ptr<FileWriteSteps> SystemFileWriteSteps() {
  return std::make_unique<PosixWriteSteps>();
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

}  // namespace platform::os

namespace platform {

bool IsTerminal(StdStream stream) {
  std::FILE* file = stream == StdStream::kInput    ? stdin
                    : stream == StdStream::kOutput ? stdout
                                                   : stderr;
  return ::isatty(::fileno(file)) == 1;
}

// POSIX streams carry bytes as they are.
void UseBinaryStdStreams() {}

}  // namespace platform
