// The stored-text matcher against "decode, then search" on arbitrary stored bytes. The needle
// is mostly the value's own decoded text, a piece of it, or that text with one character
// changed, so that the equal-length and near-miss paths (the inline ones) are met often.
// Input: one byte of switches, then the stored value, then (after the first 0xA5 0x5A pair, if
// any) UCS-2 LE units of a needle of the input's own choosing.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "platform/jet/text.h"

namespace {

void Check(std::string_view needle, std::span<const std::uint8_t> stored, bool compressed) {
  const jet::StoredTextMatcher matcher(needle);
  std::string text;
  const bool decodes = jet::DecodeStoredText(stored, compressed, &text).ok();
  const bool found = decodes && text.find(needle) != std::string::npos;
  const auto contains = matcher.Contains(stored, compressed);
  if (contains.ok() != decodes) std::abort();
  if (decodes && *contains != found) std::abort();
  const int match = matcher.Match(stored, compressed);
  if (matcher.MatchInline(stored, compressed) != match) std::abort();
  if (match >= 0 && (!decodes || match != static_cast<int>(found))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const std::uint8_t switches = data[0];
  const bool compressed = (switches & 1) != 0;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::span<const std::uint8_t> stored = rest;
  std::span<const std::uint8_t> chosen;
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
    if (rest[i] == 0xA5 && rest[i + 1] == 0x5A) {
      stored = rest.first(i);
      chosen = rest.subspan(i + 2);
      break;
    }
  }

  std::string own;
  if (jet::DecodeStoredText(stored, compressed, &own).ok()) {
    Check(own, stored, compressed);
    // One byte of the text changed (kept ASCII, so the needle stays valid UTF-8), and pieces.
    if (!own.empty()) {
      std::string changed = own;
      const std::size_t at = (switches >> 1) % changed.size();
      if (static_cast<unsigned char>(changed[at]) < 0x80) {
        changed[at] = static_cast<char>(0x20 + (changed[at] + 1 - 0x20) % 0x5F);
        Check(changed, stored, compressed);
      }
      for (std::size_t cut = 1; cut <= 2 && cut < own.size(); ++cut) {
        // Cutting bytes off the end of UTF-8 can split a character; only whole ASCII cuts.
        if (static_cast<unsigned char>(own[own.size() - cut]) < 0x80) {
          Check(std::string_view(own).substr(0, own.size() - cut), stored, compressed);
        }
        if (static_cast<unsigned char>(own[cut - 1]) < 0x80) {
          Check(std::string_view(own).substr(cut), stored, compressed);
        }
      }
    }
  }
  std::string needle;
  jet::AppendUcs2AsUtf8(chosen.first(chosen.size() & ~std::size_t{1}), &needle);
  Check(needle, stored, compressed);
  return 0;
}
