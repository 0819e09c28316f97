#include "platform/jet/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jet {
namespace {

class MappedFile final : public RandomAccessFile {
 public:
  MappedFile(void* base, std::size_t size) : base_(base), size_(size) {}
  ~MappedFile() override {
    if (base_ != nullptr) munmap(base_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::span<const std::uint8_t> bytes() const override {
    return {static_cast<const std::uint8_t*>(base_), size_};
  }

 private:
  void* base_;  // nullptr for an empty file, which cannot be mapped
  std::size_t size_;
};

Status ErrnoStatus(const std::string& what, const std::string& path, int err) {
  return Status::IOError(what + " " + path + ": " + std::strerror(err));
}

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> OpenMappedFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoStatus("cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return ErrnoStatus("cannot examine", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::IOError("not a regular file: " + path);
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* base = nullptr;
  if (size > 0) {
    // MAP_POPULATE: one query touches most pages of a table anyway, and faulting them in
    // one call is much cheaper than one fault per 4 KiB page.
    base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (base == MAP_FAILED) {
      const int err = errno;
      ::close(fd);
      return ErrnoStatus("cannot map", path, err);
    }
  }
  ::close(fd);
  return std::unique_ptr<RandomAccessFile>(new MappedFile(base, size));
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

}  // namespace jet
