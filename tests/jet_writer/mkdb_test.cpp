// kelmora-mkdb's reading of schemas and CSV files, its errors, and the files it writes, checked
// against a Jackcess-written fixture and against mdbtools where they are at hand.
#include "tools/mkdb/mkdb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/jet_writer/page_reader.h"
#include "tools/mkdb/csv.h"
#include "tools/mkdb/json.h"

namespace mkdb {
namespace {

namespace fs = std::filesystem;
using platform::Status;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ----------------------------------------------------------------------------------- JSON

TEST(JsonTest, ParsesTheSchemaShapes) {
  auto v =
      ParseJson(R"( {"a": [1, -2.5e3, true, false, null], "s": "x\"\\\/\n\u4e2d\ud83d\ude00"} )");
  ASSERT_TRUE(v.ok()) << v.status().ToString();
  ASSERT_EQ(v->keys, (std::vector<std::string>{"a", "s"}));
  const JsonValue* a = v->Find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 5u);
  EXPECT_EQ(a->items[0].AsInteger(), 1);
  EXPECT_EQ(a->items[1].AsInteger(), std::nullopt);
  EXPECT_TRUE(a->items[2].boolean);
  EXPECT_EQ(a->items[4].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(v->Find("s")->text, "x\"\\/\n中\xF0\x9F\x98\x80");
}

TEST(JsonTest, ErrorsSayWhere) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"a\":}", "line 1, column 6"},
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", "line 3"},  // duplicate key
      {"[1, 2", "unterminated array"},
      {"{\"a\": 1} x", "after the document"},
      {"\"\\ud800\"", "surrogate"},
      {"\"tab\there\"", "control character"},
      {"01x", "after the document"},
      {"{\"a\" 1}", "expected ':'"},
      {"", "end of the document"},
  };
  for (const auto& [text, where] : cases) {
    SCOPED_TRACE(text);
    auto v = ParseJson(text);
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(Contains(v.status().message(), where)) << v.status().message();
  }
  EXPECT_FALSE(ParseJson(std::string(100, '[') + std::string(100, ']')).ok()) << "nesting";
}

// ----------------------------------------------------------------------------------- CSV

struct Record {
  int line;
  std::vector<std::pair<std::string, bool>> fields;  // text, quoted
};

platform::Result<std::vector<Record>> ReadAll(std::string_view data) {
  std::vector<Record> out;
  Status s = ForEachCsvRecord(data, [&](int line, std::span<const CsvField> fields) {
    Record r{line, {}};
    for (const CsvField& f : fields) r.fields.emplace_back(std::string(f.text), f.quoted);
    out.push_back(std::move(r));
    return Status::Ok();
  });
  if (!s.ok()) return s;
  return out;
}

TEST(CsvTest, ReadsRfc4180Records) {
  auto got = ReadAll(
      "\xEF\xBB\xBF"
      "a,b\r\n,\"\"\r\n\"x,y\",\"say \"\"hi\"\"\"\n\"two\nlines\",\\N\nlast,1");
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  ASSERT_EQ(got->size(), 5u);
  EXPECT_EQ((*got)[0].fields[0].first, "a");
  // Unquoted empty and quoted empty are told apart.
  EXPECT_EQ((*got)[1].fields, (std::vector<std::pair<std::string, bool>>{{"", false}, {"", true}}));
  EXPECT_EQ((*got)[2].fields[0].first, "x,y");
  EXPECT_EQ((*got)[2].fields[1].first, "say \"hi\"");
  EXPECT_EQ((*got)[3].fields[0].first, "two\nlines");
  EXPECT_EQ((*got)[3].line, 4);
  EXPECT_EQ((*got)[4].line, 6);  // the quoted line break counts
}

TEST(CsvTest, MalformedTextIsRefusedWithItsPlace) {
  const std::pair<const char*, const char*> cases[] = {
      {"a,b\nx,y\"z\n", "line 2, column 4: quote inside an unquoted field"},
      {"a,b\n\"x\"y,z\n", "line 2, column 4: text after a closing quote"},
      {"a,b\n1,\"open\n", "line 2, column 3: quoted field is never closed"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto got = ReadAll(text);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Contains(got.status().message(), message)) << got.status().message();
  }
}

// ----------------------------------------------------------------------------------- schema

constexpr char kSchema[] = R"json({
 "format": "V2000",
 "tables": [
  {"name": "Phone", "csv": "Phone.csv",
   "columns": [
    {"name": "AppID", "type": "Autonumber"},
    {"name": "AttrID", "type": "Long", "defaultValue": "0"},
    {"name": "Mobile", "type": "Text(16)", "compressed": false, "sortOrder": 2052}],
   "indexes": [{"name": "AttrID", "columns": ["AttrID"]}, {"name": "id", "columns": ["AppID"]}]},
  {"name": "YouBian", "csv": "YouBian.csv",
   "columns": [
    {"name": "id", "type": "Autonumber"},
    {"name": "diqu", "type": "Text(25)", "compressed": true}],
   "indexes": [{"name": "id", "columns": ["id ASC"]}]}
 ]
})json";

TEST(SchemaTest, ReadsTablesColumnsAndIndexes) {
  auto tables = ParseSchema(kSchema, "s.json", "/data");
  ASSERT_TRUE(tables.ok()) << tables.status().ToString();
  ASSERT_EQ(tables->size(), 2u);
  const auto& phone = (*tables)[0];
  EXPECT_EQ(phone.csv_path, (fs::path("/data") / "Phone.csv").string());
  ASSERT_EQ(phone.def.columns.size(), 3u);
  EXPECT_TRUE(phone.def.columns[0].autonumber);
  EXPECT_EQ(phone.def.columns[1].default_value, "0");
  EXPECT_EQ(phone.def.columns[2].type, jet::kTypeText);
  EXPECT_EQ(phone.def.columns[2].length, 32);
  EXPECT_EQ(phone.def.columns[2].sort_order, jet::kSortChinesePrc);
  EXPECT_EQ((*tables)[1].def.indexes[0].columns, std::vector<std::string>{"id"});
  EXPECT_TRUE((*tables)[1].def.columns[1].compressed);
}

TEST(SchemaTest, RefusesWhatItCannotWriteNamingThePlace) {
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  };
  const Case cases[] = {
      {"\"Text(16)\"", "\"Text(256)\"", "s.json:8:32: column Mobile"},
      {"\"Text(16)\"", "\"Double\"", "not supported"},
      {"\"compressed\": true", "\"compresed\": true", "unknown key \"compresed\""},
      // Accepted once and then ignored: an autonumber column numbers every NULL it is given.
      {"\"csv\": \"Phone.csv\"", "\"csv\": \"Phone.csv\", \"insertAutoNumber\": false",
       "unknown key \"insertAutoNumber\""},
      {"\"id ASC\"", "\"id DESC\"", "descending"},
      {"{\"name\": \"id\", \"columns\": [\"AppID\"]}",
       "{\"name\": \"id\", \"columns\": [\"AppID\"], \"primary\": true}", "not supported"},
      {"\"V2000\"", "\"V2007\"", "V2000"},
      {"\"sortOrder\": 2052", "\"sortOrder\": -1", "LCID"},
      {"\"compressed\": false", "\"compressed\": true", ""},  // fine: text may be compressed
  };
  for (const Case& c : cases) {
    std::string text = kSchema;
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::string(c.from).size(), c.to);
    SCOPED_TRACE(c.to);
    auto tables = ParseSchema(text, "s.json", ".");
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(tables.ok());
      continue;
    }
    ASSERT_FALSE(tables.ok());
    EXPECT_TRUE(Contains(tables.status().message(), c.message)) << tables.status().message();
    EXPECT_TRUE(Contains(tables.status().message(), "s.json:")) << tables.status().message();
  }
}

// ----------------------------------------------------------------------------------- runs

class MkdbRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mkdb_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Write("schema.json", kSchema);
    Write("Phone.csv", "AppID,AttrID,Mobile\n,1,3F2A9C01B7D4E580\n,11,00A1B2C3D4E5F607\n");
    Write("YouBian.csv", "id,diqu\n,北京\n,\"\"\n,\n");
    options_.schema_path = (dir_ / "schema.json").string();
    options_.out_path = (dir_ / "out.mdb").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::vector<uint8_t> Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // Files in the folder apart from the inputs: what a run left behind.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n != "schema.json" && n != "Phone.csv" && n != "YouBian.csv") out.push_back(n);
    }
    return out;
  }

  fs::path dir_;
  MkdbOptions options_;
};

TEST_F(MkdbRunTest, WritesTheSameBytesEveryTime) {
  ASSERT_TRUE(BuildDatabase(options_).ok());
  const auto first = Read(options_.out_path);
  ASSERT_TRUE(BuildDatabase(options_).ok());
  EXPECT_EQ(Read(options_.out_path), first);
  EXPECT_EQ(first.size() % jet::kPageSize, 0u);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"out.mdb"});
}

TEST_F(MkdbRunTest, BadInputNamesFileLineAndColumnAndWritesNothing) {
  struct Case {
    const char* file;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"Phone.csv", "AppID,AttrID,Mobile\n,1,3F2A9C01B7D4E580\n,x1,00A1B2C3D4E5F607\n",
       "Phone.csv:3: column 2 (AttrID): \"x1\" is not a whole number"},
      {"Phone.csv", "AppID,AttrID,Mobile\n,+-5,A\n",
       "Phone.csv:2: column 2 (AttrID): \"+-5\" is not a whole number"},
      {"Phone.csv", "AppID,AttrID,Mobile\n,++5,A\n", "\"++5\" is not a whole number"},
      {"Phone.csv", "", "Phone.csv: no header line"},
      {"Phone.csv", "\xEF\xBB\xBF", "Phone.csv: no header line"},
      {"Phone.csv", "AppID,AttrID,Mobile\n,99999999999,A\n",
       "Phone.csv:2: column AttrID: value 99999999999 does not fit a Long Integer"},
      {"Phone.csv", "AppID,AttrID,Mobile\n,1,3F2A9C01B7D4E5801\n",
       "Phone.csv:2: column Mobile: text of 17 characters is longer than 16"},
      {"Phone.csv", "AppID,AttrID,Mobile,Extra\n",
       "Phone.csv:1: column 4 \"Extra\" is not a column"},
      {"Phone.csv", "AppID,Mobile\n", "lacks column \"AttrID\""},
      {"Phone.csv", "AppID,AttrID,Mobile\n,1\n", "Phone.csv:2: record has 2 fields"},
      {"Phone.csv", "AppID,AttrID,Mobile\n,1,\"A\"B\n",
       "Phone.csv: line 2, column 7: text after a closing quote"},
      {"YouBian.csv", "id,diqu\n,\xE5\x8C\n",
       "YouBian.csv:2: column 2 (diqu): text is not valid UTF-8"},
      {"schema.json", "{\"tables\": [}", "schema.json: line 1, column 13"},
  };
  const std::vector<uint8_t> before = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetUp();
    std::ofstream(options_.out_path, std::ios::binary).write("\1\2\3", 3);  // an older build
    Write(c.file, c.text);
    const Status s = BuildDatabase(options_);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(Contains(s.message(), c.message)) << s.message();
    EXPECT_EQ(Read(options_.out_path), before) << "the old file must stay as it was";
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"out.mdb"});
  }
}

TEST_F(MkdbRunTest, SignedNumbersAreStoredAsWritten) {
  const std::pair<const char*, int32_t> cases[] = {{"5", 5}, {"+5", 5}, {"-5", -5},
                                                   {"0", 0}, {"+0", 0}, {"-2147483648", INT32_MIN}};
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    Write("Phone.csv", std::string("AppID,AttrID,Mobile\n,") + text + ",A\n");
    ASSERT_TRUE(BuildDatabase(options_).ok());
    const auto bytes = Read(options_.out_path);
    jet::testing::PageReader r(bytes);
    const auto t = jet::testing::ParseTdef(r, jet::testing::Catalogue(r).at(u"Phone"));
    const auto rows = r.Rows(r.MapPages(t.owned_map).at(0));
    ASSERT_EQ(rows.size(), 1u);
    // Fixed columns follow the 2-byte column count: AppID, then AttrID.
    EXPECT_EQ(static_cast<int32_t>(jet::GetU32(rows[0].data() + 6)), value);
  }
}

// A name or value of 128 KiB in an error is cut to its start, with the size of the rest, so
// that the message stays one readable line.
TEST_F(MkdbRunTest, LongNamesAndValuesAreCutInErrors) {
  const std::string ascii(131072, 'x');
  std::string han;
  for (int i = 0; i < 43691; ++i) han += "\xE5\x90\x8D";  // 名, 131073 bytes
  struct Case {
    const char* label;
    const char* file;
    std::string from, to;
    std::string tail;
  };
  const Case cases[] = {
      {"table name", "schema.json", "\"name\": \"Phone\"", "\"name\": \"" + han + "\"",
       "... (131010 more bytes)"},
      {"ASCII table name", "schema.json", "\"name\": \"Phone\"", "\"name\": \"" + ascii + "\"",
       "... (131008 more bytes)"},
      {"column name", "schema.json", "\"name\": \"Mobile\"", "\"name\": \"" + ascii + "\"",
       "... (131008 more bytes)"},
      {"index name", "schema.json", "\"name\": \"AttrID\", \"columns\"",
       "\"name\": \"" + ascii + "\", \"columns\"", "... (131008 more bytes)"},
      {"index column", "schema.json", "\"columns\": [\"AttrID\"]",
       "\"columns\": [\"" + ascii + "\"]", "... (131008 more bytes)"},
      {"schema key", "schema.json", "\"compressed\": true", "\"" + ascii + "\": true",
       "... (131008 more bytes)"},
      {"column type", "schema.json", "\"Text(25)\"", "\"" + ascii + "\"",
       "... (131008 more bytes)"},
      {"CSV header", "YouBian.csv", "id,diqu", "id,diqu," + ascii, "... (131008 more bytes)"},
      {"CSV number", "Phone.csv", ",1,3F2A9C01B7D4E580", ",1" + ascii + ",3F2A9C01B7D4E580",
       "... (131009 more bytes)"},
      {"CSV long number", "Phone.csv", ",1,3F2A9C01B7D4E580",
       "," + std::string(131072, '9') + ",3F2A9C01B7D4E580", "... (131008 more bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    std::string text;
    {
      std::ifstream in(dir_ / c.file, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    Write(c.file, text);
    const Status s = BuildDatabase(options_);
    ASSERT_FALSE(s.ok());
    EXPECT_LT(s.message().size(), 400u) << s.message().substr(0, 400);
    EXPECT_TRUE(Contains(s.message(), c.tail)) << s.message().substr(0, 400);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// Inputs that are not regular files are refused before anything is read from them, naming
// the file as the user gave it and what it is; a FIFO is left to itself in the hang test of
// the command line.
TEST_F(MkdbRunTest, InputsThatAreNotFilesAreRefusedByName) {
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::write(pipe_ends[1], "AppID,AttrID,Mobile\n", 20), 20);
  ::close(pipe_ends[1]);
  const std::string pipe_path = "/dev/fd/" + std::to_string(pipe_ends[0]);
#endif
  struct Case {
    const char* label;
    std::string schema;                       // empty: the fixture's
    std::pair<std::string, std::string> csv;  // --csv TABLE=PATH, if any
    std::string message;
  };
  const std::string folder = (dir_ / "folder").string();
  const Case cases[] = {
      {"schema is a folder", folder, {}, folder + ": is a folder, not a file"},
      {"schema is a character device", device, {}, device + ": is a character device"},
      {"CSV is a folder", "", {"Phone", folder}, "--csv Phone=" + folder + ": is a folder"},
      {"CSV is a character device",
       "",
       {"Phone", device},
       "--csv Phone=" + device + ": is a character device"},
#ifndef _WIN32
      {"CSV is a pipe", "", {"Phone", pipe_path}, "--csv Phone=" + pipe_path + ": is a pipe"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    fs::create_directories(folder);
    MkdbOptions options = options_;
    if (!c.schema.empty()) options.schema_path = c.schema;
    if (!c.csv.first.empty()) options.csv_files[c.csv.first] = c.csv.second;
    const Status s = BuildDatabase(options);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(Contains(s.message(), c.message)) << s.message();
    EXPECT_EQ(s.message().find('\n'), std::string::npos) << s.message();
    EXPECT_FALSE(fs::exists(options_.out_path));
  }
#ifndef _WIN32
  ::close(pipe_ends[0]);
#endif
}

// A file named by the schema is named as the schema gives it, with the place it was found.
TEST_F(MkdbRunTest, SchemaCsvThatIsNotAFileIsNamedAsWritten) {
  fs::remove(dir_ / "YouBian.csv");
  fs::create_directories(dir_ / "YouBian.csv");
  const Status s = BuildDatabase(options_);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(Contains(s.message(), "table YouBian: \"csv\": \"YouBian.csv\" (" +
                                        (dir_ / "YouBian.csv").string() + "): is a folder"))
      << s.message();
}

// What stands at the output's place is refused before any input is read: the inputs here are
// broken, and the error is still the output's.
TEST_F(MkdbRunTest, OutputThatIsNotAFileIsRefusedBeforeTheBuild) {
  Write("Phone.csv", "AppID,AttrID,Mobile\n,not a number,x\n");
  const std::string folder = (dir_ / "folder").string();
  fs::create_directories(folder);
  std::vector<std::string> places = {folder};
#ifndef _WIN32
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  places.push_back(fifo);
#endif
  for (const std::string& place : places) {
    SCOPED_TRACE(place);
    options_.out_path = place;
    const Status s = BuildDatabase(options_);
    EXPECT_EQ(s.message(), "cannot write " + place +
                               ": something other than a file stands there, and it is left alone");
  }
}

TEST_F(MkdbRunTest, AutonumberColumnMayBeLeftOut) {
  Write("YouBian.csv", "diqu\n甲\n乙\n丙\n");
  ASSERT_TRUE(BuildDatabase(options_).ok());
  const auto bytes = Read(options_.out_path);
  jet::testing::PageReader r(bytes);
  const auto t = jet::testing::ParseTdef(r, jet::testing::Catalogue(r).at(u"YouBian"));
  EXPECT_EQ(t.rows, 3u);
  EXPECT_EQ(t.autonumber, 3u);
  std::vector<uint32_t> ids;
  for (auto row : r.Rows(r.MapPages(t.owned_map).at(0))) ids.push_back(jet::GetU32(row.data() + 2));
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(MkdbRunTest, UnwritableOutputIsAnError) {
  options_.out_path = (dir_ / "no-such-folder" / "out.mdb").string();
  const Status s = BuildDatabase(options_);
  EXPECT_EQ(s.code(), Status::Code::kIOError);
  EXPECT_TRUE(Contains(s.message(), "no-such-folder")) << s.message();
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(MkdbRunTest, CsvOverrideAndUnknownTable) {
  Write("other.csv", "AppID,AttrID,Mobile\n7,5,ABC\n");
  options_.csv_files["Phone"] = (dir_ / "other.csv").string();
  ASSERT_TRUE(BuildDatabase(options_).ok());
  const auto bytes = Read(options_.out_path);
  jet::testing::PageReader r(bytes);
  const auto t = jet::testing::ParseTdef(r, jet::testing::Catalogue(r).at(u"Phone"));
  EXPECT_EQ(t.rows, 1u);
  EXPECT_EQ(t.autonumber, 7u);
  options_.csv_files["Nope"] = "x.csv";
  EXPECT_TRUE(Contains(BuildDatabase(options_).message(), "Nope"));
}

// ----------------------------------------------------------------------------------- oracles

const fs::path kFixtures =
    fs::path(KELMORA_SOURCE_DIR) / ".." / "shared" / "tools" / "jet-oracle" / "fixtures";

// Our file of the fixture's schema and CSVs has the same table definitions and data pages as
// Jackcess's, apart from page numbers.
TEST(FixtureTest, TablesMatchTheJackcessFile) {
  if (!fs::exists(kFixtures / "kelmora-schema.mdb")) {
    GTEST_SKIP() << "fixtures not found at " << kFixtures << " (../shared is absent)";
  }
  MkdbOptions o;
  o.schema_path = (kFixtures / "kelmora-schema.json").string();
  o.csv_dir = (kFixtures / "data").string();
  o.out_path =
      (fs::temp_directory_path() / ("fixture_" + std::to_string(::getpid()) + ".mdb")).string();
  ASSERT_TRUE(BuildDatabase(o).ok());
  std::ifstream a(kFixtures / "kelmora-schema.mdb", std::ios::binary);
  std::ifstream b(o.out_path, std::ios::binary);
  const std::vector<uint8_t> theirs(std::istreambuf_iterator<char>(a), {});
  const std::vector<uint8_t> ours(std::istreambuf_iterator<char>(b), {});
  b.close();  // Windows removes no file that is open without delete sharing
  fs::remove(o.out_path);
  jet::testing::PageReader rt(theirs), ro(ours);
  const auto ct = jet::testing::Catalogue(rt), co = jet::testing::Catalogue(ro);
  for (const char16_t* name : {u"Attribution", u"Phone", u"YouBian"}) {
    SCOPED_TRACE(jet::Utf16ToUtf8(name).value());
    const auto tt = jet::testing::ParseTdef(rt, ct.at(name));
    const auto to = jet::testing::ParseTdef(ro, co.at(name));
    // Definitions: equal once the page numbers they hold are blanked.
    auto blank = [](const uint8_t* page, const jet::testing::TdefInfo& t) {
      std::vector<uint8_t> p(page, page + jet::kPageSize);
      std::fill(p.begin() + jet::kTdefOwnedMapOffset, p.begin() + jet::kTdefOwnedMapOffset + 8, 0);
      for (const auto& ix : t.indexes) {
        std::fill(p.begin() + ix.offset + jet::kRealIndexUsageMapOffset,
                  p.begin() + ix.offset + jet::kRealIndexRootOffset + 4, 0);
      }
      return p;
    };
    EXPECT_EQ(blank(rt.page(ct.at(name)), tt), blank(ro.page(co.at(name)), to));
    // Data pages: equal but for the owner field.
    const auto pt = rt.MapPages(tt.owned_map), po = ro.MapPages(to.owned_map);
    ASSERT_EQ(pt.size(), po.size());
    for (std::size_t i = 0; i < pt.size(); ++i) {
      std::vector<uint8_t> x(rt.page(pt[i]), rt.page(pt[i]) + jet::kPageSize);
      std::vector<uint8_t> y(ro.page(po[i]), ro.page(po[i]) + jet::kPageSize);
      std::fill(x.begin() + 4, x.begin() + 8, 0);
      std::fill(y.begin() + 4, y.begin() + 8, 0);
      EXPECT_EQ(x, y);
    }
    // Index entries: same keys and row slots.
    ASSERT_EQ(tt.indexes.size(), to.indexes.size());
    for (std::size_t ix = 0; ix < tt.indexes.size(); ++ix) {
      std::set<uint32_t> unused;
      auto et = rt.TreeEntries(tt.indexes[ix].root, unused);
      auto eo = ro.TreeEntries(to.indexes[ix].root, unused);
      ASSERT_EQ(et.size(), eo.size());
      for (std::size_t k = 0; k < et.size(); ++k) {
        EXPECT_EQ(std::vector<uint8_t>(et[k].begin(), et[k].end() - 4),
                  std::vector<uint8_t>(eo[k].begin(), eo[k].end() - 4));
        EXPECT_EQ(et[k].back(), eo[k].back());
      }
    }
  }
}

std::string RunCommand(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
  return out;
}

// mdbtools reads every row back as the CSV gave it (it prints "" as an empty field, like NULL).
TEST_F(MkdbRunTest, MdbExportReadsTheRowsInOrder) {
  if (std::system("command -v mdb-export >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "mdb-export not installed (apt-get install mdbtools)";
  }
  Write("YouBian.csv", "id,diqu\n,北京\n,\"\"\n,\n,\"全球通,GSM\"\n,ABC\n");
  ASSERT_TRUE(BuildDatabase(options_).ok());
  EXPECT_EQ(RunCommand("mdb-export -Q '" + options_.out_path + "' Phone"),
            "AppID,AttrID,Mobile\n1,1,3F2A9C01B7D4E580\n2,11,00A1B2C3D4E5F607\n");
  EXPECT_EQ(RunCommand("mdb-export '" + options_.out_path + "' YouBian"),
            "id,diqu\n1,\"北京\"\n2,\n3,\n4,\"全球通,GSM\"\n5,\"ABC\"\n");
  EXPECT_EQ(RunCommand("mdb-ver '" + options_.out_path + "'"), "JET4\n");
  EXPECT_TRUE(
      Contains(RunCommand("mdb-prop '" + options_.out_path + "' Phone"), "DefaultValue: 0"));
}

}  // namespace
}  // namespace mkdb
