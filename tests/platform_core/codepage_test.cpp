#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePageTest, ConvertsToCodePage936) {
  struct Case {
    std::string_view utf8;
    std::string_view cp936;
  };
  const Case cases[] = {
      {"", ""},
      {"1380013", "1380013"},
      {"中", "\xD6\xD0"},
      {"１", "\xA3\xB1"},  // a full-width digit is two bytes, not the ASCII digit
      {"€", "\x80"},       // the Windows code page's own euro sign
      {"a\tb", "a\tb"},
      // Place names and card types as the data holds them; the bytes are glibc's CP936 table
      // (iconv -t CP936), which the Windows build's WideCharToMultiByte must match.
      {"北京", "\xB1\xB1\xBE\xA9"},
      {"酒泉／嘉峪关", "\xBE\xC6\xC8\xAA\xA3\xAF\xBC\xCE\xD3\xF8\xB9\xD8"},
      {"都匀（黔南）", "\xB6\xBC\xD4\xC8\xA3\xA8\xC7\xAD\xC4\xCF\xA3\xA9"},
      {"襄阳(原襄樊)", "\xCF\xE5\xD1\xF4(\xD4\xAD\xCF\xE5\xB7\xAE)"},
      {"阿拉善左旗", "\xB0\xA2\xC0\xAD\xC9\xC6\xD7\xF3\xC6\xEC"},
      {"天翼", "\xCC\xEC\xD2\xED"},
      {"GSM/3G", "GSM/3G"},
      {"·", "\xA1\xA4"},   // the middle dot of foreign names
      {"—", "\xA1\xAA"},   // em dash
      {"〇", "\xA9\x96"},  // GBK's additions beyond GB2312
      {"珺", "\xAC\x42"},
      {"浭", "\x9B\xCA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.utf8));
    const auto converted = platform::ToSystemCodePage(c.utf8);
    ASSERT_TRUE(converted.ok()) << converted.status().ToString();
    EXPECT_EQ(*converted, c.cp936);
  }
}

TEST(CodePageTest, RefusesWhatTheCodePageCannotHold) {
  for (std::string_view bad : {std::string_view("\xF0\x9F\x98\x80"),  // emoji: outside GBK
                               std::string_view("\xFF"),              // not UTF-8
                               std::string_view("12\xE4\xB8")}) {     // cut off mid-character
    const auto converted = platform::ToSystemCodePage(bad);
    EXPECT_FALSE(converted.ok());
    EXPECT_EQ(converted.status().code(), platform::Status::Code::kInvalidArgument);
  }
}

}  // namespace
