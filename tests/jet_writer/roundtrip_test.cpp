// Files the writer makes, read back by the engine: every row, in storage order, as written.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/jet/database.h"
#include "platform/jet/file.h"
#include "platform/jet/writer.h"

namespace jet {
namespace {

namespace w = jet::writer;

// A cell as the test expects to read it: NULL, a number, or UTF-8 text.
struct Cell {
  enum Kind { kNull, kNumber, kText } kind = kNull;
  int64_t number = 0;
  std::string text;
};

Cell Null() { return Cell{}; }
Cell Num(int64_t n) { return Cell{Cell::kNumber, n, {}}; }
Cell Str(std::string s) { return Cell{Cell::kText, 0, std::move(s)}; }

w::Value ToValue(const Cell& c) {
  switch (c.kind) {
    case Cell::kNumber:
      return c.number;
    case Cell::kText:
      return *Utf8ToUtf16(c.text);
    default:
      return std::monostate{};
  }
}

w::ColumnDef Col(const char* name, uint8_t type, uint16_t chars = 0, bool compressed = false,
                 bool autonumber = false) {
  w::ColumnDef c;
  c.name = name;
  c.type = type;
  c.length = static_cast<uint16_t>(2 * chars);
  c.compressed = compressed;
  c.autonumber = autonumber;
  return c;
}

struct TableData {
  w::TableDef def;
  std::vector<std::vector<Cell>> rows;  // as written; autonumber cells filled in by the test
};

std::vector<uint8_t> Write(std::vector<TableData>& tables) {
  w::DatabaseWriter writer;
  for (TableData& t : tables) {
    auto b = writer.AddTable(t.def);
    EXPECT_TRUE(b.ok()) << b.status().ToString();
    int64_t counter = 0;
    for (std::vector<Cell>& row : t.rows) {
      std::vector<w::Value> values;
      for (std::size_t i = 0; i < row.size(); ++i) {
        values.push_back(ToValue(row[i]));
        if (t.def.columns[i].autonumber && row[i].kind == Cell::kNull) row[i] = Num(++counter);
      }
      const Status s = (*b)->AddRow(values);
      EXPECT_TRUE(s.ok()) << s.ToString();
    }
  }
  auto bytes = writer.Finish();
  EXPECT_TRUE(bytes.ok());
  return std::move(*bytes);
}

void ExpectReadsBack(const std::vector<uint8_t>& file, const std::vector<TableData>& tables) {
  auto db = Database::Open(MemoryFile::Copy(file));
  ASSERT_TRUE(db.ok()) << db.status().ToString();
  for (const TableData& t : tables) {
    SCOPED_TRACE(t.def.name);
    auto table = (*db)->OpenTable(t.def.name);
    ASSERT_TRUE(table.ok()) << table.status().ToString();
    ASSERT_EQ(table->info().columns.size(), t.def.columns.size());
    EXPECT_EQ(table->info().row_count, t.rows.size());
    for (std::size_t i = 0; i < t.def.columns.size(); ++i) {
      EXPECT_EQ(table->info().columns[i].name, t.def.columns[i].name);
      EXPECT_EQ(table->info().columns[i].compressed, t.def.columns[i].compressed);
    }
    std::size_t n = 0;
    const Status s = table->Scan([&](const RowView& row, bool*) -> Status {
      if (n >= t.rows.size()) return Status::Corruption("more rows than written");
      for (std::size_t c = 0; c < t.rows[n].size(); ++c) {
        auto v = row.Get(c);
        if (!v.ok()) return v.status();
        const Cell& want = t.rows[n][c];
        const std::string where = "row " + std::to_string(n) + " column " + std::to_string(c);
        switch (want.kind) {
          case Cell::kNull:
            EXPECT_TRUE(v->is_null()) << where;
            break;
          case Cell::kNumber:
            EXPECT_EQ(v->kind, jet::Cell::Kind::kInteger) << where;
            EXPECT_EQ(v->integer, want.number) << where;
            break;
          case Cell::kText:
            EXPECT_EQ(v->kind, jet::Cell::Kind::kText) << where;
            EXPECT_EQ(v->text, want.text) << where;
            break;
        }
      }
      ++n;
      return Status::Ok();
    });
    EXPECT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(n, t.rows.size());
  }
}

TEST(RoundTripTest, ChineseTextCompressionNullsAndEmptyTexts) {
  TableData t;
  t.def.name = "Mixed";
  t.def.columns = {Col("id", kTypeLong, 0, false, true), Col("n", kTypeLong),
                   Col("zh", kTypeText, 50, true), Col("raw", kTypeText, 255, false)};
  t.def.indexes = {{"n", {"n"}}};
  t.rows = {
      {Null(), Num(1), Str("北京"), Str("3F2A9C01B7D4E580")},
      {Null(), Num(-5), Str("GSM"), Str("")},
      {Null(), Null(), Str("全球通,GSM"), Null()},
      {Null(), Num(INT32_MIN), Str(""), Str("酒泉／嘉峪关")},
      {Null(), Num(INT32_MAX), Null(), Str(std::string(255, 'x'))},
      {Null(), Num(0), Str("ab"), Str("ÄÖÜ \t\"quotes\"")},
      {Null(), Num(281), Str("襄阳(原襄樊)"), Str("\xF0\x9F\x98\x80")},  // outside the BMP
  };
  std::vector<TableData> tables = {t};
  ExpectReadsBack(Write(tables), tables);
}

TEST(RoundTripTest, LongTableAcrossManyPagesInInsertionOrder) {
  TableData t;
  t.def.name = "Phone";
  t.def.columns = {Col("AppID", kTypeLong, 0, false, true), Col("AttrID", kTypeLong),
                   Col("Mobile", kTypeText, 255, false)};
  t.def.indexes = {{"AttrID", {"AttrID"}}, {"id", {"AppID"}}};
  std::mt19937 rng(7);
  for (int i = 0; i < 100000; ++i) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08X%08X", static_cast<unsigned>(rng()),
                  static_cast<unsigned>(rng()));
    t.rows.push_back({Null(), Num(static_cast<int64_t>(rng() % 230241) + 1), Str(hex)});
  }
  TableData empty;
  empty.def.name = "YouBian";
  empty.def.columns = {Col("id", kTypeLong, 0, false, true), Col("diqu", kTypeText, 25)};
  std::vector<TableData> tables = {t, empty};
  const std::vector<uint8_t> file = Write(tables);
  ExpectReadsBack(file, tables);
  auto db = Database::Open(MemoryFile::Copy(file));
  ASSERT_TRUE(db.ok());
  auto phone = (*db)->OpenTable("phone");
  ASSERT_TRUE(phone.ok());
  EXPECT_GT(phone->pages().size(), 1000u);
  EXPECT_TRUE(std::is_sorted(phone->pages().begin(), phone->pages().end()));
}

}  // namespace
}  // namespace jet
