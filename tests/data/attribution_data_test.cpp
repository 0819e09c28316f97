// The attribution data as the lookups meet it: the three tables read from the committed CSVs
// (prefixes enciphered here with the build's key text) and, when the build made it, from the
// embedded database through our Jet engine. Every lookup takes the first row in storage order
// whose column contains the searched text, so the checks below replay that rule rather than
// trusting equality.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "crypto/Unit_DESCrypt.h"
#ifdef KELMORA_TEST_DATABASE
#include "platform/jet/database.h"
#endif
#ifdef KELMORA_TEST_ADO
#include "platform/ado/ado.h"
#endif

namespace {

struct PhoneRow {
  std::string attr_id;  // decimal text, as the lookup reads it
  std::string mobile;
};
struct AttributionRow {
  std::string attr_id, province, city, corp, card;
};
struct YouBianRow {
  std::string title, diqu, youbian, quhao;
};
struct Tables {
  std::vector<PhoneRow> phone;
  std::vector<AttributionRow> attribution;
  std::vector<YouBianRow> youbian;
};

// Our CSVs hold no quotes or embedded commas; a line that has them fails the load.
std::vector<std::vector<std::string>> ReadCsv(const std::string& path, std::string_view header) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      EXPECT_EQ(line, header) << path;
      first = false;
      continue;
    }
    EXPECT_EQ(line.find('"'), std::string::npos) << path << ": " << line;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, ',')) fields.push_back(field);
    rows.push_back(std::move(fields));
  }
  return rows;
}

// Enciphering half a million prefixes is the slow part: only the tests that read Phone need
// the table, and where the build has made it (kelmora-encode-phone), it is read from there.
Tables LoadFromCsv(bool with_phone) {
  const std::string dir = std::string(KELMORA_SOURCE_DIR) + "/data/";
  Tables t;
#ifdef KELMORA_TEST_PHONE_TABLE
  if (with_phone) {
    for (auto& r : ReadCsv(KELMORA_TEST_PHONE_TABLE, "AttrID,Mobile")) {
      EXPECT_EQ(r.size(), 2u);
      if (r.size() != 2) continue;
      t.phone.push_back({r[0], r[1]});
    }
  }
#else
  if (with_phone) {
    for (auto& r : ReadCsv(dir + "phone.csv", "prefix,AttrID")) {
      EXPECT_EQ(r.size(), 2u);
      if (r.size() != 2) continue;
      t.phone.push_back({r[1], crypto::EncipherToHex(r[0], build_settings::kKeyText)});
    }
  }
#endif
  for (auto& r : ReadCsv(dir + "Attribution.csv", "AttrID,Province,City,Corp,Card")) {
    EXPECT_EQ(r.size(), 5u);
    if (r.size() != 5) continue;
    t.attribution.push_back({r[0], r[1], r[2], r[3], r[4]});
  }
  for (auto& r : ReadCsv(dir + "YouBian.csv", "title,diqu,youbian,quhao")) {
    EXPECT_EQ(r.size(), 4u);
    if (r.size() != 4) continue;
    t.youbian.push_back({r[0], r[1], r[2], r[3]});
  }
  return t;
}

#ifdef KELMORA_TEST_DATABASE
// Rows of TABLE in storage order, the named columns as text.
std::vector<std::vector<std::string>> ScanTable(const jet::Database& db, std::string_view table,
                                                const std::vector<std::string_view>& columns) {
  std::vector<std::vector<std::string>> rows;
  auto t = db.OpenTable(table);
  EXPECT_TRUE(t.ok()) << table;
  if (!t.ok()) return rows;
  std::vector<int> index;
  for (std::string_view c : columns) {
    index.push_back(t->info().FindColumn(c));
    EXPECT_GE(index.back(), 0) << table << "." << c;
    if (index.back() < 0) return rows;
  }
  const platform::Status s = t->Scan([&](const jet::RowView& row, bool* more) {
    std::vector<std::string> values;
    for (int i : index) {
      auto v = row.Get(static_cast<std::size_t>(i));
      if (!v.ok()) return v.status();
      values.push_back(v->ToString());
    }
    rows.push_back(std::move(values));
    *more = true;
    return platform::Status::Ok();
  });
  EXPECT_TRUE(s.ok()) << s.ToString();
  return rows;
}

Tables LoadFromDatabase(bool with_phone) {
  Tables t;
  auto db = jet::Database::OpenPath(KELMORA_TEST_DATABASE);
  EXPECT_TRUE(db.ok()) << KELMORA_TEST_DATABASE;
  if (!db.ok()) return t;
  if (with_phone) {
    for (auto& r : ScanTable(**db, "Phone", {"AttrID", "Mobile"})) {
      t.phone.push_back({r[0], r[1]});
    }
  }
  for (auto& r : ScanTable(**db, "Attribution", {"AttrID", "Province", "City", "Corp", "Card"}))
    t.attribution.push_back({r[0], r[1], r[2], r[3], r[4]});
  for (auto& r : ScanTable(**db, "YouBian", {"title", "diqu", "youbian", "quhao"}))
    t.youbian.push_back({r[0], r[1], r[2], r[3]});
  return t;
}
#endif

// Loaded once per source and need: the tables are large and never change during the run.
const Tables& Load(std::string_view source, bool with_phone) {
#ifdef KELMORA_TEST_DATABASE
  if (source == "Database") {
    if (with_phone) {
      static const Tables db = LoadFromDatabase(true);
      return db;
    }
    static const Tables db_without_phone = LoadFromDatabase(false);
    return db_without_phone;
  }
#endif
  (void)source;
  if (with_phone) {
    static const Tables csv = LoadFromCsv(true);
    return csv;
  }
  static const Tables csv_without_phone = LoadFromCsv(false);
  return csv_without_phone;
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t Utf8Length(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

const std::set<std::string> kProvinces = {
    "北京", "天津", "河北", "山西", "内蒙古", "辽宁", "吉林", "黑龙江", "上海", "江苏", "浙江",
    "安徽", "福建", "江西", "山东", "河南",   "湖北", "湖南", "广东",   "广西", "海南", "重庆",
    "四川", "贵州", "云南", "西藏", "陕西",   "甘肃", "青海", "宁夏",   "新疆"};

// The lookup of one number, replayed over the tables as the window runs it.
struct Lookup {
  std::optional<AttributionRow> attribution;
  std::optional<YouBianRow> codes;
};

Lookup LookUp(const Tables& t, std::string_view number) {
  Lookup result;
  const std::string mobile = crypto::EncipherToHex(number.substr(0, 7), build_settings::kKeyText);
  auto phone = std::find_if(t.phone.begin(), t.phone.end(), [&](const PhoneRow& r) {
    return r.mobile.find(mobile) != std::string::npos;
  });
  if (phone == t.phone.end()) return result;
  auto attr = std::find_if(t.attribution.begin(), t.attribution.end(), [&](const auto& r) {
    return r.attr_id.find(phone->attr_id) != std::string::npos;
  });
  if (attr == t.attribution.end()) return result;
  result.attribution = *attr;
  auto place = std::find_if(t.youbian.begin(), t.youbian.end(), [&](const YouBianRow& r) {
    return r.diqu.find(attr->city) != std::string::npos;
  });
  if (place != t.youbian.end()) result.codes = *place;
  return result;
}

class AttributionDataTest : public testing::TestWithParam<std::string_view> {
 protected:
  const Tables& t() const { return Load(GetParam(), true); }
  const Tables& t_without_phone() const { return Load(GetParam(), false); }
};

TEST_P(AttributionDataTest, EveryPrefixOfTheSourceIsStoredOnce) {
  EXPECT_EQ(t().phone.size(), 517258u);
  std::set<std::string_view> seen;
  for (const PhoneRow& r : t().phone) {
    ASSERT_EQ(r.mobile.size(), 16u) << r.mobile;
    ASSERT_TRUE(std::all_of(r.mobile.begin(), r.mobile.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    })) << r.mobile;
    // A second copy would make the lookup depend on which one the scan meets first.
    ASSERT_TRUE(seen.insert(r.mobile).second) << "stored twice: " << r.mobile;
  }
}

TEST_P(AttributionDataTest, PhoneAndAttributionNameTheSameIds) {
  std::set<std::string> ids;
  for (const AttributionRow& r : t().attribution) ids.insert(r.attr_id);
  std::set<std::string> named;
  for (const PhoneRow& r : t().phone) {
    ASSERT_TRUE(ids.count(r.attr_id)) << "Phone names a missing AttrID " << r.attr_id;
    named.insert(r.attr_id);
  }
  EXPECT_EQ(named, ids) << "an Attribution row that no prefix names";
}

// The AttrID search is a substring test: it finds the right row only because the ids are
// positive, unique and ascending in storage order. Replay it for every id.
TEST_P(AttributionDataTest, IdSearchMeetsItsOwnRowFirst) {
  const auto& rows = t_without_phone().attribution;
  std::int64_t previous = 0;
  for (const AttributionRow& r : rows) {
    ASSERT_TRUE(IsDigits(r.attr_id) && r.attr_id[0] != '0') << r.attr_id;
    const std::int64_t id = std::stoll(r.attr_id);
    ASSERT_GT(id, previous) << "AttrID not ascending at " << r.attr_id;
    previous = id;
  }
  for (const AttributionRow& r : rows) {
    auto first = std::find_if(rows.begin(), rows.end(), [&](const AttributionRow& other) {
      return other.attr_id.find(r.attr_id) != std::string::npos;
    });
    ASSERT_EQ(first->attr_id, r.attr_id);
  }
}

TEST_P(AttributionDataTest, AttributionValuesHaveTheirForms) {
  std::set<std::string> provinces;
  std::map<std::string, std::string> province_of_city;
  const std::map<std::string, std::set<std::string>> cards_of_corp = {{"移动", {"GSM", "GSM/3G"}},
                                                                      {"联通", {"GSM", "GSM/3G"}},
                                                                      {"电信", {"CDMA", "天翼"}},
                                                                      {"广电", {"5G"}}};
  std::set<std::tuple<std::string, std::string, std::string, std::string>> combos;
  for (const AttributionRow& r : t_without_phone().attribution) {
    SCOPED_TRACE(r.attr_id + " " + r.province + " " + r.city);
    EXPECT_TRUE(kProvinces.count(r.province));
    provinces.insert(r.province);
    const std::size_t length = Utf8Length(r.city);
    EXPECT_TRUE(length >= 2 && length <= 7);
    // These would change the meaning of the city's LIKE pattern.
    EXPECT_EQ(r.city.find_first_of("'%_["), std::string::npos);
    auto [it, fresh] = province_of_city.emplace(r.city, r.province);
    EXPECT_EQ(it->second, r.province) << "city under two provinces";
    auto cards = cards_of_corp.find(r.corp);
    ASSERT_NE(cards, cards_of_corp.end()) << r.corp;
    EXPECT_TRUE(cards->second.count(r.card)) << r.corp << " " << r.card;
    EXPECT_TRUE(combos.insert({r.province, r.city, r.corp, r.card}).second) << "repeated";
  }
  EXPECT_EQ(provinces, kProvinces);
}

TEST_P(AttributionDataTest, YouBianCodesHaveTheirForms) {
  for (const YouBianRow& r : t_without_phone().youbian) {
    SCOPED_TRACE(r.title + " " + r.diqu);
    EXPECT_TRUE(kProvinces.count(r.title));
    EXPECT_TRUE(r.youbian.size() == 6 && IsDigits(r.youbian)) << r.youbian;
    EXPECT_TRUE(r.quhao.size() >= 3 && r.quhao.size() <= 5 && r.quhao[0] == '0' &&
                IsDigits(r.quhao))
        << r.quhao;
    // Column widths of the schema, in characters.
    EXPECT_LE(Utf8Length(r.title), 10u);
    EXPECT_LE(Utf8Length(r.diqu), 25u);
  }
}

// The city search takes the first row whose diqu contains the city: it must be the city's own.
TEST_P(AttributionDataTest, EveryCityMeetsItsOwnCodesFirst) {
  std::set<std::pair<std::string, std::string>> cities;
  for (const AttributionRow& r : t_without_phone().attribution) cities.insert({r.province, r.city});
  for (const auto& [province, city] : cities) {
    auto first =
        std::find_if(t_without_phone().youbian.begin(), t_without_phone().youbian.end(),
                     [&](const YouBianRow& r) { return r.diqu.find(city) != std::string::npos; });
    ASSERT_NE(first, t_without_phone().youbian.end()) << city << " has no codes";
    EXPECT_EQ(first->diqu, city);
    EXPECT_EQ(first->title, province) << city;
  }
}

// Numbers whose block is a public fact: for each, libphonenumber's carrier table and the
// ministry's segment allotment name the carrier, and libphonenumber's geocoding, where it has
// the block (not for 1703 and 192), names the same place (重庆 for the 万州 block).
struct KnownNumber {
  std::string_view number, province, city, corp, card, youbian, quhao;
};
constexpr KnownNumber kKnownNumbers[] = {
    {"13800138000", "北京", "北京", "移动", "GSM", "100000", "010"},     // 移动's service line
    {"18801000000", "北京", "北京", "移动", "GSM/3G", "100000", "010"},  // later 移动 segment
    {"13001000000", "北京", "北京", "联通", "GSM", "100000", "010"},
    {"18601000000", "北京", "北京", "联通", "GSM/3G", "100000", "010"},
    {"13301000000", "北京", "北京", "电信", "CDMA", "100000", "010"},
    {"18901000000", "北京", "北京", "电信", "天翼", "100000", "010"},
    {"19201000000", "北京", "北京", "广电", "5G", "100000", "010"},
    {"17000000000", "北京", "北京", "电信", "天翼", "100000", "010"},     // 电信 virtual
    {"17090000000", "北京", "北京", "联通", "GSM/3G", "100000", "010"},   // 联通 virtual
    {"17030000000", "山东", "青岛", "移动", "GSM/3G", "266000", "0532"},  // 移动 virtual
    {"13905310000", "山东", "济南", "移动", "GSM", "250000", "0531"},
    {"13903110000", "河北", "石家庄", "移动", "GSM", "050000", "0311"},  // restored leading 0
    {"13452400000", "重庆", "万州", "移动", "GSM", "404100", "023"},     // a place inside 重庆
};

TEST_P(AttributionDataTest, KnownNumbersResolveToTheirBlockAndOthersToNone) {
  for (const KnownNumber& k : kKnownNumbers) {
    SCOPED_TRACE(std::string(k.number));
    const Lookup found = LookUp(t(), k.number);
    ASSERT_TRUE(found.attribution.has_value());
    EXPECT_EQ(found.attribution->province, k.province);
    EXPECT_EQ(found.attribution->city, k.city);
    EXPECT_EQ(found.attribution->corp, k.corp);
    EXPECT_EQ(found.attribution->card, k.card);
    ASSERT_TRUE(found.codes.has_value());
    EXPECT_EQ(found.codes->youbian, k.youbian);
    EXPECT_EQ(found.codes->quhao, k.quhao);
  }
  EXPECT_FALSE(LookUp(t(), "10000000000").attribution.has_value());  // no such segment
  EXPECT_FALSE(LookUp(t(), "12345678901").attribution.has_value());
}

#ifdef KELMORA_TEST_DATABASE
// The database carries exactly the committed rows, in the committed order.
TEST(AttributionDatabaseTest, HoldsTheCsvRowsInOrder) {
  const Tables& csv = Load("Csv", true);
  const Tables& db = Load("Database", true);
  ASSERT_EQ(db.phone.size(), csv.phone.size());
  for (std::size_t i = 0; i < csv.phone.size(); ++i) {
    ASSERT_EQ(db.phone[i].mobile, csv.phone[i].mobile) << i;
    ASSERT_EQ(db.phone[i].attr_id, csv.phone[i].attr_id) << i;
  }
  ASSERT_EQ(db.attribution.size(), csv.attribution.size());
  for (std::size_t i = 0; i < csv.attribution.size(); ++i) {
    const auto& a = db.attribution[i];
    const auto& b = csv.attribution[i];
    EXPECT_EQ(std::tie(a.attr_id, a.province, a.city, a.corp, a.card),
              std::tie(b.attr_id, b.province, b.city, b.corp, b.card));
  }
  ASSERT_EQ(db.youbian.size(), csv.youbian.size());
  for (std::size_t i = 0; i < csv.youbian.size(); ++i) {
    const auto& a = db.youbian[i];
    const auto& b = csv.youbian[i];
    EXPECT_EQ(std::tie(a.title, a.diqu, a.youbian, a.quhao),
              std::tie(b.title, b.diqu, b.youbian, b.quhao));
  }
}
#ifdef KELMORA_TEST_ADO
// The same numbers through the data-access components, with the window's own query forms.
TEST(AttributionDatabaseTest, KnownNumbersThroughTheLookupQueries) {
  ado::TADOConnection connection;
  connection.set_connection_string(std::string("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
                                   KELMORA_TEST_DATABASE + ";Persist Security Info=False");
  ado::TADOQuery query(&connection);
  const auto run = [&](const std::string& sql) {
    query.Close();
    query.SQL().Clear();
    query.SQL().Add(sql);
    query.Open();
    return !query.Eof();
  };
  for (const KnownNumber& k : kKnownNumbers) {
    SCOPED_TRACE(std::string(k.number));
    const std::string mobile =
        crypto::EncipherToHex(k.number.substr(0, 7), build_settings::kKeyText);
    ASSERT_TRUE(run("Select * from Phone where Mobile like '%" + mobile + "%'"));
    const std::string attr_id = query.FieldByNameAsString("AttrID");
    ASSERT_TRUE(run("Select * from Attribution where AttrID like '%" + attr_id + "%'"));
    EXPECT_EQ(query.FieldByNameAsString("AttrID"), attr_id);
    EXPECT_EQ(query.FieldByNameAsString("Province"), k.province);
    EXPECT_EQ(query.FieldByNameAsString("Card"), k.card);
    const std::string city = query.FieldByNameAsString("City");
    EXPECT_EQ(city, k.city);
    ASSERT_TRUE(run("Select * from YouBian where diqu like '%" + city + "%'"));
    EXPECT_EQ(query.FieldByNameAsString("youbian"), k.youbian);
    EXPECT_EQ(query.FieldByNameAsString("quhao"), k.quhao);
  }
  EXPECT_FALSE(run("Select * from Phone where Mobile like '%" +
                   crypto::EncipherToHex("1000000", build_settings::kKeyText) + "%'"));
}
#endif

INSTANTIATE_TEST_SUITE_P(Sources, AttributionDataTest, testing::Values("Csv", "Database"));
#else
INSTANTIATE_TEST_SUITE_P(Sources, AttributionDataTest, testing::Values("Csv"));
#endif

}  // namespace
