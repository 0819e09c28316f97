#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePageTest, ConvertsToCodePage936) {
  struct Case {
    std::string_view utf8;
    std::string_view cp936;
  };
  const Case cases[] = {
      {"", ""},           {"1380013", "1380013"}, {"中", "\xD6\xD0"},
      {"１", "\xA3\xB1"},  // a full-width digit is two bytes, not the ASCII digit
      {"€", "\x80"},       // the Windows code page's own euro sign
      {"a\tb", "a\tb"},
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
