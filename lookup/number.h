// Mobile numbers as people write them, reduced to the eleven digits that the lookup reads.
//
// Accepted: the eleven digits of a mainland mobile number (the first one 1), optionally after
// the country code written "+86", "0086" or "86"; ASCII or full-width digits (U+FF10-U+FF19);
// spaces, tabs, line ends, no-break and ideographic spaces, hyphens and dashes anywhere between
// them. Everything else is refused with a short English reason, one of the texts below, so that
// a caller can count refusals by reason. Text is read as UTF-8; bytes that are not UTF-8 are
// refused, never skipped.
//
// Pure functions over the caller's text: no allocation, no exceptions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lookup {

inline constexpr std::size_t kNumberDigits = 11;  // a mainland mobile number
inline constexpr std::size_t kPrefixDigits = 7;   // what its attribution depends on

// The reasons a text is not a number. Each is a NUL-terminated literal that lives for the
// whole program; compare by value or by address.
namespace reason {
inline constexpr std::string_view kEmpty = "no digits";
inline constexpr std::string_view kNotUtf8 = "not valid UTF-8";
inline constexpr std::string_view kBadCharacter =
    "holds a character other than digits, spaces and hyphens";
inline constexpr std::string_view kMisplacedPlus = "a plus sign stands only before the digits";
inline constexpr std::string_view kOtherCountry = "country code other than 86";
inline constexpr std::string_view kTooFewDigits = "fewer than 11 digits";
inline constexpr std::string_view kTooManyDigits = "more than 11 digits";
inline constexpr std::string_view kNotMobile = "a mobile number begins with 1";
// Not a reason of ParseNumber's: what records and named fields say for a kUnknown answer,
// whose Answer::reason is empty.
inline constexpr std::string_view kUnknownPrefix = "prefix not in the data";
}  // namespace reason

// The outcome of reading one text: eleven ASCII digits, or why there are none.
struct Number {
  std::array<char, kNumberDigits> digits{};  // meaningful only when ok()
  std::string_view reason;                   // empty when the text is a number

  bool ok() const noexcept { return reason.empty(); }
  std::string_view text() const noexcept { return {digits.data(), digits.size()}; }
  // The first seven digits as a number, 1000000-1999999. REQUIRES: ok().
  std::uint32_t prefix() const noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < kPrefixDigits; ++i) {
      value = value * 10 + static_cast<std::uint32_t>(digits[i] - '0');
    }
    return value;
  }
};

// Any number as people write it, reduced to its digits: what the directory classifies (mobile,
// landline, service number, a number abroad). Beside what ParseNumber takes it reads brackets
// around an area code ("(0755)", full-width too), dots between groups, one slash between two
// digits of a number written with its country code or trunk 0 ("+421 2/212 345 67"), and an
// extension after 转, 分机, ext, x, # or a comma. A hyphen before the
// last group is remembered, since "010-12345678-8001" ends with an extension that only the area
// code's lengths can tell.
//
// Before the number, labels are read past: runs of letters or CJK ideographs each ended by a
// colon, ASCII or full-width, or by a space ("手机：", "Tel: ", "联系电话 ", "Mobile "); a run
// that ends otherwise is a bad character. Plain digits followed by a point and zeros
// ("13800138000.0", a number column read as floating point) are the digits before the point. A
// text in scientific notation ("1.38001E+10") is refused with kScientific: its digits are lost.
inline constexpr std::size_t kMaxWrittenDigits = 24;   // "00" + a calling code + 20 digits
inline constexpr std::size_t kMaxExtensionDigits = 5;  // PBX extensions have 1 to 5

namespace reason {
inline constexpr std::string_view kBadWrittenCharacter =
    "holds a character other than digits, spaces, hyphens, brackets and an extension mark";
inline constexpr std::string_view kWrittenTooLong = "more than 24 digits";
inline constexpr std::string_view kBadExtension =
    "an extension mark is followed by no digits, or by more than 5";
inline constexpr std::string_view kScientific =
    "written in scientific notation, which lost the number's last digits (read the column as "
    "text)";
}  // namespace reason

struct Written {
  std::array<char, kMaxWrittenDigits> digits{};
  std::uint8_t count = 0;
  bool plus = false;
  std::uint8_t last_hyphen = 0;  // digits before the last hyphen or dash; 0 when none
  std::array<char, kMaxExtensionDigits> extension{};  // after an extension mark
  std::uint8_t extension_count = 0;
  std::string_view reason;  // empty when the text reads as digits

  bool ok() const noexcept { return reason.empty(); }
  std::string_view text() const noexcept { return {digits.data(), count}; }
};

Written ReadWritten(std::string_view text) noexcept;

// Reads `text` as one number. Country code: "+86" or "＋86" (then the eleven digits must
// follow), or, without a plus sign, "0086" before eleven digits or "86" before eleven digits.
// A text of exactly eleven digits is always taken as the number itself, even if it begins 86.
Number ParseNumber(std::string_view text) noexcept;

}  // namespace lookup
