// Inputs of the Jet open-and-scan fuzzer. The first byte picks the mode:
//   0   the rest is a whole file;
//   1+  the rest is a list of 5-byte patches (u32 LE offset, byte) applied to a small valid
//       file written by our writer, so that mutations land on real structures.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/jet/sample_db.h"

namespace kelmora_fuzz {

inline const std::vector<std::uint8_t>& BaseFile() {
  static const std::vector<std::uint8_t> base = kelmora_test::BuildSampleDb(40);
  return base;
}

inline std::vector<std::uint8_t> Materialize(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  if (data[0] == 0) return std::vector<std::uint8_t>(data + 1, data + size);
  std::vector<std::uint8_t> file = BaseFile();
  for (std::size_t i = 1; i + 5 <= size; i += 5) {
    const std::uint32_t offset = static_cast<std::uint32_t>(data[i]) |
                                 (static_cast<std::uint32_t>(data[i + 1]) << 8) |
                                 (static_cast<std::uint32_t>(data[i + 2]) << 16) |
                                 (static_cast<std::uint32_t>(data[i + 3]) << 24);
    file[offset % file.size()] = data[i + 4];
  }
  return file;
}

}  // namespace kelmora_fuzz
