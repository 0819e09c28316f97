/*
 * Translates between values in memory and the bytes of a Jet 4 file: the masked header, index
 * keys, column text and the Unicode forms around them. The functions work only on their arguments,
 * apart from a header keystream computed once and then shared. Those named Append add to the end
 * of the caller's buffer, so a longer record can be built by successive calls. Malformed text is
 * reported through nullopt or false.
 */
#include "platform/jet/format.h"

#include <array>

namespace jet {

namespace {

// RC4 keystream of kHeaderMaskLength bytes under kHeaderMaskKey; the same for every file.
std::array<uint8_t, kHeaderMaskLength> HeaderKeystream() {
  std::array<uint8_t, 256> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i);
  // The uint8_t indices wrap at 256, which is the modulo RC4 needs and keeps every access inside
  // the table.
  uint8_t j = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    j = static_cast<uint8_t>(j + s[i] + kHeaderMaskKey[i % sizeof(kHeaderMaskKey)]);
    std::swap(s[i], s[j]);
  }
  std::array<uint8_t, kHeaderMaskLength> out{};
  uint8_t a = 0;
  uint8_t b = 0;
  for (uint8_t& byte : out) {
    a = static_cast<uint8_t>(a + 1);
    b = static_cast<uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    byte = s[static_cast<uint8_t>(s[a] + s[b])];
  }
  return out;
}

bool IsAsciiLetterOrDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Primary weights of the General (legacy) sort for letters (either case) and digits.
constexpr uint8_t kLetterCodes[26] = {0x4A, 0x4C, 0x4D, 0x4F, 0x51, 0x53, 0x55, 0x57, 0x59,
                                      0x5B, 0x5C, 0x5E, 0x60, 0x62, 0x64, 0x66, 0x68, 0x69,
                                      0x6B, 0x6D, 0x6F, 0x71, 0x73, 0x75, 0x76, 0x78};

}  // namespace

void ApplyHeaderMask(std::span<uint8_t> page0) {
  // Built on the first call and reused after that; initialisation of a local static is
  // thread-safe.
  static const std::array<uint8_t, kHeaderMaskLength> kKeystream = HeaderKeystream();
  // The masked range ends at 24 + 128 = 152, so a shorter span is left unchanged and the caller
  // gets no signal.
  if (page0.size() < kHeaderMaskOffset + kHeaderMaskLength) return;
  for (std::size_t i = 0; i < kHeaderMaskLength; ++i) page0[kHeaderMaskOffset + i] ^= kKeystream[i];
}

std::vector<uint8_t> PasswordArea(double creation_date, std::u16string_view password) {
  // The cast to int32_t drops the time of day, and going through a signed type keeps dates before
  // day 0 defined. 36526.75 becomes 36526 = 0x8EAE, giving the repeating mask AE 8E 00 00.
  const auto day = static_cast<uint32_t>(static_cast<int32_t>(creation_date));
  std::vector<uint8_t> area(kHeaderPasswordLength, 0);
  // Stops when the area is full, so characters after the twentieth are dropped; a shorter password
  // leaves zeros, which the mask then turns into its own bytes.
  for (std::size_t i = 0; i < password.size() && 2 * i + 1 < area.size(); ++i) {
    area[2 * i] = static_cast<uint8_t>(password[i]);
    area[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
  }
  for (std::size_t i = 0; i < area.size(); ++i)
    area[i] ^= static_cast<uint8_t>(day >> (8 * (i % 4)));
  return area;
}

std::size_t FixedLength(uint8_t type) {
  switch (type) {
    case kTypeByte:
      return 1;
    case kTypeInteger:
      return 2;
    case kTypeLong:
    case kTypeSingle:
      return 4;
    case kTypeMoney:
    case kTypeDouble:
    case kTypeDateTime:
      return 8;
    case kTypeGuid:
      return 16;
    case kTypeNumeric:
      return 17;
    // Unknown type codes also end here, so 0 alone does not prove that a type is variable-length.
    default:
      return 0;
  }
}

bool IsVariableType(uint8_t type) {
  return type == kTypeText || type == kTypeBinary || type == kTypeMemo || type == kTypeOle;
}

bool IsLongValueType(uint8_t type) { return type == kTypeMemo || type == kTypeOle; }

void AppendLongKey(int32_t value, std::vector<uint8_t>& out) {
  // Flipping the sign bit makes negative values sort first as unsigned bytes: -1 gives 7F 7F FF FF
  // FF, just below 0 with 7F 80 00 00 00.
  const uint32_t v = static_cast<uint32_t>(value) ^ 0x80000000u;
  out.push_back(kKeyFlagAscending);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void AppendIntegerKey(int16_t value, std::vector<uint8_t>& out) {
  const uint16_t v = static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000u);
  out.push_back(kKeyFlagAscending);
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

std::optional<std::vector<uint8_t>> GeneralLegacyTextKey(std::u16string_view text) {
  std::vector<uint8_t> key;
  key.reserve(text.size() + 3);
  key.push_back(kKeyFlagAscending);
  for (char16_t c : text) {
    if (!IsAsciiLetterOrDigit(c)) return std::nullopt;
    // Only letters and digits get this far, and digits come first in ASCII, so one comparison
    // separates them. '7' becomes 0x36 + 14 = 0x44.
    if (c <= u'9') {
      key.push_back(static_cast<uint8_t>(0x36 + 2 * (c - u'0')));
    } else {
      // Both cases share an index, so "A1" and "a1" both give 7F 4A 38 01 00.
      const int letter = (c >= u'a') ? c - u'a' : c - u'A';
      key.push_back(kLetterCodes[letter]);
    }
  }
  // This byte is lower than every character code, so a text sorts before any longer text that it
  // begins.
  key.push_back(0x01);  // end of the text's codes
  key.push_back(0x00);  // no extra (case, accent) sections
  return key;
}

void AppendEncodedText(std::u16string_view text, bool compressed_column,
                       std::vector<uint8_t>& out) {
  // The marker costs two bytes, so compression first pays at three characters: 5 bytes against 6.
  // At two characters both forms take 4.
  bool one_byte = compressed_column && text.size() > 2;
  if (one_byte) {
    for (char16_t c : text) {
      // A zero character cannot be stored in one byte because the decoder reads 00 as a mode
      // switch.
      if (c == 0 || c > 0xFF) {
        one_byte = false;
        break;
      }
    }
  }
  if (one_byte) {
    out.push_back(0xFF);
    out.push_back(0xFE);
    for (char16_t c : text) out.push_back(static_cast<uint8_t>(c));
    return;
  }
  // Kept as an index because resize may move the buffer; the pointer is taken only afterwards.
  const std::size_t at = out.size();
  out.resize(at + 2 * text.size());
  uint8_t* p = out.data() + at;
  for (char16_t c : text) {
    *p++ = static_cast<uint8_t>(c);
    *p++ = static_cast<uint8_t>(c >> 8);
  }
}

std::vector<uint8_t> EncodeText(std::u16string_view text, bool compressed_column) {
  std::vector<uint8_t> out;
  AppendEncodedText(text, compressed_column, out);
  return out;
}

bool ExpandCompressedText(std::span<const uint8_t> body, std::vector<uint8_t>& ucs2) {
  bool one_byte = true;
  std::size_t i = 0;
  while (i < body.size()) {
    // Zero is tested only where a character would start, so a zero high byte inside a pair is
    // plain data. The body 41 00 2D 4E 00 42 expands to U+0041, U+4E2D, U+0042. On failure, what
    // was already appended stays in the output.
    if (body[i] == 0) {
      one_byte = !one_byte;
      ++i;
    } else if (one_byte) {
      ucs2.push_back(body[i]);
      ucs2.push_back(0);
      ++i;
    } else {
      if (i + 1 >= body.size()) return false;
      ucs2.push_back(body[i]);
      ucs2.push_back(body[i + 1]);
      i += 2;
    }
  }
  return true;
}

std::optional<std::u16string> DecodeText(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> expanded;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    if (!ExpandCompressedText(bytes.subspan(2), expanded)) return std::nullopt;
    // The span now points into the expanded vector, which is declared outside this block so that
    // it lives until the loop below has finished.
    bytes = expanded;
  }
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return out;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Written out instead of using tolower so that the result does not depend on the locale.
  const auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // UTF-8 never has fewer bytes than UTF-16 has units, so this reserve is enough.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = 0;
    std::size_t extra = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F;
      extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F;
      extra = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07;
      extra = 3;
    } else {
      return std::nullopt;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // input is refused before it is read.
    if (i + extra >= utf8.size()) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<uint8_t>(utf8[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // The minimum is looked up by the number of continuation bytes: C0 80 decodes to 0, below the
    // 0x80 required for two bytes, and is refused.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      // The remaining 20 bits are split into two halves of ten: U+1F600 leaves 0xF600, which gives
      // D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

void AppendUtf8(char32_t cp, std::string* out) {
  // The code point is not checked here; Utf16ToUtf8 meets the precondition by rejecting lone
  // surrogates first. U+20AC takes the three-byte branch and gives E2 82 AC.
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    uint32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      // Skips the low surrogate just consumed, which would otherwise be rejected as unpaired on
      // the next pass.
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    AppendUtf8(cp, &out);
  }
  return out;
}

}  // namespace jet
