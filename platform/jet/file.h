// Read-only byte sources for the engine: a file read with positioned reads, or a buffer in
// memory (tests, fuzzers). The engine copies what it reads into its own buffers, so a scan
// touches a few reused buffers instead of mapping every page of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/status.h"

namespace jet {

using platform::Result;
using platform::Status;

// The engine reads through the operating-system seam's positioned reads.
using RandomAccessFile = platform::os::ReadableFile;

// Opens PATH for reading, as platform::os::OpenForReading does: afterwards the file can be
// deleted; IOError when the file cannot be opened or is not a regular file (a folder, a FIFO,
// a device is refused without waiting or acting on it). Errors name the file as `shown`
// (default: PATH), so a tool can name it as its user gave it.
Result<std::unique_ptr<RandomAccessFile>> OpenReadOnlyFile(const std::string& path,
                                                           const std::string& shown = {});

// The whole content of the regular file PATH, named `shown` in errors as above.
Result<std::string> ReadWholeFile(const std::string& path, const std::string& shown = {});

// Bytes in memory (tests, fuzzers); held by pointer as every RandomAccessFile.
class MemoryFile final : public RandomAccessFile {
 public:
  // REQUIRES: data outlives the returned object.
  static std::unique_ptr<RandomAccessFile> Borrow(const std::uint8_t* data, std::size_t size);
  static std::unique_ptr<RandomAccessFile> Copy(std::span<const std::uint8_t> data);
  std::uint64_t size() const override { return view_.size(); }
  Status Read(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const override;

 private:
  MemoryFile() = default;
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> view_;
};

}  // namespace jet
