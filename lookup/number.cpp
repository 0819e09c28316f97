#include "lookup/number.h"

#include <cstddef>

namespace lookup {
namespace {

// More digits than any accepted form ("0086" + 11) are never needed to decide.
constexpr std::size_t kMaxDigits = 15;
constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// Decodes the code point at `pos` and advances past it; kNotUtf8 for a malformed, overlong or
// surrogate sequence, or one beyond U+10FFFF.
char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return kNotUtf8;
  }
  if (text.size() - pos < length) return kNotUtf8;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return kNotUtf8;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return kNotUtf8;
  }
  pos += length;
  return value;
}

// What people put between digits when they write a number down or paste it.
bool IsSeparator(char32_t c) {
  switch (c) {
    case U' ':
    case U'\t':
    case U'\r':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'-':
    case 0x00A0:  // no-break space
    case 0x2010:  // hyphen
    case 0x2011:  // non-breaking hyphen
    case 0x2012:  // figure dash
    case 0x2013:  // en dash
    case 0x2014:  // em dash
    case 0x2212:  // minus sign
    case 0x3000:  // ideographic space
    case 0xFF0D:  // full-width hyphen-minus
      return true;
    default:
      return false;
  }
}

bool IsHyphen(char32_t c) {
  return c == U'-' || (c >= 0x2010 && c <= 0x2014) || c == 0x2212 || c == 0xFF0D;
}

// The digit a code point stands for, or -1.
int DigitOf(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= 0xFF10 && c <= 0xFF19) return static_cast<int>(c - 0xFF10);  // full-width digits
  return -1;
}

// Length of the extension mark at `pos` (转, 分机, ext, ext., x, X, #, comma), or 0.
std::size_t ExtensionMark(std::string_view text, std::size_t pos) {
  switch (text[pos]) {  // the first bytes of the marks; anything else is no mark
    case 'e':
    case 'E':
    case 'x':
    case 'X':
    case '#':
    case ',':
    case '\xE8':  // 转
    case '\xE5':  // 分机
    case '\xEF':  // full-width comma and number sign
      break;
    default:
      return 0;
  }
  const std::string_view rest = text.substr(pos);
  for (std::string_view mark : {"\u8f6c", "\u5206\u673a", "ext.", "ext", "EXT.", "EXT", "Ext.",
                                "Ext", "x", "X", "#", ",", "\uff0c", "\uff03"}) {
    if (rest.starts_with(mark)) return mark.size();
  }
  return 0;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Letters and the CJK ideographs that labels are written in ("Tel", "手机", "联系电话").
bool IsLabelLetter(char32_t c) {
  const bool latin = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
  const bool full_width = (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
  const bool cjk = (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
                   (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
  return latin || full_width || cjk;
}

bool IsBlank(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == 0x00A0 || c == 0x3000;
}

// Where the number starts after the labels before it: runs of letters or CJK ideographs, each
// ended by a colon (ASCII or full-width, "手机：", "Tel:") or by a space ("Mobile 138..."); a
// run ended otherwise is no label ("call me" stays a bad character). 0 when there is none.
std::size_t LabelEnd(std::string_view text) {
  std::size_t label_end = 0;
  std::size_t pos = 0;
  for (;;) {
    while (pos < text.size()) {  // blanks before a label, or after the last one
      std::size_t next = pos;
      if (!IsBlank(NextCodePoint(text, next))) break;
      pos = next;
    }
    std::size_t letters = 0;
    char32_t c = 0;
    while (pos < text.size()) {
      std::size_t next = pos;
      c = NextCodePoint(text, next);
      if (!IsLabelLetter(c)) break;
      ++letters;
      pos = next;
    }
    if (letters == 0 || pos == text.size()) return label_end;
    if (c != U':' && c != 0xFF1A && !IsBlank(c)) return label_end;
    NextCodePoint(text, pos);
    label_end = pos;
  }
}

// "13800138000.0": a number column that a spreadsheet or pandas read as floating point and wrote
// back. The digits before the point, or an empty view when the text is not of that form.
std::string_view WholeFloat(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsAsciiBlank(text[end - 1])) --end;
  std::size_t point = end;
  while (point > 0 && text[point - 1] == '0') --point;
  if (point == end || point == 0 || text[point - 1] != '.') return {};
  --point;
  std::size_t begin = 0;
  while (begin < point && IsAsciiBlank(text[begin])) ++begin;
  if (begin == point) return {};
  for (std::size_t i = begin; i < point; ++i) {
    if (!IsAsciiDigit(text[i])) return {};
  }
  return text.substr(begin, point - begin);
}

// "1.38001E+10": what a spreadsheet shows, and saves, for a long number in a General cell. The
// digits beyond the sixth are gone, so no number can be read back from it.
bool IsScientific(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsAsciiBlank(text[i])) ++i;
  const std::size_t mantissa = i;
  while (i < text.size() && IsAsciiDigit(text[i])) ++i;
  if (i == mantissa) return false;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    const std::size_t fraction = ++i;
    while (i < text.size() && IsAsciiDigit(text[i])) ++i;
    if (i == fraction) return false;
  }
  if (i == text.size() || (text[i] != 'E' && text[i] != 'e')) return false;
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t exponent = i;
  while (i < text.size() && IsAsciiDigit(text[i])) ++i;
  if (i == exponent) return false;
  while (i < text.size() && IsAsciiBlank(text[i])) ++i;
  return i == text.size();
}

// Whether the character before `end` is a digit, ASCII or full-width (EF BC 90-99).
bool DigitEndsAt(std::string_view text, std::size_t end) {
  if (end >= 1 && IsAsciiDigit(text[end - 1])) return true;
  return end >= 3 && text[end - 3] == '\xEF' && text[end - 2] == '\xBC' &&
         static_cast<unsigned char>(text[end - 1]) >= 0x90 &&
         static_cast<unsigned char>(text[end - 1]) <= 0x99;
}

Number Refuse(std::string_view why) {
  Number n;
  n.reason = why;
  return n;
}

Written RefuseWritten(std::string_view why) {
  Written w;
  w.reason = why;
  return w;
}

}  // namespace

namespace {

Written ReadDigits(std::string_view text) {
  Written w;
  bool extension = false;  // after an extension mark
  bool too_many = false;
  bool slash = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (const unsigned char b = static_cast<unsigned char>(text[pos]);
        b >= '0' && b <= '9' && !extension && w.count < kMaxWrittenDigits) {
      w.digits[w.count++] = static_cast<char>(b);  // the common byte, without decoding
      ++pos;
      continue;
    }
    if (!extension) {
      if (const std::size_t mark = ExtensionMark(text, pos); mark != 0 && w.count != 0) {
        extension = true;
        pos += mark;
        continue;
      }
    }
    const std::size_t start = pos;
    const char32_t c = NextCodePoint(text, pos);
    if (c == kNotUtf8) return RefuseWritten(reason::kNotUtf8);
    const int digit = DigitOf(c);
    if (digit >= 0) {
      if (extension) {
        if (w.extension_count == kMaxExtensionDigits) return RefuseWritten(reason::kBadExtension);
        w.extension[w.extension_count++] = static_cast<char>('0' + digit);
      } else if (w.count == kMaxWrittenDigits) {
        too_many = true;  // keep reading: a bad character later is the better reason
      } else {
        w.digits[w.count++] = static_cast<char>('0' + digit);
      }
    } else if (c == U'+' || c == 0xFF0B) {  // plus sign, full-width plus sign
      if (w.plus || w.count != 0 || extension) return RefuseWritten(reason::kMisplacedPlus);
      w.plus = true;
    } else if (c == U'/' || c == 0xFF0F) {
      // "+421 2/212 345 67", "0049 30/1234567": some countries print a slash after the area
      // code. Taken once, between two digits of a number written with its country code or
      // trunk 0; elsewhere it parts two numbers, a fraction or a date ("12/345" is no 12345).
      std::size_t next = pos;
      const bool digit_next = pos < text.size() && DigitOf(NextCodePoint(text, next)) >= 0;
      if (slash || extension || !DigitEndsAt(text, start) || !digit_next ||
          !(w.plus || w.digits[0] == '0')) {
        return RefuseWritten(reason::kBadWrittenCharacter);
      }
      slash = true;
    } else if (IsSeparator(c) || c == U'(' || c == U')' || c == 0xFF08 || c == 0xFF09 ||
               c == U'.') {
      if (IsHyphen(c) && !extension) w.last_hyphen = static_cast<std::uint8_t>(w.count);
    } else {
      return RefuseWritten(reason::kBadWrittenCharacter);
    }
  }
  if (too_many) return RefuseWritten(reason::kWrittenTooLong);
  if (w.count == 0) return RefuseWritten(w.plus ? reason::kTooFewDigits : reason::kEmpty);
  if (extension && w.extension_count == 0) return RefuseWritten(reason::kBadExtension);
  return w;
}

}  // namespace

Written ReadWritten(std::string_view text) noexcept {
  if (!text.empty() && !IsAsciiDigit(text[0]) && text[0] != '+' && text[0] != '(') {
    text.remove_prefix(LabelEnd(text));
  }
  if (!text.empty() && (text.back() == '0' || IsAsciiBlank(text.back()))) {
    if (const std::string_view whole = WholeFloat(text); !whole.empty()) text = whole;
  }
  Written w = ReadDigits(text);
  if (!w.ok() && IsScientific(text)) w.reason = reason::kScientific;
  return w;
}

Number ParseNumber(std::string_view text) noexcept {
  char digits[kMaxDigits];
  std::size_t count = 0;
  bool plus = false;
  bool too_many = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = NextCodePoint(text, pos);
    if (c == kNotUtf8) return Refuse(reason::kNotUtf8);
    char digit = 0;
    if (c >= U'0' && c <= U'9') {
      digit = static_cast<char>(c);
    } else if (c >= 0xFF10 && c <= 0xFF19) {  // full-width digits
      digit = static_cast<char>('0' + (c - 0xFF10));
    } else if (c == U'+' || c == 0xFF0B) {  // plus sign, full-width plus sign
      if (plus || count != 0) return Refuse(reason::kMisplacedPlus);
      plus = true;
      continue;
    } else if (IsSeparator(c)) {
      continue;
    } else {
      return Refuse(reason::kBadCharacter);
    }
    // Keep reading after too many digits: a bad character later is the better reason.
    if (count == kMaxDigits) {
      too_many = true;
    } else {
      digits[count++] = digit;
    }
  }
  if (count == 0) return Refuse(plus ? reason::kTooFewDigits : reason::kEmpty);
  const std::string_view all(digits, count);
  std::string_view national = all;
  if (plus) {
    if (!all.starts_with("86")) return Refuse(reason::kOtherCountry);
    national.remove_prefix(2);
  } else if (!too_many && count == kNumberDigits + 4 && all.starts_with("0086")) {
    national.remove_prefix(4);
  } else if (!too_many && count == kNumberDigits + 2 && all.starts_with("86")) {
    national.remove_prefix(2);
  }
  if (too_many || national.size() > kNumberDigits) return Refuse(reason::kTooManyDigits);
  if (national.size() < kNumberDigits) return Refuse(reason::kTooFewDigits);
  if (national[0] != '1') return Refuse(reason::kNotMobile);
  Number n;
  for (std::size_t i = 0; i < kNumberDigits; ++i) n.digits[i] = national[i];
  return n;
}

}  // namespace lookup
