/*
 * Turns stored column text into UTF-8 and answers substring searches on the stored bytes. Decoding
 * brings compressed text to two-byte units first, so both stored forms share one UTF-8 conversion.
 * The matcher encodes its needle once, in the constructor, as two-byte units and, where possible,
 * as one byte per character, so that a search can compare bytes in the form the value already has.
 * Contains asks Match first and does the decoding and error reporting that Match leaves open.
 */
#include "platform/jet/text.h"

#include <cstring>
#include <vector>

#include "platform/jet/format.h"
#include "platform/os.h"

namespace jet {
namespace {

using platform::Status;

Status ExpandCompressed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>* ucs2) {
  if (ExpandCompressedText(in, *ucs2)) return Status::Ok();
  return Status::Corruption("compressed text ends inside a character");
}

// The FF FE mark counts only in a column with the compression switch; elsewhere the same two bytes
// are the ordinary unit U+FEFF.
bool IsCompressedForm(std::span<const std::uint8_t> stored, bool compressed_column) {
  return compressed_column && stored.size() >= 2 && stored[0] == 0xFF && stored[1] == 0xFE;
}

}  // namespace

void AppendUcs2AsUtf8(std::span<const std::uint8_t> ucs2, std::string* out) {
  const std::size_t units = ucs2.size() / 2;
  // Most stored text (digits, hexadecimal, Latin names) is ASCII: one byte per unit, written
  // in place without growing the string character by character.
  std::size_t ascii = 0;
  while (ascii < units && ucs2[2 * ascii + 1] == 0 && ucs2[2 * ascii] < 0x80) ++ascii;
  const std::size_t start = out->size();
  out->resize(start + ascii);
  char* dest = out->data() + start;
  for (std::size_t i = 0; i < ascii; ++i) dest[i] = static_cast<char>(ucs2[2 * i]);
  if (ascii == units) return;
  // A lower bound: each unit left yields at least one byte on average, and longer characters may
  // still make the string grow.
  out->reserve(out->size() + (units - ascii));
  for (std::size_t i = ascii; i < units; ++i) {
    char32_t u = ucs2[2 * i] | (char32_t{ucs2[2 * i + 1]} << 8);
    if (u < 0x80) {
      out->push_back(static_cast<char>(u));
      continue;
    }
    // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. If the next unit is no
    // low surrogate, i stays put and that unit is decoded on its own in the next round.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const char32_t low = ucs2[2 * i + 2] | (char32_t{ucs2[2 * i + 3]} << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    AppendUtf8(u, out);
  }
}

// Both corruption checks come before the first append, so a failure leaves *out as it was.
Status DecodeStoredText(std::span<const std::uint8_t> stored, bool compressed_column,
                        std::string* out) {
  if (IsCompressedForm(stored, compressed_column)) {
    std::vector<std::uint8_t> ucs2;
    ucs2.reserve(2 * stored.size());
    Status s = ExpandCompressed(stored.subspan(2), &ucs2);
    if (!s.ok()) return s;
    AppendUcs2AsUtf8(ucs2, out);
    return Status::Ok();
  }
  if (stored.size() % 2 != 0) return Status::Corruption("text value has an odd byte count");
  AppendUcs2AsUtf8(stored, out);
  return Status::Ok();
}

StoredTextMatcher::StoredTextMatcher(std::string_view needle) : needle_(needle) {
  const std::u16string units = Utf8ToUtf16(needle).value_or(std::u16string());
  has_narrow_ = true;
  for (char16_t u : units) {
    units_.push_back(static_cast<char>(u & 0xFF));
    units_.push_back(static_cast<char>(u >> 8));
    // Zero is excluded too, because a 00 byte in compressed text switches modes and cannot stand
    // for a character.
    if (u == 0 || u > 0xFF) has_narrow_ = false;
    if (u == 0xFFFD) via_utf8_ = true;
  }
  if (has_narrow_) {
    for (char16_t u : units) narrow_.push_back(static_cast<char>(u));
  }
}

bool StoredTextMatcher::ContainsUnits(std::span<const std::uint8_t> ucs2) const {
  if (units_.empty()) return true;
  const auto* hay = reinterpret_cast<const char*>(ucs2.data());
  // Drops a trailing odd byte, so that only whole units are compared.
  std::size_t size = ucs2.size() & ~std::size_t{1};
  if (units_.size() > size) return false;
  if (units_.size() == size) return std::memcmp(hay, units_.data(), size) == 0;
  // A byte match must start on a character boundary (an even offset).
  std::size_t from = 0;
  while (from + units_.size() <= size) {
    const char* hit = platform::os::FindBytes(std::string_view(hay + from, size - from),
                                              std::string_view(units_.data(), units_.size()));
    if (hit == nullptr) return false;
    const auto at = static_cast<std::size_t>(hit - hay);
    // Units 4100 0042 are stored as 00 41 42 00. The needle U+4241, bytes 41 42, is found at
    // offset 1, across two characters, so the search goes on from offset 2.
    if (at % 2 == 0) return true;
    from = at + 1;
  }
  return false;
}

int StoredTextMatcher::Match(std::span<const std::uint8_t> stored, bool compressed_column) const {
  if (via_utf8_) return -1;
  if (IsCompressedForm(stored, compressed_column)) {
    const auto body = stored.subspan(2);
    // A zero byte means mode switches, so neither needle form can be compared with the raw bytes.
    if (HasZeroByte(body)) return -1;
    // One byte per character throughout: every character is U+0001..U+00FF.
    if (!has_narrow_ || narrow_.size() > body.size()) return 0;
    if (narrow_.size() == body.size()) {
      return narrow_.empty() || std::memcmp(body.data(), narrow_.data(), body.size()) == 0;
    }
    std::string_view hay(reinterpret_cast<const char*>(body.data()), body.size());
    return hay.find(narrow_) != std::string_view::npos;
  }
  if (stored.size() % 2 != 0) return -1;
  return ContainsUnits(stored);
}

platform::Result<bool> StoredTextMatcher::Contains(std::span<const std::uint8_t> stored,
                                                   bool compressed_column) const {
  if (const int fast = Match(stored, compressed_column); fast >= 0) return fast == 1;
  if (via_utf8_) {
    std::string text;
    Status s = DecodeStoredText(stored, compressed_column, &text);
    if (!s.ok()) return s;
    return text.find(needle_) != std::string::npos;
  }
  if (IsCompressedForm(stored, compressed_column)) {
    const auto body = stored.subspan(2);
    if (!HasZeroByte(body)) {
      // One byte per character throughout: every character is U+0001..U+00FF.
      if (!has_narrow_ || narrow_.size() > body.size()) return false;
      if (narrow_.size() == body.size()) {
        return narrow_.empty() || std::memcmp(body.data(), narrow_.data(), body.size()) == 0;
      }
      std::string_view hay(reinterpret_cast<const char*>(body.data()), body.size());
      return hay.find(narrow_) != std::string_view::npos;
    }
    // Only a body with mode switches gets here. For example, 41 42 00 2D 4E expands to 41 00 42 00
    // 2D 4E, which units_ can be searched in.
    std::vector<std::uint8_t> ucs2;
    ucs2.reserve(2 * body.size());
    Status s = ExpandCompressed(body, &ucs2);
    if (!s.ok()) return s;
    return ContainsUnits(ucs2);
  }
  if (stored.size() % 2 != 0) return Status::Corruption("text value has an odd byte count");
  return ContainsUnits(stored);
}

}  // namespace jet
