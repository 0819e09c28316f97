// Read-only byte sources for the engine: a file mapped into memory, or a buffer in memory
// (tests, fuzzers). The engine only ever sees one contiguous, immutable span of bytes; every
// read from it is bounds-checked by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/status.h"

namespace jet {

using platform::Result;
using platform::Status;

class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // The whole content; valid for the object's life. Never changes while we hold it.
  virtual std::span<const std::uint8_t> bytes() const = 0;
};

// Maps PATH read-only. The descriptor is closed right after mapping and the mapping is
// released by the destructor, so once the object is gone the file can be deleted.
// IOError when the file cannot be opened or mapped.
Result<std::unique_ptr<RandomAccessFile>> OpenMappedFile(const std::string& path);

class MemoryFile final : public RandomAccessFile {
 public:
  // REQUIRES: data outlives the returned object.
  static std::unique_ptr<RandomAccessFile> Borrow(const std::uint8_t* data, std::size_t size);
  static std::unique_ptr<RandomAccessFile> Copy(std::span<const std::uint8_t> data);
  std::span<const std::uint8_t> bytes() const override { return view_; }

 private:
  MemoryFile() = default;
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> view_;
};

}  // namespace jet
