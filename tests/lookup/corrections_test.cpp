// A user's corrections file over the embedded data: the rules a file must keep (every fault
// named by its line), the answers of a corrected directory, and replacing the corrections of a
// live directory.
#include "lookup/corrections.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace lookup {
namespace {

const Directory& Data() { return Directory::Embedded(); }

struct FaultCase {
  std::string_view file;
  std::string_view error;  // after "fix.csv:"
};

TEST(CorrectionsTest, EveryFaultNamesItsLine) {
  const FaultCase cases[] = {
      {"", "1: no header row (it names the columns, prefix first)"},
      {"\n\n", "2: no header row (it names the columns, prefix first)"},
      {"prefix,town\n",
       "1: unknown column 'town' (the columns are prefix, carrier, card_type, province, city, "
       "postal_code, area_code)"},
      {"prefix,city,city\n", "1: column 'city' is named twice"},
      {"city\n北京\n", "1: no column 'prefix' in the header"},
      {"prefix,city\n1380013\n", "2: a row of 1 cell under a header of 2"},
      {"prefix,city\n1380013,北京,\n", "2: a row of 3 cells under a header of 2"},
      {"prefix,city\n,北京\n", "2: no prefix"},
      {"prefix,city\n138001,北京\n", "2: prefix '138001' is not seven digits"},
      {"prefix,city\n138001x,北京\n", "2: prefix '138001x' is not seven digits"},
      {"prefix,city\n1200000,北京\n",
       "2: prefix 1200000 is not in a mobile segment (13 to 19 are)"},
      {"prefix,province\n1380013,北平\n", "2: province '北平' is not one of the data's"},
      {"prefix,carrier\n1380013,卫通\n", "2: carrier '卫通' is not one of the data's"},
      {"prefix,postal_code\n1380013,10000\n", "2: postal code '10000' is not six digits"},
      {"prefix,postal_code\n1380013,10000a\n", "2: postal code '10000a' is not six digits"},
      {"prefix,area_code\n1380013,0000\n", "2: area code '0000' is not one the numbering plan has"},
      {"prefix,area_code\n1380013,10\n", "2: area code '10' is not one the numbering plan has"},
      {"prefix,city\n1380013,上海\n1380013,上海\n1380013,苏州\n",
       "4: prefix 1380013 was given other values on line 2"},
      // Bytes that are not UTF-8 make the file GB18030 text (GBK), which 0xFF never begins and a
      // lead byte at the end of the file leaves unfinished.
      {"prefix,city\n1380013,\xFF\n", "2: byte 0xFF at column 9 is neither UTF-8 nor GB18030 text"},
      {"prefix,city\n1380013,\xB1\xB1\n1380014,\xB1\xB1\xFF\n",
       "3: byte 0xFF at column 11 is neither UTF-8 nor GB18030 text"},
      {"prefix,city\n1380013,\xB1", "2: byte 0xB1 at column 9 is neither UTF-8 nor GB18030 text"},
      {"\xFF\xFEp\0r\0", "1: the file is UTF-16 text: save it as UTF-8 or GB18030 (GBK)"},
      // GBK's 北平, not a province.
      {"prefix,province\n1380013,\xB1\xB1\xC6\xBD\n",
       "2: province '北平' is not one of the data's"},
      {"prefix,city\n1380013,北\x01京\n", "2: control character 0x01 at column 12"},
      {std::string_view("prefix,city\n1380013,a\0b\n", 24),
       "2: control character 0x00 at column 10"},
      {"prefix,city\n1380013,a\tb\n", "2: control character 0x09 at column 10"},
      {"prefix,city\n1380013,\"北京\n", "2: a quoted cell is not closed on its line"},
      {"prefix,city\n1380013,\"北京\"x\n", "2: text after the closing quote of a cell"},
      {"prefix,city\n1380013,北\"京\n", "2: a quote inside a cell that does not begin with one"},
      // Blank lines and CRLF line ends still count as lines.
      {"prefix,province\r\n\r\n1380013,北平\r\n", "3: province '北平' is not one of the data's"},
      {"prefix,city\n1610000,北京\n",
       "2: prefix 1610000 is not in the data: its province and city are required"},
      {"prefix,province,city\n1610000,北京,北京\n",
       "2: prefix 1610000 is not in the data and its segment has no carrier: the carrier is "
       "required"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.file);
    const auto corrections = Corrections::Parse("fix.csv", c.file, Data());
    ASSERT_FALSE(corrections.ok());
    EXPECT_EQ(corrections.status().code(), platform::Status::Code::kInvalidArgument);
    EXPECT_EQ(corrections.status().message(), "fix.csv:" + std::string(c.error));
  }
}

// What a lookup shows for a number: the fields a user sees, and where they came from.
struct Seen {
  std::string status, corp, card_type, province, city, postal_code, area_code;
  bool city_codes_found;
  bool corrected;
  bool operator==(const Seen&) const = default;
};

Seen SeenFor(const Answer& a) {
  return {std::string(StatusName(a.status)), std::string(a.corp), std::string(a.card_type),
          std::string(a.province),           std::string(a.city), std::string(a.postal_code),
          std::string(a.area_code),          a.city_codes_found,  a.corrected};
}

void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.status << "|" << s.corp << "|" << s.card_type << "|" << s.province << "|" << s.city
      << "|" << s.postal_code << "|" << s.area_code << "|" << s.city_codes_found << "|"
      << s.corrected;
}

// The columns in an order of the user's, a byte order mark, spaces around cells, quoted cells, a
// row given twice alike and a last line without its line end.
constexpr std::string_view kFile =
    "\xEF\xBB\xBF"
    "prefix, province ,city,postal_code,area_code,carrier,card_type\r\n"
    "1380013,广东,深圳,,,,\r\n"
    "1390000,,,,,,GSM/3G\r\n"
    "1610000,北京,北京,,,广电,5G\r\n"
    "1960020,河北,雄安,,,,\r\n"
    "1380013,广东,深圳,,,,\r\n"
    "\"1891234\",\"江苏\",\"苏州\",\"215000\",\"0512\",\"电信\",\"天翼 \"\"新\"\"\"\r\n"
    "1920000,,,,0758,,";

TEST(CorrectionsTest, CorrectedAnswersAndTheDatasElsewhere) {
  const auto corrections = Corrections::Parse("fix.csv", kFile, Data());
  ASSERT_TRUE(corrections.ok()) << corrections.status().message();
  EXPECT_EQ((*corrections)->size(), 6u);
  const std::unique_ptr<Directory> corrected = Corrected(Data(), *corrections);
  EXPECT_EQ(corrected->corrections(), corrections->get());

  struct Case {
    std::string_view number;
    Seen seen;
  };
  const Case cases[] = {
      // Moved to another city: the data's codes of that city come with it.
      {"13800138000", {"found", "移动", "GSM", "广东", "深圳", "518000", "0755", true, true}},
      {"+86 138 0013 8000", {"found", "移动", "GSM", "广东", "深圳", "518000", "0755", true, true}},
      // Only the card type given: the rest is the data's.
      {"13900000000",
       {"found", "移动", "GSM/3G", "新疆", "乌鲁木齐", "830000", "0991", true, true}},
      // Added in a segment the data does not have.
      {"16100001234", {"found", "广电", "5G", "北京", "北京", "100000", "010", true, true}},
      // Added in an allotted segment: its carrier; a city the data does not know has no codes.
      {"19600201234", {"found", "联通", "", "河北", "雄安", "", "", false, true}},
      {"18912345678",
       {"found", "电信", "天翼 \"新\"", "江苏", "苏州", "215000", "0512", true, true}},
      // One code given, the city kept: the other code stays the data's.
      {"19200000000", {"found", "广电", "5G", "广东", "佛山", "528000", "0758", true, true}},
      // Prefixes beside the corrected ones.
      {"13800148000", SeenFor(Data().Find("13800148000"))},
      {"16100011234", {"unknown", "", "", "", "", "", "", false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const Answer a = corrected->Find(c.number);
    EXPECT_EQ(SeenFor(a), c.seen);
    EXPECT_EQ(a.kind, Kind::kMobile);
  }
  EXPECT_FALSE(Data().Find("13800148000").corrected);
  // The data itself is untouched, and other kinds of number are answered as before.
  EXPECT_EQ(SeenFor(Data().Find("13800138000")),
            (Seen{"found", "移动", "GSM", "北京", "北京", "100000", "010", true, false}));
  const Answer landline = corrected->Find("010-12345678");
  EXPECT_EQ(landline.kind, Kind::kFixedLine);
  EXPECT_EQ(landline.city, "北京");
  EXPECT_FALSE(landline.corrected);
  // Texts of the file are NUL-terminated, as the C API hands them out.
  const Answer added = corrected->Find("19600201234");
  EXPECT_EQ(added.city.data()[added.city.size()], '\0');
}

// Excel on a Chinese Windows saves CSV in GBK: the same rows give the same corrections.
TEST(CorrectionsTest, GbkFileReadsAsItsUtf8Twin) {
  // "prefix,province,city\n1380013,上海,上海\n" in GBK (Python: .encode("gbk")).
  constexpr std::string_view kGbk =
      "prefix,province,city\n1380013,\xC9\xCF\xBA\xA3,\xC9\xCF\xBA\xA3\n";
  const auto gbk = Corrections::Parse("fix.csv", kGbk, Data());
  ASSERT_TRUE(gbk.ok()) << gbk.status().message();
  const Answer a = Corrected(Data(), *gbk)->Find("13800138000");
  EXPECT_EQ(SeenFor(a),
            (Seen{"found", "移动", "GSM", "上海", "上海", "200000", "021", true, true}));
}

TEST(CorrectionsTest, HeaderOnlyFileCorrectsNothing) {
  const auto corrections = Corrections::Parse("fix.csv", "prefix,city\n", Data());
  ASSERT_TRUE(corrections.ok());
  EXPECT_EQ((*corrections)->size(), 0u);
  EXPECT_FALSE(Corrected(Data(), *corrections)->Find("13800138000").corrected);
}

class LiveDirectoryTest : public ::testing::Test {
 protected:
  LiveDirectoryTest()
      : dir_(std::filesystem::temp_directory_path() /
             ("corrections_test_" +
              std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(dir_);
  }
  ~LiveDirectoryTest() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, std::string_view text) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(LiveDirectoryTest, ReloadReplacesAndABadFileKeepsTheOld) {
  LiveDirectory live;
  EXPECT_EQ(&live.current(), &Data());
  const std::string first = Write("first.csv", "prefix,province,city\n1380013,河北,雄安\n");
  const auto loaded = live.Load(first);
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  EXPECT_EQ(*loaded, 1u);
  const Answer before = live.current().Find("13800138000");
  EXPECT_EQ(before.city, "雄安");

  const std::string bad = Write("bad.csv", "prefix,city\n1390000,上海\n1390000,苏州\n");
  const auto refused = live.Load(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(),
            bad + ":3: prefix 1390000 was given other values on line 2");
  EXPECT_EQ(live.current().Find("13800138000").city, "雄安");

  const std::string second = Write("second.csv", "prefix,city\n1390000,昌吉\n");
  ASSERT_TRUE(live.Load(second).ok());
  EXPECT_EQ(live.current().Find("13800138000").city, "北京");
  EXPECT_EQ(live.current().Find("13900000000").city, "昌吉");
  EXPECT_TRUE(live.current().Find("13900000000").corrected);
  // An answer given before the reload still reads its texts.
  EXPECT_EQ(std::string(before.city), "雄安");

  live.Clear();
  EXPECT_EQ(&live.current(), &Data());
  EXPECT_EQ(live.current().Find("13900000000").city, "乌鲁木齐");
}

TEST_F(LiveDirectoryTest, UnreadableFilesAreNamed) {
  LiveDirectory live;
  const std::string missing = (dir_ / "missing.csv").string();
  const auto refused = live.Load(missing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().code(), platform::Status::Code::kIOError);
  EXPECT_TRUE(refused.status().message().starts_with(missing + ": ")) << refused.status().message();
  const auto folder = live.Load(dir_.string());
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.status().message().starts_with(dir_.string() + ": "));
  EXPECT_EQ(&live.current(), &Data());
}

}  // namespace
}  // namespace lookup
