// Text as Jet 4 stores it: UCS-2 little-endian, or, in columns with the "Unicode compression"
// switch, optionally FF FE followed by a byte stream that starts one byte per character and
// toggles to two bytes per character (and back) at each 00 byte. Decoded text is UTF-8.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace jet {

// Appends the UTF-8 form of STORED to *out. Unpaired surrogates become U+FFFD.
// Corruption when the bytes end inside a character.
platform::Status DecodeStoredText(std::span<const std::uint8_t> stored, bool compressed_column,
                                  std::string* out);

// Appends UTF-8 for the UCS-2 LE bytes (even length) to *out; unpaired surrogates → U+FFFD.
void AppendUcs2AsUtf8(std::span<const std::uint8_t> ucs2, std::string* out);

// Answers "does the stored text contain NEEDLE?" straight from a column's stored bytes,
// without building the decoded text in the common cases (plain UCS-2, or compressed text
// without mode switches). Gives exactly the answer of decoding and then searching the UTF-8.
// An empty needle is contained in every text. Copyable and movable.
class StoredTextMatcher {
 public:
  // REQUIRES: needle is valid UTF-8 (the SQL parser checks it).
  explicit StoredTextMatcher(std::string_view needle);
  // Corruption under the same conditions as DecodeStoredText.
  platform::Result<bool> Contains(std::span<const std::uint8_t> stored,
                                  bool compressed_column) const;
  // The same without building a Status: 1 contained, 0 not, -1 where Contains would give
  // Corruption (or must decode to tell).
  int Match(std::span<const std::uint8_t> stored, bool compressed_column) const;
  // Match with the common miss settled inline: a value exactly as long as the needle (every
  // Phone row; fixed-width codes) that differs in its first four characters uncompressed, or
  // its first eight compressed, one byte per character (no zero byte) throughout.
  int MatchInline(std::span<const std::uint8_t> stored, bool compressed_column) const {
    if (!via_utf8_) {
      std::uint64_t a, b;
      if (!compressed_column && stored.size() == units_.size() && units_.size() >= 8) {
        std::memcpy(&a, stored.data(), 8);
        std::memcpy(&b, units_.data(), 8);
        if (a != b) return 0;
      } else if (compressed_column && has_narrow_ && narrow_.size() >= 8 &&
                 stored.size() == narrow_.size() + 2 && stored[0] == 0xFF && stored[1] == 0xFE) {
        std::memcpy(&a, stored.data() + 2, 8);
        std::memcpy(&b, narrow_.data(), 8);
        if (a != b && !HasZeroByte(stored.subspan(2))) return 0;
      }
    }
    return Match(stored, compressed_column);
  }
  std::string_view needle() const { return needle_; }

 private:
  // Eight bytes at a time: short values are the rule, and a call to memchr costs more.
  static bool HasZeroByte(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t kLow = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t v;
      std::memcpy(&v, bytes.data() + i, 8);
      if (((v - kLow) & ~v & kHigh) != 0) return true;
    }
    for (; i < bytes.size(); ++i) {
      if (bytes[i] == 0) return true;
    }
    return false;
  }

  bool ContainsUnits(std::span<const std::uint8_t> ucs2) const;
  std::string needle_;
  std::string units_;   // the needle as UCS-2 LE bytes
  std::string narrow_;  // one byte per char, when every char is U+0001..U+00FF
  bool has_narrow_ = false;
  bool via_utf8_ = false;  // needle holds U+FFFD: compare decoded text, as unpaired
                           // surrogates decode to it
};

}  // namespace jet
