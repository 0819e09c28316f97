// Byte-level checks of the shared format encoders against bytes seen in Access-written files.
#include "platform/jet/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace jet {
namespace {

using Bytes = std::vector<uint8_t>;

struct LongKeyCase {
  int32_t value;
  Bytes key;
};

TEST(IndexKeyTest, LongKeysFlipTheSignBitBigEndian) {
  const LongKeyCase cases[] = {
      {1, {0x7F, 0x80, 0x00, 0x00, 0x01}},         {-5, {0x7F, 0x7F, 0xFF, 0xFF, 0xFB}},
      {281, {0x7F, 0x80, 0x00, 0x01, 0x19}},       {0, {0x7F, 0x80, 0x00, 0x00, 0x00}},
      {INT32_MIN, {0x7F, 0x00, 0x00, 0x00, 0x00}}, {INT32_MAX, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const LongKeyCase& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes key;
    AppendLongKey(c.value, key);
    EXPECT_EQ(key, c.key);
  }
}

TEST(IndexKeyTest, LongKeysSortAsTheirValues) {
  const int32_t ascending[] = {INT32_MIN, -70000, -1, 0, 1, 255, 256, 70000, INT32_MAX};
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    Bytes a, b;
    AppendLongKey(ascending[i - 1], a);
    AppendLongKey(ascending[i], b);
    EXPECT_LT(a, b) << ascending[i - 1] << " vs " << ascending[i];
  }
}

TEST(IndexKeyTest, IntegerKeys) {
  Bytes key;
  AppendIntegerKey(-32757, key);  // the catalogue's document type
  EXPECT_EQ(key, (Bytes{0x7F, 0x00, 0x0B}));
}

TEST(IndexKeyTest, GeneralLegacyTextKeysOfCatalogueNames) {
  // As found in the MSysObjects index of an Access 2000 file.
  const std::pair<std::u16string, Bytes> cases[] = {
      {u"Phone", {0x7F, 0x66, 0x57, 0x64, 0x62, 0x51, 0x01, 0x00}},
      {u"YouBian", {0x7F, 0x76, 0x64, 0x6F, 0x4C, 0x59, 0x4A, 0x62, 0x01, 0x00}},
      {u"Attribution",
       {0x7F, 0x4A, 0x6D, 0x6D, 0x69, 0x59, 0x4C, 0x6F, 0x6D, 0x59, 0x64, 0x62, 0x01, 0x00}},
      {u"MSysObjects",
       {0x7F, 0x60, 0x6B, 0x76, 0x6B, 0x64, 0x4C, 0x5B, 0x51, 0x4D, 0x6D, 0x6B, 0x01, 0x00}},
      {u"Tables", {0x7F, 0x6D, 0x4A, 0x4C, 0x5E, 0x51, 0x6B, 0x01, 0x00}},
  };
  for (const auto& [text, key] : cases) {
    auto got = GeneralLegacyTextKey(text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, key);
  }
  EXPECT_EQ(GeneralLegacyTextKey(u"PHONE"), GeneralLegacyTextKey(u"phone"));
  EXPECT_LT(*GeneralLegacyTextKey(u"T2"), *GeneralLegacyTextKey(u"Ta"));
  // Characters without a code here are refused rather than keyed wrongly.
  EXPECT_FALSE(GeneralLegacyTextKey(u"电话").has_value());
  EXPECT_FALSE(GeneralLegacyTextKey(u"a b").has_value());
}

struct TextCase {
  const char* name;
  std::u16string text;
  bool compressed_column;
  Bytes stored;
};

TEST(TextTest, EncodesAsAccessDoes) {
  const TextCase cases[] = {
      {"latin in compressed column", u"GSM", true, {0xFF, 0xFE, 0x47, 0x53, 0x4D}},
      {"chinese stays UCS-2", u"北京", true, {0x17, 0x53, 0xAC, 0x4E}},
      {"two characters are not worth it", u"ab", true, {0x61, 0x00, 0x62, 0x00}},
      {"uncompressed column", u"GSM", false, {0x47, 0x00, 0x53, 0x00, 0x4D, 0x00}},
      {"mixed text stays UCS-2",
       u"全球通,GSM",
       true,
       {0x68, 0x51, 0x03, 0x74, 0x1A, 0x90, 0x2C, 0x00, 0x47, 0x00, 0x53, 0x00, 0x4D, 0x00}},
      {"empty", u"", true, {}},
      {"latin-1 look-alike of the marker stays one byte",
       u"\u00FF\u00FEa",
       true,
       {0xFF, 0xFE, 0xFF, 0xFE, 0x61}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeText(c.text, c.compressed_column), c.stored);
    EXPECT_EQ(DecodeText(c.stored), c.text);
  }
}

TEST(TextTest, DecodesModeSwitchesInCompressedValues) {
  // "ab" one byte each, 00 switches to two bytes for 北, 00 back for "c".
  const Bytes stored = {0xFF, 0xFE, 'a', 'b', 0x00, 0x17, 0x53, 0x00, 'c'};
  EXPECT_EQ(DecodeText(stored), u"ab北c");
  EXPECT_FALSE(DecodeText(Bytes{0x41, 0x00, 0x42}).has_value());        // odd UCS-2
  EXPECT_FALSE(DecodeText(Bytes{0xFF, 0xFE, 0x00, 0x41}).has_value());  // half a character
}

TEST(TextTest, Utf8RoundTripsAndRefusesMalformedInput) {
  const std::string good[] = {"", "ASCII", "乌鲁木齐", "酒泉／嘉峪关", "\xF0\x9F\x98\x80"};
  for (const std::string& s : good) {
    auto u16 = Utf8ToUtf16(s);
    ASSERT_TRUE(u16.has_value()) << s;
    EXPECT_EQ(Utf16ToUtf8(*u16), s);
  }
  const std::string bad[] = {"\xFF", "\xC0\x80", "\xE4\xB8", "\xED\xA0\x80", "a\x80"};
  for (const std::string& s : bad) EXPECT_FALSE(Utf8ToUtf16(s).has_value());
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})).has_value());
}

TEST(HeaderTest, MaskIsTheRc4KeystreamOfTheFixedKey) {
  std::vector<uint8_t> page(kPageSize, 0);
  ApplyHeaderMask(page);
  const Bytes start = {0xB5, 0x6F, 0x03, 0x62, 0x61, 0x08, 0xC2, 0x55};
  EXPECT_EQ(Bytes(page.begin() + kHeaderMaskOffset, page.begin() + kHeaderMaskOffset + 8), start);
  EXPECT_EQ(page[kHeaderMaskOffset - 1], 0);
  EXPECT_EQ(page[kHeaderMaskOffset + kHeaderMaskLength], 0);
  ApplyHeaderMask(page);
  EXPECT_EQ(page, std::vector<uint8_t>(kPageSize, 0));
}

TEST(HeaderTest, EmptyPasswordAreaIsTheDateMask) {
  // 2004-06-05 13:06:59, the date of the Access 2000 template: day 38143 = 0x94FF.
  const std::vector<uint8_t> area = PasswordArea(38143.546523784724);
  ASSERT_EQ(area.size(), kHeaderPasswordLength);
  for (std::size_t i = 0; i < area.size(); i += 4) {
    EXPECT_EQ(Bytes(area.begin() + i, area.begin() + i + 4), (Bytes{0xFF, 0x94, 0x00, 0x00}));
  }
  const std::vector<uint8_t> with = PasswordArea(38143.0, u"A");
  EXPECT_EQ(with[0], 'A' ^ 0xFF);
  EXPECT_EQ(with[1], 0x94);
}

}  // namespace
}  // namespace jet
