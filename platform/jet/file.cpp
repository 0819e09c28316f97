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

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> OpenReadOnlyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::IOError("cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::IOError("not a regular file: " + path);
  }
  return std::unique_ptr<RandomAccessFile>(
      new PosixFile(fd, static_cast<std::uint64_t>(st.st_size), path));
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
