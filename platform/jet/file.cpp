#include "platform/jet/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jet {
namespace {

class PosixFile final : public RandomAccessFile {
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
                               (got < 0 ? std::strerror(errno) : "file shrank"));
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
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a pipe (FIFO), not a file";
  if (S_ISCHR(mode)) return "is a character device, not a file";
  if (S_ISBLK(mode)) return "is a block device, not a file";
  if (S_ISSOCK(mode)) return "is a socket, not a file";
  if (S_ISLNK(mode)) return "is a symbolic link, which is not followed here";
  return "is not a regular file";
}

// The kind is checked before the open, as opening a FIFO waits for a writer and opening a
// device may act on it; the open itself does not wait either, and the kind is checked again
// on what was opened, in case the entry changed in between.
Result<std::unique_ptr<RandomAccessFile>> OpenRegular(const std::string& path,
                                                      const std::string& shown) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Status::IOError(shown + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return Status::IOError(shown + ": " + KindOf(st.st_mode));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::IOError(shown + ": " + std::strerror(errno));
  return AdoptReadOnlyFile(fd, shown);
}

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> OpenReadOnlyFile(const std::string& path,
                                                           const std::string& shown) {
  return OpenRegular(path, shown.empty() ? path : shown);
}

Result<std::unique_ptr<RandomAccessFile>> AdoptReadOnlyFile(int fd, const std::string& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string why = S_ISREG(st.st_mode) ? std::strerror(errno) : KindOf(st.st_mode);
    ::close(fd);
    return Status::IOError(shown + ": " + why);
  }
  return std::unique_ptr<RandomAccessFile>(
      new PosixFile(fd, static_cast<std::uint64_t>(st.st_size), shown));
}

Result<std::string> ReadWholeFile(const std::string& path, const std::string& shown) {
  auto file = OpenReadOnlyFile(path, shown);
  if (!file.ok()) return file.status();
  std::string text(static_cast<std::size_t>((*file)->size()), '\0');
  Status read = (*file)->Read(0, text.size(), reinterpret_cast<std::uint8_t*>(text.data()));
  if (!read.ok()) return read;
  return text;
}

std::unique_ptr<RandomAccessFile> MemoryFile::Borrow(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<MemoryFile> file(new MemoryFile());
  file->view_ = {data, size};
  return file;
}

std::unique_ptr<RandomAccessFile> MemoryFile::Copy(std::span<const std::uint8_t> data) {
  std::unique_ptr<MemoryFile> file(new MemoryFile());
  file->owned_.assign(data.begin(), data.end());
  file->view_ = file->owned_;
  return file;
}

Status MemoryFile::Read(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const {
  if (offset > view_.size() || n > view_.size() - offset) {
    return Status::IOError("read past the end of the buffer");
  }
  if (n > 0) std::memcpy(dst, view_.data() + offset, n);
  return Status::Ok();
}

}  // namespace jet
