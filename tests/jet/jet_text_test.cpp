#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/jet/text.h"

namespace jet {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct DecodeCase {
  const char* name;
  Bytes stored;
  bool compressed_column;
  const char* utf8;  // nullptr: Corruption expected
};

const DecodeCase kDecodeCases[] = {
    {"plain UCS-2", {0x47, 0, 0x53, 0, 0x4D, 0}, false, "GSM"},
    {"empty", {}, true, ""},
    {"compressed, one byte per char", {0xFF, 0xFE, 0x47, 0x53, 0x4D}, true, "GSM"},
    {"marker alone", {0xFF, 0xFE}, true, ""},
    {"marker in an uncompressed column is a character",
     {0xFF, 0xFE, 0x47, 0},
     false,
     "\xEF\xBB\xBFG"},
    {"toggle to wide and back",
     {0xFF, 0xFE, 0x41, 0, 0x17, 0x53, 0xAC, 0x4E, 0, 0x42},
     true,
     "A北京B"},
    {"ends in wide mode", {0xFF, 0xFE, 0x41, 0, 0x17, 0x53}, true, "A北"},
    {"starts with a toggle", {0xFF, 0xFE, 0, 0x17, 0x53}, true, "北"},
    {"wide mode cut inside a character", {0xFF, 0xFE, 0, 0x17}, true, nullptr},
    {"odd plain length", {0x47, 0, 0x53}, false, nullptr},
    {"Chinese stored raw", {0x17, 0x53, 0xAC, 0x4E}, true, "北京"},
    {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, false, "\xF0\x9F\x98\x80"},
    {"lone high surrogate",
     {0x3D, 0xD8, 0x41, 0},
     false,
     "\xEF\xBF\xBD"
     "A"},
    {"lone low surrogate at end", {0x41, 0, 0x00, 0xDE}, false, "A\xEF\xBF\xBD"},
    {"Latin-1 compressed", {0xFF, 0xFE, 0x5A, 0xFC}, true, "Z\xC3\xBC"},
    {"compressed fixed-width code",
     {0xFF, 0xFE, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'},
     true,
     "0123456789ABCDEF"},
    {"as many bytes, with a mode switch",
     {0xFF, 0xFE, '0', '1', '2', '3', '4', '5', '6', '7', 0, 0x17, 0x53, 0, 'C', 'D', 'E', 'F'},
     true,
     "01234567\xE5\x8C\x97"
     "CDEF"},
    {"code stored uncompressed",
     {'0', 0, '1', 0, '2', 0, '3', 0, '4', 0, '5', 0, '6', 0, '7', 0},
     false,
     "01234567"},
};

TEST(JetTextTest, DecodesStoredForms) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    platform::Status s = DecodeStoredText(c.stored, c.compressed_column, &out);
    if (c.utf8 == nullptr) {
      EXPECT_EQ(s.code(), platform::Status::Code::kCorruption) << s.ToString();
    } else {
      ASSERT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(out, c.utf8);
    }
  }
}

// The matcher answers from the stored bytes; it must agree with "decode, then search" on
// every value, including where a byte match would fall between two characters.
TEST(JetTextTest, MatcherAgreesWithDecodedSearch) {
  const char* needles[] = {
      "GSMG", "", "A", "B", "北", "京", "北京", "A北", "GSM", "G", "SM", "N", "S", "\x17", "AB",
      "Z\xC3\xBC", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "GSMX", "\xC3\xBC",
      // Fixed-width codes: equal, differing first or last, a prefix, a part.
      "0123456789ABCDEF", "1123456789ABCDEF", "0123456789ABCDEX", "01234567", "12345678",
      "01234567\xE5\x8C\x97"
      "CDEF",
      "01234567CDEF"};
  for (const DecodeCase& c : kDecodeCases) {
    for (const char* needle : needles) {
      SCOPED_TRACE(std::string(c.name) + " / needle " + needle);
      const StoredTextMatcher matcher(needle);
      auto hit = matcher.Contains(c.stored, c.compressed_column);
      EXPECT_EQ(matcher.MatchInline(c.stored, c.compressed_column),
                matcher.Match(c.stored, c.compressed_column));
      std::string text;
      platform::Status s = DecodeStoredText(c.stored, c.compressed_column, &text);
      ASSERT_EQ(hit.ok(), s.ok());
      if (s.ok()) {
        EXPECT_EQ(*hit, text.find(needle) != std::string::npos);
      }
    }
  }
}

TEST(JetTextTest, MatchDefersToDecodingWhenUnsure) {
  const StoredTextMatcher matcher("A");
  const Bytes wide = {0xFF, 0xFE, 0, 0x41, 0};  // "A" in wide mode
  EXPECT_EQ(matcher.Match(wide, true), -1);
  EXPECT_TRUE(*matcher.Contains(wide, true));
  const Bytes narrow = {0xFF, 0xFE, 0x41};
  EXPECT_EQ(matcher.Match(narrow, true), 1);
}

}  // namespace
}  // namespace jet
