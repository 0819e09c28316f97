/*
 * Gives the engine one way to read bytes, whether they come from a file or from memory. Reads name
 * an absolute offset, so no read position is carried from one call to the next.
 */
#include "platform/jet/file.h"

#include <cstring>

namespace jet {

Result<std::unique_ptr<RandomAccessFile>> OpenReadOnlyFile(const std::string& path,
                                                           const std::string& shown) {
  return platform::os::OpenForReading(path, shown);
}

Result<std::string> ReadWholeFile(const std::string& path, const std::string& shown) {
  auto file = OpenReadOnlyFile(path, shown);
  if (!file.ok()) return file.status();
  // The string gets its full length first so that Read can fill it in place.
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
  // Must follow the assign, which allocates the storage the view points into.
  file->view_ = file->owned_;
  return file;
}

Status MemoryFile::Read(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const {
  // Subtracting avoids the wrap that offset + n could suffer. With 10 bytes, offset 8 and n 3 fail
  // because 3 > 2.
  if (offset > view_.size() || n > view_.size() - offset) {
    return Status::IOError("read past the end of the buffer");
  }
  if (n > 0) std::memcpy(dst, view_.data() + offset, n);
  return Status::Ok();
}

}  // namespace jet
