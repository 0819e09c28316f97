// The writer's rows, table definitions, usage maps, index trees and catalogue, checked page by
// page with a small reader of the test's own (page_reader.h).
#include "platform/jet/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/jet_writer/page_reader.h"

namespace jet::writer {
namespace {

using testing::Bytes;
using testing::PageReader;

ColumnDef Long(const char* name, bool autonumber = false) {
  ColumnDef c;
  c.name = name;
  c.type = kTypeLong;
  c.autonumber = autonumber;
  return c;
}

ColumnDef Text(const char* name, uint16_t chars, bool compressed) {
  ColumnDef c;
  c.name = name;
  c.type = kTypeText;
  c.length = static_cast<uint16_t>(2 * chars);
  c.compressed = compressed;
  return c;
}

TableDef PhoneDef() {
  TableDef t;
  t.name = "Phone";
  t.columns = {Long("AppID", true), Long("AttrID"), Text("Mobile", 255, false)};
  t.indexes = {{"AttrID", {"AttrID"}}, {"id", {"AppID"}}};
  return t;
}

TableDef YouBianDef() {
  TableDef t;
  t.name = "YouBian";
  t.columns = {Long("id", true), Text("title", 10, false), Text("diqu", 25, false),
               Text("youbian", 10, false), Text("quhao", 5, false)};
  t.indexes = {{"id", {"id"}}};
  return t;
}

Bytes Ucs2(std::u16string_view s) { return EncodeText(s, false); }

TEST(RowLayoutTest, PhoneRowMatchesAccessBytes) {
  const std::vector<Value> row = {int64_t{1}, int64_t{1}, std::u16string(u"3F2A9C01B7D4E580")};
  auto got = EncodeRow(PhoneDef(), row);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  Bytes want = {0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  const Bytes text = Ucs2(u"3F2A9C01B7D4E580");
  want.insert(want.end(), text.begin(), text.end());
  want.insert(want.end(), {0x2A, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x07});
  EXPECT_EQ(*got, want);
}

TEST(RowLayoutTest, NullAndEmptyTextDifferOnlyInTheMask) {
  const std::u16string empty;
  auto null_row = EncodeRow(
      YouBianDef(), std::vector<Value>{int64_t{4}, std::u16string(u"上海"), std::u16string(u"上海"),
                                       std::monostate{}, std::u16string(u"021")});
  auto empty_row = EncodeRow(
      YouBianDef(), std::vector<Value>{int64_t{4}, std::u16string(u"上海"), std::u16string(u"上海"),
                                       empty, std::u16string(u"021")});
  ASSERT_TRUE(null_row.ok() && empty_row.ok());
  ASSERT_EQ(null_row->size(), empty_row->size());
  // Offsets: youbian (var 2) starts where quhao (var 3) starts: a zero-length slot either way.
  EXPECT_TRUE(std::equal(null_row->begin(), null_row->end() - 1, empty_row->begin()));
  EXPECT_EQ(null_row->back(), 0x17);   // columns 0, 1, 2, 4
  EXPECT_EQ(empty_row->back(), 0x1F);  // column 3 too
}

TEST(RowLayoutTest, TableWithoutVariableColumnsHasNoOffsetTable) {
  TableDef t;
  t.name = "Numbers";
  t.columns = {Long("A"), Long("B")};
  auto row = EncodeRow(t, std::vector<Value>{int64_t{-1}, std::monostate{}});
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(*row, (Bytes{0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

struct BadRowCase {
  const char* name;
  std::vector<Value> values;
  const char* message_part;
};

TEST(RowLayoutTest, RefusesValuesThatDoNotFit) {
  const BadRowCase cases[] = {
      {"long too large", {int64_t{1}, int64_t{2147483648LL}, std::u16string(u"x")}, "AttrID"},
      {"long too small", {int64_t{1}, int64_t{-2147483649LL}, std::u16string(u"x")}, "AttrID"},
      {"text in a number", {int64_t{1}, std::u16string(u"1"), std::u16string(u"x")}, "AttrID"},
      {"number in a text", {int64_t{1}, int64_t{1}, int64_t{7}}, "Mobile"},
      {"text too long", {int64_t{1}, int64_t{1}, std::u16string(256, u'x')}, "Mobile"},
      {"text that would read as compressed",
       {int64_t{1}, int64_t{1}, std::u16string(u"\uFEFF1")},
       "U+FEFF"},
      {"too few values", {int64_t{1}, int64_t{1}}, "2 values for 3 columns"},
  };
  for (const BadRowCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = EncodeRow(PhoneDef(), c.values);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().code(), Status::Code::kInvalidArgument);
    EXPECT_NE(got.status().message().find(c.message_part), std::string::npos)
        << got.status().message();
  }
  // 255 characters is the limit, not past it.
  EXPECT_TRUE(
      EncodeRow(PhoneDef(), std::vector<Value>{int64_t{1}, int64_t{1}, std::u16string(255, u'x')})
          .ok());
}

TEST(DefinitionTest, RefusesUnusableTables) {
  struct Case {
    const char* name;
    TableDef def;
  };
  TableDef dup = PhoneDef();
  dup.columns.push_back(Long("attrid"));
  TableDef unknown_index = PhoneDef();
  unknown_index.indexes.push_back({"x", {"Nope"}});
  TableDef text_index = PhoneDef();
  text_index.indexes.push_back({"m", {"Mobile"}});  // Chinese-PRC text keys are not written
  TableDef chinese_name = PhoneDef();
  chinese_name.name = "电话";
  TableDef system_name = PhoneDef();
  system_name.name = "msysobjects";
  TableDef no_columns;
  no_columns.name = "Empty";
  TableDef bad_text = PhoneDef();
  bad_text.columns[2].length = 0;
  TableDef bracket = PhoneDef();
  bracket.columns[2].name = "Mo[bile]";
  TableDef long_index_name = PhoneDef();
  long_index_name.indexes[0].name = std::string(65, 'i');
  TableDef two_autonumbers = PhoneDef();
  two_autonumbers.columns[1].autonumber = true;
  const Case cases[] = {{"duplicate column", dup},
                        {"unknown index column", unknown_index},
                        {"text index", text_index},
                        {"non-ASCII name", chinese_name},
                        {"system table name", system_name},
                        {"no columns", no_columns},
                        {"zero-length text", bad_text},
                        {"bracket in a name", bracket},
                        {"index name too long", long_index_name},
                        {"two autonumbers", two_autonumbers}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseWriter writer;
    auto t = writer.AddTable(c.def);
    EXPECT_FALSE(t.ok());
    EXPECT_EQ(t.status().code(), Status::Code::kInvalidArgument);
  }
  DatabaseWriter writer;
  ASSERT_TRUE(writer.AddTable(PhoneDef()).ok());
  EXPECT_FALSE(writer.AddTable(PhoneDef()).ok()) << "same table twice";
}

// A Phone-shaped table of `rows` rows: AttrID pseudo-random with many repeats.
std::vector<uint8_t> BuildPhone(std::size_t rows, bool prefix, std::vector<int32_t>* attr_ids) {
  DatabaseWriter writer(WriterOptions{.prefix_compress_index_pages = prefix});
  auto table = writer.AddTable(PhoneDef());
  EXPECT_TRUE(table.ok());
  std::mt19937 rng(42);
  std::vector<Value> row(3);
  for (std::size_t i = 0; i < rows; ++i) {
    const int32_t attr = static_cast<int32_t>(rng() % 3000) - 5;  // a few negatives
    attr_ids->push_back(attr);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08X%08X", static_cast<unsigned>(rng()),
                  static_cast<unsigned>(i));
    row[0] = std::monostate{};
    row[1] = int64_t{attr};
    row[2] = std::u16string(hex, hex + 16);
    EXPECT_TRUE((*table)->AddRow(row).ok());
  }
  auto bytes = writer.Finish();
  EXPECT_TRUE(bytes.ok());
  return std::move(*bytes);
}

struct LargeCase {
  bool prefix;
  std::size_t rows;
  int levels;  // of the index trees, leaves included
};

void PrintTo(const LargeCase& c, std::ostream* os) {
  *os << (c.prefix ? "prefixed, " : "plain, ") << c.rows << " rows";
}

class LargeTableTest : public ::testing::TestWithParam<LargeCase> {};

int TreeLevels(const PageReader& r, uint32_t root) {
  int levels = 1;
  for (uint32_t pg = root; r.page(pg)[0] == kPageIndexNode; ++levels) {
    pg = GetU32(r.page(pg) + kIndexTailPageOffset);
  }
  return levels;
}

TEST_P(LargeTableTest, PagesMapsAndIndexTreesAgree) {
  // Over 512 data pages, so the owned-pages map is a reference map; uncompressed 120,000
  // entries need nodes above nodes.
  const std::size_t kRows = GetParam().rows;
  std::vector<int32_t> attr_ids;
  const std::vector<uint8_t> file = BuildPhone(kRows, GetParam().prefix, &attr_ids);
  ASSERT_EQ(file.size() % kPageSize, 0u);
  PageReader r(file);
  const auto catalogue = testing::Catalogue(r);
  ASSERT_TRUE(catalogue.count(u"Phone"));
  const testing::TdefInfo t = testing::ParseTdef(r, catalogue.at(u"Phone"));
  EXPECT_EQ(t.rows, kRows);
  EXPECT_EQ(t.autonumber, kRows);
  EXPECT_EQ(t.table_type, kTableTypeUser);

  // Owned pages: exactly the data pages, ascending, rows in insertion order.
  const std::vector<uint32_t> data_pages = r.MapPages(t.owned_map);
  std::map<uint32_t, std::vector<std::span<const uint8_t>>> rows_of;  // data page -> rows
  std::size_t n = 0;
  for (uint32_t pg : data_pages) {
    const uint8_t* p = r.page(pg);
    ASSERT_EQ(p[0], kPageData);
    EXPECT_EQ(GetU32(p + kDataOwnerOffset), catalogue.at(u"Phone"));
    const auto rows = r.Rows(pg);
    rows_of[pg] = rows;
    std::size_t used = 0;
    for (std::size_t slot = 0; slot < rows.size(); ++slot, ++n) {
      used += rows[slot].size();
      ASSERT_LT(n, kRows);
      EXPECT_EQ(GetU32(rows[slot].data() + 2), n + 1) << "AppID of row " << n;
      EXPECT_EQ(static_cast<int32_t>(GetU32(rows[slot].data() + 6)), attr_ids[n]);
    }
    EXPECT_EQ(GetU16(p + kDataFreeSpaceOffset), kPageSize - 14 - 2 * rows.size() - used);
  }
  EXPECT_EQ(n, kRows);
  EXPECT_EQ(r.MapPages(t.free_map), std::vector<uint32_t>{data_pages.back()});

  // Both indexes: every row once, sorted by (key, page, row), reachable from the root through
  // node entries and tails, and along the leaf chain; the index map lists exactly the tree.
  ASSERT_EQ(t.indexes.size(), 2u);
  for (std::size_t ix = 0; ix < 2; ++ix) {
    SCOPED_TRACE(ix);
    std::set<uint32_t> tree_pages;
    const std::vector<Bytes> entries = r.TreeEntries(t.indexes[ix].root, tree_pages);
    EXPECT_EQ(entries.size(), kRows);
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
    EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end()), entries.end());
    EXPECT_EQ(r.LeafChain(t.indexes[ix].root), entries);
    const auto map = r.MapPages(t.indexes[ix].map);
    EXPECT_EQ(std::set<uint32_t>(map.begin(), map.end()), tree_pages);
    EXPECT_EQ(TreeLevels(r, t.indexes[ix].root), GetParam().levels);
    std::set<Bytes> keys;
    for (const Bytes& e : entries) {
      const uint32_t pg =
          (uint32_t{e[e.size() - 4]} << 16) | (uint32_t{e[e.size() - 3]} << 8) | e[e.size() - 2];
      ASSERT_TRUE(rows_of.count(pg));
      const auto row = rows_of[pg].at(e.back());
      Bytes key;
      AppendLongKey(static_cast<int32_t>(GetU32(row.data() + 2 + (ix == 0 ? 4 : 0))), key);
      EXPECT_TRUE(std::equal(key.begin(), key.end(), e.begin()));
      keys.insert(key);
    }
    EXPECT_EQ(t.indexes[ix].distinct, keys.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeTableTest,
                         ::testing::Values(LargeCase{true, 60000, 2}, LargeCase{false, 120000, 3}),
                         [](const ::testing::TestParamInfo<LargeCase>& param_info) {
                           return std::string(param_info.param.prefix ? "Prefixed" : "Plain") +
                                  std::to_string(param_info.param.rows);
                         });

TEST(WriterTest, SameInputSameBytes) {
  std::vector<int32_t> a, b;
  EXPECT_EQ(BuildPhone(3000, true, &a), BuildPhone(3000, true, &b));
}

TEST(WriterTest, EmptyTableHasAnEmptyLeafAndNoDataPage) {
  DatabaseWriter writer;
  ASSERT_TRUE(writer.AddTable(YouBianDef()).ok());
  auto file = writer.Finish();
  ASSERT_TRUE(file.ok());
  PageReader r(*file);
  const auto t = testing::ParseTdef(r, testing::Catalogue(r).at(u"YouBian"));
  EXPECT_EQ(t.rows, 0u);
  EXPECT_EQ(t.autonumber, 0u);
  EXPECT_TRUE(r.MapPages(t.owned_map).empty());
  ASSERT_EQ(t.indexes.size(), 1u);
  const uint8_t* root = r.page(t.indexes[0].root);
  EXPECT_EQ(root[0], kPageIndexLeaf);
  EXPECT_EQ(GetU16(root + kIndexFreeSpaceOffset), kIndexEntrySpace);
}

TEST(WriterTest, AutonumberKeepsGivenValuesAndCountsOnFromTheLargest) {
  DatabaseWriter writer;
  auto t = writer.AddTable(PhoneDef());
  ASSERT_TRUE(t.ok());
  const int64_t given[] = {2066, 0, 2070, 0};  // 0 stands for "left empty"
  for (int64_t id : given) {
    std::vector<Value> row = {id ? Value(id) : Value(), int64_t{1}, std::u16string(u"A")};
    ASSERT_TRUE((*t)->AddRow(row).ok());
  }
  EXPECT_FALSE((*t)->AddRow(std::vector<Value>{int64_t{0}, int64_t{1}, std::u16string(u"A")}).ok());
  auto file = writer.Finish();
  ASSERT_TRUE(file.ok());
  PageReader r(*file);
  const auto info = testing::ParseTdef(r, testing::Catalogue(r).at(u"Phone"));
  EXPECT_EQ(info.autonumber, 2071u);
  std::vector<uint32_t> ids;
  for (auto row : r.Rows(r.MapPages(info.owned_map).at(0))) ids.push_back(GetU32(row.data() + 2));
  EXPECT_EQ(ids, (std::vector<uint32_t>{2066, 2067, 2070, 2071}));
}

TEST(WriterTest, HeaderAndCatalogue) {
  DatabaseWriter writer;
  ASSERT_TRUE(writer.AddTable(PhoneDef()).ok());
  ASSERT_TRUE(writer.AddTable(YouBianDef()).ok());
  auto file = writer.Finish();
  ASSERT_TRUE(file.ok());
  std::vector<uint8_t> page0(file->begin(), file->begin() + kPageSize);
  EXPECT_EQ(Bytes(page0.begin(), page0.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(std::string(page0.begin() + 4, page0.begin() + 19), "Standard Jet DB");
  EXPECT_EQ(GetU32(page0.data() + kHeaderVersionOffset), kVersionJet4);
  ApplyHeaderMask(page0);
  EXPECT_EQ(GetU16(page0.data() + kHeaderSortOrderOffset), kSortChinesePrc);
  EXPECT_EQ(GetU16(page0.data() + kHeaderCodePageOffset), kCodePageChinese);
  EXPECT_EQ(GetU32(page0.data() + kHeaderEncryptionKeyOffset), 0u);
  const std::vector<uint8_t> mask = PasswordArea(kDefaultCreationDate);
  EXPECT_TRUE(std::equal(mask.begin(), mask.end(), page0.begin() + kHeaderPasswordOffset));

  PageReader r(*file);
  const auto catalogue = testing::Catalogue(r);
  for (const char16_t* name : {u"MSysObjects", u"MSysACEs", u"MSysQueries", u"MSysRelationships",
                               u"MSysAccessObjects", u"MSysAccessXML", u"Phone", u"YouBian"}) {
    ASSERT_TRUE(catalogue.count(name));
    EXPECT_EQ(r.page(catalogue.at(name))[0], kPageTableDef);
  }
  EXPECT_EQ(catalogue.at(u"MSysObjects"), 2u);
  // Both catalogue indexes list every catalogue row.
  const auto objects = testing::ParseTdef(r, 2);
  EXPECT_EQ(objects.table_type, kTableTypeSystem);
  ASSERT_EQ(objects.indexes.size(), 2u);
  for (const auto& ix : objects.indexes) {
    std::set<uint32_t> pages;
    const auto entries = r.TreeEntries(ix.root, pages);
    EXPECT_EQ(entries.size(), objects.rows);
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
  }
  for (const char16_t* name : {u"MSysQueries", u"MSysRelationships"}) {
    EXPECT_EQ(testing::ParseTdef(r, catalogue.at(name)).rows, 0u);
  }
  // Page 1: the free-page map; pages of the file are in use, the rest of its reach is free.
  const auto free_pages = r.MapPages(MakeRowPointer(1, 0));
  ASSERT_FALSE(free_pages.empty());
  EXPECT_EQ(free_pages.front(), r.page_count());
}

TEST(WriterTest, FinishTwiceIsRefused) {
  DatabaseWriter writer;
  ASSERT_TRUE(writer.Finish().ok());
  EXPECT_FALSE(writer.Finish().ok());
  EXPECT_FALSE(writer.AddTable(PhoneDef()).ok());
}

}  // namespace
}  // namespace jet::writer
