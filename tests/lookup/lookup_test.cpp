// The number lookup as the window runs it: typed text in, memo lines, message boxes and the SQL
// each query is left on out. A small database holds the telling rows (ids that contain each
// other, a prefix stored twice, cities whose namesakes come first, a city without codes, empty
// and NULL fields); the database the program embeds answers known numbers.
#include <gtest/gtest.h>

#include <QStringList>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/module_resources.h"
#include "resources/module_resource_table.h"
#include "tests/ui/ui_test_support.h"
#include "ui/form/text.h"
#include "ui/qt/qt_form1.h"

namespace {

using kelmora_test::ScratchRuntime;
using kelmora_test::Utf8;
using Lines = std::vector<std::string>;

const std::string kWrongNumber = "请输入正确的手机号码！";
const std::string kNotFound = "对不起没有找到相关信息！请重新输入关键词";
const std::string kRule(49, '-');

std::vector<std::byte> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

Lines MemoLines(ui::QtForm1& form) {
  Lines lines;
  const QString text = form.Memo_Info->toPlainText();
  if (text.isEmpty()) return lines;
  for (const QString& line : text.split('\n')) lines.push_back(Utf8(line));
  return lines;
}

std::string SqlOf(const ado::TADOQuery& query) {
  const auto& lines = query.SQL().lines();
  return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
}

std::string Describe(const platform::ScopedDesktopRecorder& seen) {
  std::string out;
  for (const auto& e : seen.events()) out += "[" + e.text + "] ";
  return out;
}

Lines Block(const std::string& number, const std::string& card, const std::string& province,
            const std::string& city, const std::string& postal, const std::string& area) {
  return {"所查号码:" + number,
          "卡 类 型:" + card,
          "归属省份:" + province,
          "归属城市:" + city,
          "城市邮编:" + postal,
          "城市区号:" + area,
          kRule};
}

// A window whose embedded database is one of the small files built for these tests.
class FixtureLookupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kelmora_test::EnsureApplication(); }

  explicit FixtureLookupTest(const char* file = "lookup_fixture.mdb")
      : bytes_(ReadBytes(std::string(LOOKUP_FIXTURE_DIR) + "/" + file)),
        table_{{"MDB", "_", 2052, bytes_}},
        resources_(table_) {
    form_.emplace();
  }
  ~FixtureLookupTest() override { form_->close(); }

  // Types `text` into the box as a paste would (no key filter) and clicks the query button.
  void Search(const std::string& text) {
    form_->searchkeyword->setText(QString::fromStdString(text));
    form_->Button_Search->click();
  }

  std::vector<std::byte> bytes_;
  platform::ModuleResource table_[1];
  platform::ScopedModuleResources resources_;
  ScratchRuntime runtime_;
  platform::ScopedDesktopRecorder seen_;
  std::optional<ui::QtForm1> form_;
};

struct LookupCase {
  const char* typed;
  Lines memo;          // the whole memo afterwards
  Lines messages;      // message boxes, in order
  const char* query1;  // the SQL ADOQuery1 is left on
  const char* query2;  // the SQL ADOQuery2 is left on
};

const LookupCase kLookupCases[] = {
    // Id 1 is contained in 11, 101, 281, 1001, 1101 and 2811: the row of 1 comes first. The
    // prefix is stored twice, both rows with id 1.
    {"13800001234",
     Block("13800001234", "GSM", "北京", "北京", "100000", "010"),
     {},
     "Select * from Attribution where AttrID like '%1%'  ",
     "Select * from YouBian where diqu like '%北京%'  "},
    {"13800011234",
     Block("13800011234", "GSM/3G", "广东", "深圳", "518000", "0755"),
     {},
     "Select * from Attribution where AttrID like '%11%'  ",
     "Select * from YouBian where diqu like '%深圳%'  "},
    // 宝鸡县 is stored before 宝鸡 and contains it: its codes are the ones met first.
    {"13300001234",
     Block("13300001234", "CDMA", "陕西", "宝鸡", "721300", "0917"),
     {},
     "Select * from Attribution where AttrID like '%101%'  ",
     "Select * from YouBian where diqu like '%宝鸡%'  "},
    // 甘南 under another province is stored before 甘南州 of the city's own province.
    {"13900001234",
     Block("13900001234", "GSM/3G", "甘肃", "甘南", "162100", "0452"),
     {},
     "Select * from Attribution where AttrID like '%281%'  ",
     "Select * from YouBian where diqu like '%甘南%'  "},
    // A city without a row: the fifth entry is the not-found text, and no message box.
    {"13000001234",
     {"所查号码:13000001234", "卡 类 型:GSM", "归属省份:山东", "归属城市:菏泽", kNotFound, kRule},
     {},
     "Select * from Attribution where AttrID like '%1001%'  ",
     "Select * from YouBian"},
    // An empty postal code and a NULL card type leave their labels alone.
    {"15300001234",
     Block("15300001234", "天翼", "西藏", "山南", "", "0893"),
     {},
     "Select * from Attribution where AttrID like '%1101%'  ",
     "Select * from YouBian where diqu like '%山南%'  "},
    {"15000001234",
     Block("15000001234", "", "上海", "上海", "200000", "021"),
     {},
     "Select * from Attribution where AttrID like '%2811%'  ",
     "Select * from YouBian where diqu like '%上海%'  "},
    // A prefix whose id names no attribution row: the message, no lines, the whole table.
    {"18900001234", {}, {kNotFound}, "Select * from Attribution", "Select * from data"},
    // A prefix that is not stored.
    {"12345678901", {}, {kNotFound}, "Select * from Phone", "Select * from data"},
    // Wrong lengths: the message and nothing else, not even a query.
    {"", {}, {kWrongNumber}, "Select * from data", "Select * from data"},
    {"请输入手机号码(支持电信、移动、联通)",
     {},
     {kWrongNumber},
     "Select * from data",
     "Select * from data"},
    {"1380000123", {}, {kWrongNumber}, "Select * from data", "Select * from data"},
    {"138000012345", {}, {kWrongNumber}, "Select * from data", "Select * from data"},
    // Pasted eleven characters that are not all digits are no number either, whatever their
    // first seven are.
    {"1380000abcd", {}, {kWrongNumber}, "Select * from data", "Select * from data"},
    {"abcdefghijk", {}, {kWrongNumber}, "Select * from data", "Select * from data"},
    {"１３８００００１２３４", {}, {kWrongNumber}, "Select * from data", "Select * from data"},
    {"138 0000 12", {}, {kWrongNumber}, "Select * from data", "Select * from data"},
    {"1380000'%_[", {}, {kWrongNumber}, "Select * from data", "Select * from data"},
};

TEST_F(FixtureLookupTest, TypedTextGivesItsBlockMessagesAndRestStates) {
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.typed);
    // Each case starts from a fresh window whose queries were never used.
    seen_.clear();
    form_->close();
    form_.emplace();
    Search(c.typed);
    EXPECT_EQ(MemoLines(*form_), c.memo);
    EXPECT_EQ(seen_.messages(), c.messages);
    EXPECT_TRUE(seen_.error_reports().empty());
    EXPECT_EQ(SqlOf(*form_->form().ADOQuery1), c.query1);
    EXPECT_EQ(SqlOf(*form_->form().ADOQuery2), c.query2);
  }
}

TEST_F(FixtureLookupTest, OnlyTheFirstSevenDigitsDecide) {
  Search("13800001234");
  Search("13800009999");
  Lines expected = Block("13800001234", "GSM", "北京", "北京", "100000", "010");
  const Lines second = Block("13800009999", "GSM", "北京", "北京", "100000", "010");
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(MemoLines(*form_), expected);  // two blocks of seven lines
  EXPECT_TRUE(seen_.messages().empty());
}

TEST_F(FixtureLookupTest, AMissAddsNoLinesAndShowsTheMessageOnce) {
  Search("13800001234");
  const Lines before = MemoLines(*form_);
  Search("12345678901");
  EXPECT_EQ(MemoLines(*form_), before);
  EXPECT_EQ(seen_.messages(), Lines{kNotFound});
  EXPECT_TRUE(form_->form().ADOQuery1->active());
  EXPECT_FALSE(form_->form().ADOQuery1->Eof());  // open over the whole Phone table
}

TEST_F(FixtureLookupTest, EntryFiveIsOneEntryOfTwoLines) {
  EXPECT_EQ(ui::ToUtf8(form_->form().QueryCityCodes(u"北京")), "城市邮编:100000\r\n城市区号:010");
  EXPECT_EQ(ui::ToUtf8(form_->form().QueryCityCodes(u"菏泽")), kNotFound);
  EXPECT_EQ(SqlOf(*form_->form().ADOQuery2), "Select * from YouBian");
  // An empty city text matches every place: the first stored row answers.
  EXPECT_EQ(ui::ToUtf8(form_->form().QueryCityCodes(u"")), "城市邮编:100000\r\n城市区号:010");
}

TEST_F(FixtureLookupTest, LinesAreAppendedBelowWhatTheUserTyped) {
  form_->Memo_Info->setPlainText(QString::fromUtf8("我的备注"));
  Search("13800011234");
  const Lines lines = MemoLines(*form_);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "我的备注");
  EXPECT_EQ(lines[1], "所查号码:13800011234");
}

TEST_F(FixtureLookupTest, ADatabaseErrorReachesTheErrorReportWithItsOwnText) {
  // The connection points at a file that is not there, as after a failed start.
  form_->form().ADOConnection1->Close();
  form_->form().ADOConnection1->set_connection_string(
      "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + runtime_.root() +
      "/missing/_.dll;Persist Security Info=False");
  Search("13800001234");
  EXPECT_TRUE(MemoLines(*form_).empty());
  EXPECT_TRUE(seen_.messages().empty());
  ASSERT_EQ(seen_.error_reports().size(), 1u);
  EXPECT_NE(seen_.error_reports()[0].find("missing/_.dll"), std::string::npos)
      << seen_.error_reports()[0];
}

class NoYouBianLookupTest : public FixtureLookupTest {
 protected:
  NoYouBianLookupTest() : FixtureLookupTest("lookup_no_youbian.mdb") {}
};

TEST_F(NoYouBianLookupTest, EntriesBeforeTheFailureStayWithoutARule) {
  Search("13800011234");
  EXPECT_EQ(MemoLines(*form_),
            (Lines{"所查号码:13800011234", "卡 类 型:GSM/3G", "归属省份:广东", "归属城市:深圳"}));
  ASSERT_EQ(seen_.error_reports().size(), 1u);
  EXPECT_NE(seen_.error_reports()[0].find("YouBian"), std::string::npos);
}

// The database the program embeds, with numbers whose attribution is public knowledge.
class RealDatabaseLookupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kelmora_test::EnsureApplication(); }
  RealDatabaseLookupTest() { EXPECT_TRUE(seen_.events().empty()) << Describe(seen_); }
  ~RealDatabaseLookupTest() override { form_.close(); }

  platform::ScopedModuleResources resources_{kelmora_resources::ModuleResourceTable()};
  ScratchRuntime runtime_;
  platform::ScopedDesktopRecorder seen_;
  ui::QtForm1 form_;
};

TEST_F(RealDatabaseLookupTest, KnownNumbersGiveTheirBlocks) {
  struct Known {
    const char* number;
    Lines block;
  };
  const Known known[] = {
      // 移动, a segment opened before 3G
      {"13800138000", Block("13800138000", "GSM", "北京", "北京", "100000", "010")},
      {"15000001234", Block("15000001234", "GSM", "上海", "上海", "200000", "021")},
      // 联通, a later segment
      {"18612345678", Block("18612345678", "GSM/3G", "北京", "北京", "100000", "010")},
      // 电信 133 and a later segment
      {"13301234567", Block("13301234567", "CDMA", "北京", "北京", "100000", "010")},
      {"18912345678", Block("18912345678", "天翼", "江苏", "常州", "213000", "0519")},
      // 广电 192
      {"19212345678", Block("19212345678", "5G", "重庆", "重庆", "400000", "023")},
      // virtual operators ride on the network of their carrier: 1700 电信, 1705 移动
      {"17001234567", Block("17001234567", "天翼", "北京", "北京", "100000", "010")},
      {"17051234567", Block("17051234567", "GSM/3G", "重庆", "重庆", "400000", "023")},
  };
  for (const Known& k : known) {
    SCOPED_TRACE(k.number);
    form_.Memo_Info->clear();
    seen_.clear();
    form_.searchkeyword->setText(QString::fromLatin1(k.number));
    form_.Button_Search->click();
    EXPECT_EQ(MemoLines(form_), k.block);
    EXPECT_TRUE(seen_.events().empty()) << Describe(seen_);
  }
}

}  // namespace
