// The in-process lookup: how a written number is read, what each kind of prefix answers (on
// a table made from the window tests' small files, whose rows hold every trap of the window's
// first-match rules), and a few numbers of the shipped data.
#include "lookup/directory.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lookup/table.h"

namespace lookup::internal {
extern const Table kLookupFixtureTable;  // from tests/lookup/fixture, built by CMake
}

namespace lookup {
namespace {

struct ParseCase {
  std::string_view text;
  std::string_view digits;  // empty when refused
  std::string_view reason;  // empty when read
};

const ParseCase kParseCases[] = {
    {"13800138000", "13800138000", ""},
    {"+8613800138000", "13800138000", ""},
    {"+86 138 0013 8000", "13800138000", ""},
    {"  +86-138-0013-8000\r\n", "13800138000", ""},
    {"008613800138000", "13800138000", ""},
    {"0086 138 0013 8000", "13800138000", ""},
    {"8613800138000", "13800138000", ""},
    {"86 13800138000", "13800138000", ""},
    {"138\t0013\t8000", "13800138000", ""},
    {"１３８００１３８０００", "13800138000", ""},  // full-width digits
    {"＋８６　１３８－００１３－８０００", "13800138000",
     ""},                                            // full-width plus, ideographic space
    {"138\u00a00013\u20138000", "13800138000", ""},  // no-break space, en dash
    {"1 3 8 0 0 1 3 8 0 0 0", "13800138000", ""},
    {"19912345678", "19912345678", ""},
    // Refused, each for its reason.
    {"", "", reason::kEmpty},
    {"   ", "", reason::kEmpty},
    {"- -", "", reason::kEmpty},
    {"+", "", reason::kTooFewDigits},
    {"1380013800", "", reason::kTooFewDigits},
    {"138001380001", "", reason::kTooManyDigits},
    {"13800138000138001380001380013800", "", reason::kTooManyDigits},
    {"+86138001380", "", reason::kTooFewDigits},
    {"+861380013800012", "", reason::kTooManyDigits},
    {"+1 415 555 0100", "", reason::kOtherCountry},
    {"+008613800138000", "", reason::kOtherCountry},
    {"138+00138000", "", reason::kMisplacedPlus},
    {"++8613800138000", "", reason::kMisplacedPlus},
    {"23800138000", "", reason::kNotMobile},
    {"01012345678", "", reason::kNotMobile},
    {"8623800138000", "", reason::kNotMobile},
    {"0086 010 1234 5678", "", reason::kNotMobile},
    {"1380013800a", "", reason::kBadCharacter},
    {"(138) 0013 8000", "", reason::kBadCharacter},
    {"138.0013.8000", "", reason::kBadCharacter},
    {std::string_view("1380013\0"
                      "8000",
                      12),
     "", reason::kBadCharacter},  // NUL byte
    {"１３８００１３８０００号", "", reason::kBadCharacter},
    {"138001380001 x", "", reason::kBadCharacter},  // the character, not the count, is named
    {"1380013800\xff", "", reason::kNotUtf8},
    {"1380013800\xe3\x80", "", reason::kNotUtf8},          // cut short
    {"1380013800\xc0\xb0", "", reason::kNotUtf8},          // overlong '0'
    {"1380013800\xed\xa0\x80", "", reason::kNotUtf8},      // a surrogate
    {"1380013800\xf4\x90\x80\x80", "", reason::kNotUtf8},  // beyond U+10FFFF
};

TEST(ParseNumberTest, ReadsWrittenFormsAndNamesWhatIsWrong) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(std::string(c.text));
    const Number n = ParseNumber(c.text);
    EXPECT_EQ(n.reason, c.reason);
    EXPECT_EQ(n.ok(), c.reason.empty());
    if (n.ok()) {
      EXPECT_EQ(n.text(), c.digits);
    }
  }
}

struct FindCase {
  std::string_view text;
  Status status;
  // card type, province, city, postal code, area code, carrier; then whether codes exist
  std::string_view card_type, province, city, postal_code, area_code, corp;
  bool city_codes_found;
};

// The fixture's rows (tests/lookup/fixture) and what the window shows for them.
const FindCase kFixtureCases[] = {
    // Id 1 is contained in 11, 101, 281, 1001, 1101 and 2811; the prefix is stored twice.
    {"13800001234", Status::kFound, "GSM", "北京", "北京", "100000", "010", "移动", true},
    {"13800011234", Status::kFound, "GSM/3G", "广东", "深圳", "518000", "0755", "联通", true},
    // 宝鸡县 comes before 宝鸡 and contains it.
    {"+86 133 0000 1234", Status::kFound, "CDMA", "陕西", "宝鸡", "721300", "0917", "电信", true},
    // 甘南 under 黑龙江 comes before 甘南州 under 甘肃.
    {"13900001234", Status::kFound, "GSM/3G", "甘肃", "甘南", "162100", "0452", "移动", true},
    // No place holds 菏泽: the window's not-found line instead of the codes.
    {"13000001234", Status::kFound, "GSM", "山东", "菏泽", "", "", "联通", false},
    // An empty postal code; a NULL card type.
    {"15300001234", Status::kFound, "天翼", "西藏", "山南", "", "0893", "电信", true},
    {"15000001234", Status::kFound, "", "上海", "上海", "200000", "021", "移动", true},
    // The id names no attribution row; a prefix not stored; below and above the table.
    {"18900001234", Status::kUnknown, "", "", "", "", "", "", false},
    {"13800021234", Status::kUnknown, "", "", "", "", "", "", false},
    {"10000000000", Status::kUnknown, "", "", "", "", "", "", false},
    {"19999999999", Status::kUnknown, "", "", "", "", "", "", false},
    {"1380000123", Status::kInvalid, "", "", "", "", "", "", false},
};

void ExpectAnswer(const Answer& a, const FindCase& c) {
  EXPECT_EQ(a.status, c.status);
  EXPECT_EQ(a.card_type, c.card_type);
  EXPECT_EQ(a.province, c.province);
  EXPECT_EQ(a.city, c.city);
  EXPECT_EQ(a.postal_code, c.postal_code);
  EXPECT_EQ(a.area_code, c.area_code);
  EXPECT_EQ(a.corp, c.corp);
  EXPECT_EQ(a.city_codes_found, c.city_codes_found);
}

TEST(DirectoryTest, AnswersAsTheWindowDoesOnTheTrapRows) {
  const Directory directory(internal::kLookupFixtureTable);
  for (const FindCase& c : kFixtureCases) {
    SCOPED_TRACE(std::string(c.text));
    const Answer a = directory.Find(c.text);
    ExpectAnswer(a, c);
    if (a.status == Status::kInvalid) {
      EXPECT_EQ(a.reason, reason::kTooFewDigits);
    } else {
      EXPECT_TRUE(a.reason.empty());
      const Number n = ParseNumber(c.text);
      EXPECT_EQ(a.number_text(), n.text());
      // The pre-read form gives the same answer.
      ExpectAnswer(directory.Find(n), c);
    }
  }
  EXPECT_EQ(directory.prefix_count(), 7u);  // nine rows: one repeated, one without attribution
}

TEST(DirectoryTest, TheLastFourDigitsNeverMatter) {
  const Directory& d = Directory::Embedded();
  for (std::string_view prefix : {"1380013", "1990000", "1700000", "1300000", "1999999"}) {
    SCOPED_TRACE(std::string(prefix));
    const Answer first = d.Find(std::string(prefix) + "0000");
    for (std::string_view tail : {"0001", "5000", "9999"}) {
      const Answer other = d.Find(std::string(prefix) + std::string(tail));
      EXPECT_EQ(other.status, first.status);
      EXPECT_EQ(other.city, first.city);
      EXPECT_EQ(other.area_code, first.area_code);
      EXPECT_EQ(other.number_text(), std::string(prefix) + std::string(tail));
    }
  }
}

// Numbers of the shipped data, with the answers the window shows for them.
TEST(DirectoryTest, EmbeddedDataAnswersKnownNumbers) {
  const Directory& d = Directory::Embedded();
  const FindCase cases[] = {
      {"13800138000", Status::kFound, "GSM", "北京", "北京", "100000", "010", "移动", true},
      {"+86 189 1234 5678", Status::kFound, "天翼", "江苏", "常州", "213000", "0519", "电信", true},
      {"19212345678", Status::kFound, "5G", "重庆", "重庆", "400000", "023", "广电", true},
      {"16000001234", Status::kUnknown, "", "", "", "", "", "", false},
      // Not in the data, but in a segment allotted to 联通.
      {"19600201234", Status::kUnknown, "", "", "", "", "", "联通", false},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const Answer a = d.Find(c.text);
    EXPECT_EQ(a.status, c.status);
    ExpectAnswer(a, c);
  }
  EXPECT_EQ(d.prefix_count(), 517258u);
}

// Eleven bytes that are all ASCII digits take a short path that reads them a word at a time; a
// byte just outside '0'-'9' at any place must leave it for the full reading, and the first seven
// digits must come out the same as the full reading gives.
TEST(DirectoryTest, ElevenByteTextsOnlyOfDigitsTakeTheShortPath) {
  const Directory& d = Directory::Embedded();
  const std::string number = "13800138000";
  const Answer plain = d.Find(number);
  ASSERT_EQ(plain.status, Status::kFound);
  for (std::size_t at = 1; at < number.size(); ++at) {
    for (char c : {'/', ':', '\x00', '\x7f', '\xb0', '\xb9', '\xf3', ' ', '-'}) {
      std::string text = number;
      text[at] = c;
      SCOPED_TRACE(testing::Message()
                   << "byte " << at << " = " << int(static_cast<unsigned char>(c)));
      const Answer a = d.Find(text);
      EXPECT_NE(a.status, Status::kFound);
      EXPECT_EQ(a.kind, Kind::kNone);
      EXPECT_FALSE(a.reason.empty());
    }
  }
  // Every digit at every place: the same prefix as a text written with a space (the full
  // reading), for prefixes of every first digit after the leading 1 (10x-12x: no mobile segment
  // both ways).
  for (std::size_t at = 1; at < number.size(); ++at) {
    for (char c = '0'; c <= '9'; ++c) {
      std::string text = number;
      text[at] = c;
      const Answer fast = d.Find(text);
      const Answer full = d.Find(" " + text);
      SCOPED_TRACE(text);
      EXPECT_EQ(fast.status, full.status);
      EXPECT_EQ(fast.city.data(), full.city.data());
      EXPECT_EQ(fast.corp.data(), full.corp.data());
      EXPECT_EQ(fast.reason, full.reason);
      EXPECT_EQ(fast.number_text(), fast.status == Status::kInvalid ? "" : text);
    }
  }
}

// Prefetch is a hint: whatever the text, it reads only the text's first bytes and changes no
// answer.
TEST(DirectoryTest, PrefetchTakesAnyText) {
  const Directory& d = Directory::Embedded();
  for (std::string_view text :
       {std::string_view(), std::string_view("1"), std::string_view("138001"),
        std::string_view("1380013"), std::string_view("1999999"), std::string_view("1000000"),
        std::string_view("13800x3"), std::string_view("\xff\xff\xff\xff\xff\xff\xff"),
        std::string_view("0755-12345678")}) {
    // A copy of exactly the text's bytes, so that a read past its end is one that ASan sees.
    const std::vector<char> bytes(text.begin(), text.end());
    d.Prefetch(std::string_view(bytes.data(), bytes.size()));
  }
  EXPECT_EQ(d.Find("13800138000").city, "北京");
}

TEST(DirectoryTest, TextsAreNulTerminated) {
  const Answer a = Directory::Embedded().Find("13800138000");
  for (std::string_view text :
       {a.corp, a.card_type, a.province, a.city, a.postal_code, a.area_code}) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.data()[text.size()], '\0');
  }
  EXPECT_EQ(Directory::Embedded().Find("x").reason.data()[reason::kBadWrittenCharacter.size()],
            '\0');
}

TEST(DirectoryTest, ThreadsShareOneDirectory) {
  const Directory& d = Directory::Embedded();
  const Answer expected = d.Find("13800138000");
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        const Answer a = d.Find(i % 2 ? "13800138000" : "+86 138 0013 8000");
        if (a.city != expected.city || a.postal_code != expected.postal_code) ++wrong[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(StatusNameTest, NamesEachStatus) {
  EXPECT_EQ(StatusName(Status::kFound), "found");
  EXPECT_EQ(StatusName(Status::kInvalid), "invalid");
  EXPECT_EQ(StatusName(Status::kUnknown), "unknown");
}

}  // namespace
}  // namespace lookup
