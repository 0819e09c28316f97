#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/jet/database.h"
#include "platform/jet/writer.h"
#include "tests/jet/jet_test_util.h"
#include "tests/jet/sample_db.h"
#include "tests/jet/testdata.h"

namespace jet {
namespace {

using kelmora_test::DumpTable;
using Lines = std::vector<std::string>;

#define ASSERT_JET_OK(expr)                         \
  do {                                              \
    const auto& _r = (expr);                        \
    ASSERT_TRUE(_r.ok()) << _r.status().ToString(); \
  } while (0)

class SampleDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bytes_ = new std::vector<std::uint8_t>(kelmora_test::BuildSampleDb());
  }
  static void TearDownTestSuite() { delete bytes_; }
  void SetUp() override {
    auto db = Database::Open(MemoryFile::Borrow(bytes_->data(), bytes_->size()));
    ASSERT_TRUE(db.ok()) << db.status().ToString();
    db_ = std::move(*db);
  }
  static std::vector<std::uint8_t>* bytes_;
  std::unique_ptr<Database> db_;
};
std::vector<std::uint8_t>* SampleDbTest::bytes_ = nullptr;

TEST_F(SampleDbTest, CatalogueListsUserAndSystemTables) {
  std::map<std::string, bool> seen;
  for (const auto& t : db_->tables()) seen[t.name] = t.system;
  for (const char* user : {"Attribution", "Phone", "YouBian", "Many"}) {
    ASSERT_TRUE(seen.count(user)) << user;
    EXPECT_FALSE(seen[user]) << user;
  }
  for (const char* system : {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"}) {
    ASSERT_TRUE(seen.count(system)) << system;
    EXPECT_TRUE(seen[system]) << system;
  }
  EXPECT_TRUE(db_->OpenTable("youbian").ok());  // names compare case-insensitively
  EXPECT_EQ(db_->OpenTable("Nope").status().code(), platform::Status::Code::kNotFound);
}

TEST_F(SampleDbTest, ColumnDefinitions) {
  auto table = db_->OpenTable("Attribution");
  ASSERT_JET_OK(table);
  const TableInfo& def = table->info();
  ASSERT_EQ(def.columns.size(), 6u);
  EXPECT_EQ(def.columns[0].name, "AppID");
  EXPECT_TRUE(def.columns[0].autonumber());
  EXPECT_EQ(def.columns[1].type, kTypeLong);
  EXPECT_FALSE(def.columns[1].autonumber());
  EXPECT_EQ(def.columns[2].type, kTypeText);
  EXPECT_TRUE(def.columns[2].compressed);
  EXPECT_EQ(def.columns[2].length, 400);
  EXPECT_EQ(def.FindColumn("CITY"), 3);
  EXPECT_EQ(def.FindColumn("Town"), -1);
  auto phone = db_->OpenTable("Phone");
  ASSERT_JET_OK(phone);
  EXPECT_FALSE(phone->info().columns[2].compressed);
}

TEST_F(SampleDbTest, RowsInStorageOrderWithNullsAndEmptyTexts) {
  auto attribution = DumpTable(*db_, "Attribution");
  ASSERT_JET_OK(attribution);
  EXPECT_EQ(*attribution,
            (Lines{"AppID\tAttrID\tProvince\tCity\tCorp\tCard", "1\t1\t北京\t北京\t移动\tGSM",
                   "2\t11\t广东\t深圳\t联通\tGSM/3G", "3\t101\t陕西\t宝鸡\t电信\tCDMA",
                   "4\t281\t四川\t成都\t移动\t\\N", "5\t\\N\t\tZürich\t\t天翼"}));
  auto youbian = DumpTable(*db_, "YouBian");
  ASSERT_JET_OK(youbian);
  EXPECT_EQ(*youbian, (Lines{"id\ttitle\tdiqu\tyoubian\tquhao", "1\t北京\t北京\t100000\t010",
                             "2\t陕西\t宝鸡县\t721300\t0917", "3\t陕西\t宝鸡\t721000\t0917",
                             "4\t西藏\t山南\t\t0893", "5\t美洲\t美国\t\\N\t1"}));
}

TEST_F(SampleDbTest, TableOverManyPages) {
  auto table = db_->OpenTable("Many");
  ASSERT_JET_OK(table);
  EXPECT_GT(table->pages().size(), 20u);
  EXPECT_TRUE(std::is_sorted(table->pages().begin(), table->pages().end()));
  auto rows = DumpTable(*table);
  ASSERT_JET_OK(rows);
  ASSERT_EQ(rows->size(), 3001u);
  for (int i = 0; i < 3000; ++i) {
    std::u16string name =
        u"row " + kelmora_test::Hex16(static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull);
    std::string expected = std::to_string(i - 1000) + "\t";
    if (i % 11 == 5) {
      expected += "\\N";
    } else {
      expected += std::string(name.begin(), name.end()) + (i % 7 == 3 ? " 中文" : "");
    }
    ASSERT_EQ((*rows)[static_cast<std::size_t>(i) + 1], expected) << "row " << i;
  }
}

TEST_F(SampleDbTest, RowByIdMatchesTheScan) {
  auto table = db_->OpenTable("Many");
  ASSERT_JET_OK(table);
  std::vector<RowId> ids;
  std::vector<std::string> names;
  ASSERT_TRUE(table
                  ->Scan([&](const RowView& row, bool*) {
                    ids.push_back(row.id());
                    names.push_back(row.Get(1)->ToString());
                    return platform::Status::Ok();
                  })
                  .ok());
  for (std::size_t i = 0; i < ids.size(); i += 97) {
    auto values = table->ReadRow(ids[i]);
    ASSERT_JET_OK(values);
    EXPECT_EQ((*values)[1].ToString(), names[i]);
  }
  EXPECT_EQ(table->ReadRow(0xFFFFFF00u).status().code(), platform::Status::Code::kCorruption);
}

TEST_F(SampleDbTest, ScanStopsWhenAsked) {
  auto table = db_->OpenTable("Many");
  ASSERT_JET_OK(table);
  int seen = 0;
  EXPECT_TRUE(table
                  ->Scan([&](const RowView&, bool* more) {
                    *more = ++seen < 10;
                    return platform::Status::Ok();
                  })
                  .ok());
  EXPECT_EQ(seen, 10);
}

// Only regular files are opened; anything else is refused at once (a FIFO without a writer
// would otherwise block the open), naming the path and what stands there.
TEST(JetOpenTest, WhatIsNotARegularFileIsRefusedByKind) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("jet_open_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    std::string path, reason;
  } cases[] = {
      {dir.string(), dir.string() + ": is a folder, not a file"},
#ifdef _WIN32
      {(dir / "absent.mdb").string(), (dir / "absent.mdb").string() + ": "},
      {"NUL", "NUL: is a character device, not a file"},
#else
      {"/nonexistent/kelmora.mdb", "/nonexistent/kelmora.mdb: No such file or directory"},
      {(dir / "fifo").string(), (dir / "fifo").string() + ": is a pipe (FIFO), not a file"},
      {"/dev/null", "/dev/null: is a character device, not a file"},
#endif
  };
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto db = Database::OpenPath(c.path);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.status().code(), platform::Status::Code::kIOError);
    EXPECT_NE(db.status().message().find(c.reason), std::string::npos) << db.status().message();
  }
  std::filesystem::remove_all(dir);
}

// A file of SIZE bytes that begins with a real database and is zero after it, so that a file
// of gigabytes costs nothing.
class PaddedFile final : public RandomAccessFile {
 public:
  PaddedFile(const std::vector<std::uint8_t>& start, std::uint64_t size)
      : start_(start), size_(size) {}
  std::uint64_t size() const override { return size_; }
  platform::Status Read(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const override {
    if (offset > size_ || n > size_ - offset) return platform::Status::IOError("past the end");
    for (std::size_t i = 0; i < n; ++i) {
      dst[i] = offset + i < start_.size() ? start_[offset + i] : 0;
    }
    return platform::Status::Ok();
  }

 private:
  const std::vector<std::uint8_t>& start_;
  std::uint64_t size_;
};

// Jet 4 opens files of at most 2 GB; the 24-bit page numbers of row pointers would reach 64 GB.
TEST(JetOpenTest, FilesOverTwoGigabytesAreRefused) {
  const std::vector<std::uint8_t> sample = kelmora_test::BuildSampleDb(10);
  constexpr std::uint64_t kTwoGb = std::uint64_t{2} << 30;
  const struct {
    std::uint64_t size;
    bool opens;
  } cases[] = {{kTwoGb - kPageSize, true},
               {kTwoGb, true},
               {kTwoGb + kPageSize, false},
               {std::uint64_t{64} << 30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto db = Database::Open(std::make_unique<PaddedFile>(sample, c.size));
    if (c.opens) {
      EXPECT_TRUE(db.ok()) << db.status().ToString();
      continue;
    }
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.status().code(), platform::Status::Code::kNotSupported);
    EXPECT_NE(db.status().message().find("2 GB"), std::string::npos) << db.status().message();
  }
}

// --- Files another writer made (Jackcess): identical to their golden dumps. -----------------

struct GoldenTable {
  Lines rows;     // header + rows
  Lines columns;  // "name type len compressed autonumber"
};

std::map<std::string, GoldenTable> ReadGolden(const std::string& path) {
  std::map<std::string, GoldenTable> tables;
  std::ifstream in(path);
  std::string line, current, data;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
    if (f.size() >= 2 && f[0] == "table") current = f[1];
    if (f.size() >= 5 && f[0] == "column") {
      const bool compressed = line.find("\tcompressed_unicode") != std::string::npos;
      const bool autonumber = line.find("\tautonumber") != std::string::npos;
      tables[current].columns.push_back(f[2] + " " + f[3] + " " + f[4] + " " +
                                        (compressed ? "c" : "-") + (autonumber ? "a" : "-"));
    }
    if (f.size() >= 2 && f[0] == "data") {
      data = f[1];
      continue;
    }
    if (f.size() >= 2 && f[0] == "end" && f[1] == data) {
      data.clear();
      continue;
    }
    if (!data.empty()) tables[data].rows.push_back(line);
  }
  return tables;
}

std::string Describe(const Column& c) {
  const char* type = c.type == kTypeLong ? "LONG" : c.type == kTypeText ? "TEXT" : "OTHER";
  return c.name + " " + type + " len=" + std::to_string(c.length) + " " +
         (c.compressed ? "c" : "-") + (c.autonumber() ? "a" : "-");
}

TEST(JetFixtureTest, ReadsJackcessFilesLikeTheirGoldenDumps) {
  if (!kelmora_test::HaveFixtures())
    GTEST_SKIP() << "shared fixtures absent: " << kelmora_test::FixturesDir();
  for (const char* name : {"kelmora-schema", "attribution", "attribution_sort2052"}) {
    SCOPED_TRACE(name);
    const std::string base = kelmora_test::FixturesDir() + "/" + name;
    auto db = Database::OpenPath(base + ".mdb");
    ASSERT_JET_OK(db);
    const auto golden = ReadGolden(base + ".dump");
    ASSERT_FALSE(golden.empty());
    for (const auto& [table_name, expected] : golden) {
      SCOPED_TRACE(table_name);
      auto table = (*db)->OpenTable(table_name);
      ASSERT_JET_OK(table);
      Lines columns;
      for (const Column& c : table->info().columns) columns.push_back(Describe(c));
      EXPECT_EQ(columns, expected.columns);
      auto rows = DumpTable(*table);
      ASSERT_JET_OK(rows);
      EXPECT_EQ(*rows, expected.rows);
    }
  }
}

// hex300k: rows from gen_hex300k.py: HexKey = %016X of splitmix64(i), Num = 7i - 1000000; a
// reference-type usage map over 2,440 data pages interleaved with index pages.
TEST(JetFixtureTest, Reads300kRowsInOrder) {
  const std::string path = kelmora_test::Hex300kPath();
  if (path.empty()) GTEST_SKIP() << "hex300k fixture (or xz) absent";
  auto db = Database::OpenPath(path);
  ASSERT_JET_OK(db);
  auto table = (*db)->OpenTable("Hex300k");
  ASSERT_JET_OK(table);
  EXPECT_EQ(table->pages().size(), 2440u);
  std::uint64_t i = 0;
  platform::Status s = table->Scan([&](const RowView& row, bool*) -> platform::Status {
    std::uint64_t x = i + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIX64, x);
    auto key = row.Get(0);
    auto num = row.Get(1);
    if (!key.ok()) return key.status();
    if (key->text != hex || num->integer != 7 * static_cast<std::int64_t>(i) - 1000000) {
      return platform::Status::Corruption("row " + std::to_string(i) + " differs: " + key->text);
    }
    ++i;
    return platform::Status::Ok();
  });
  EXPECT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(i, 300000u);
}

// A Memo value kept in its row: the 12-byte reference states its length in the low 30 bits of
// its first word (the top two say where the data lies). A stated length past 16 MB is not
// truncated to 24 bits: the 10 bytes in the row would then be read as the whole value.
TEST(JetMemoTest, InlineValueIsReadByItsStatedLength) {
  struct Case {
    std::uint32_t word;  // first word of the reference
    const char* text;    // expected value; nullptr: the read fails
    platform::Status::Code code;
  };
  const Case cases[] = {
      {kLongValueFlagInline | 10, "hello", platform::Status::Code::kOk},
      {kLongValueFlagInline | 4, "he", platform::Status::Code::kOk},
      {kLongValueFlagInline | 0x01000000 | 10, nullptr, platform::Status::Code::kCorruption},
      {kLongValueFlagInline | kLongValueLengthMask, nullptr, platform::Status::Code::kCorruption},
      {kLongValueFlagSinglePage | 10, nullptr, platform::Status::Code::kNotSupported},
  };
  // The writer keeps small OLE values in the row behind the same reference; the definition's
  // type byte then turns the column into a Memo.
  writer::DatabaseWriter w;
  writer::TableDef def;
  def.name = "Notes";
  def.columns = {{.name = "Id", .type = kTypeLong}, {.name = "Body", .type = kTypeOle}};
  auto table = w.AddTable(def);
  ASSERT_JET_OK(table);
  const std::vector<std::uint8_t> hello = {'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0};
  const writer::Value row[] = {std::int64_t{1}, hello};
  ASSERT_TRUE((*table)->AddRow(row).ok());
  auto built = w.Finish();
  ASSERT_JET_OK(built);
  std::vector<std::uint8_t>& bytes = *built;
  std::uint32_t tdef = 0;
  {
    auto db = Database::Open(MemoryFile::Borrow(bytes.data(), bytes.size()));
    ASSERT_JET_OK(db);
    auto notes = (*db)->OpenTable("Notes");
    ASSERT_JET_OK(notes);
    tdef = notes->info().page;
  }
  // No indexes: the column descriptors follow the fixed part; Body is the second.
  bytes[std::size_t{tdef} * kPageSize + kTdefRealIndexInfoOffset + kColumnDescriptorSize +
        kColTypeOffset] = kTypeMemo;
  const auto at = std::search(bytes.begin(), bytes.end(), hello.begin(), hello.end());
  ASSERT_NE(at, bytes.end());
  const auto word_at = static_cast<std::size_t>(at - bytes.begin()) - kLongValueRefSize;
  ASSERT_EQ(GetU32(&bytes[word_at]), kLongValueFlagInline | 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    PutU32(&bytes[word_at], c.word);
    auto db = Database::Open(MemoryFile::Borrow(bytes.data(), bytes.size()));
    ASSERT_JET_OK(db);
    auto notes = (*db)->OpenTable("Notes");
    ASSERT_JET_OK(notes);
    ASSERT_EQ(notes->info().columns[1].type, kTypeMemo);
    auto values = notes->ReadRow(MakeRowPointer(notes->pages().at(0), 0));
    if (c.text == nullptr) {
      ASSERT_FALSE(values.ok());
      EXPECT_EQ(values.status().code(), c.code) << values.status().ToString();
      continue;
    }
    ASSERT_JET_OK(values);
    EXPECT_EQ((*values)[1].text, c.text);
  }
}

}  // namespace
}  // namespace jet
