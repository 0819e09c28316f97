#include "platform/ado/ado.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <random>

#include "platform/ado/sql.h"
#include "platform/jet/format.h"
#include "platform/jet/writer.h"
#include "tests/jet/sample_db.h"
#include "tests/jet/testdata.h"

namespace ado {
namespace {

// --- SQL: the two forms, and nothing else ---------------------------------------------------

struct Accepted {
  const char* sql;
  const char* table;
  const char* column;  // nullptr: no filter
  const char* value;
};

const Accepted kAccepted[] = {
    {"Select * from Phone", "Phone", nullptr, ""},
    {"select * FROM phone  \r\n", "phone", nullptr, ""},
    {"  Select\t*\r\nfrom  YouBian ", "YouBian", nullptr, ""},
    {"Select * from Phone where Mobile like '%3F2A9C01B7D4E580%'  ", "Phone", "Mobile",
     "3F2A9C01B7D4E580"},
    {"SELECT * FROM Attribution WHERE AttrID LIKE '%281%'", "Attribution", "AttrID", "281"},
    {"Select * from YouBian where diqu like '%酒泉／嘉峪关%'", "YouBian", "diqu", "酒泉／嘉峪关"},
    {"Select * from YouBian where diqu like '%襄阳(原襄樊)%'", "YouBian", "diqu", "襄阳(原襄樊)"},
    {"Select * from T_1 where C_2 like '%%'", "T_1", "C_2", ""},
    {"Select * from T where C like '%a b; -- c%'", "T", "C", "a b; -- c"},
};

TEST(SqlTest, AcceptsTheTwoForms) {
  for (const Accepted& c : kAccepted) {
    SCOPED_TRACE(c.sql);
    auto st = ParseSelect(c.sql);
    ASSERT_TRUE(st.ok()) << st.status().ToString();
    EXPECT_EQ(st->table, c.table);
    EXPECT_EQ(st->filtered, c.column != nullptr);
    if (c.column != nullptr) {
      EXPECT_EQ(st->column, c.column);
    }
    EXPECT_EQ(st->value, c.value);
  }
}

const char* const kRefused[] = {
    "",
    "Delete from Phone",
    "Select Mobile from Phone",
    "Select*from Phone",
    "Select * from",
    "Select * from [Phone]",
    "Select * from Phone;",
    "Select * from Phone; Delete from Phone",
    "Select * from Phone -- all",
    "Select * from Phone order by Mobile",
    "Select * from Phone, YouBian",
    "Select * from Phone where Mobile = '3F2A'",
    "Select * from Phone where Mobile like '3F2A%'",
    "Select * from Phone where Mobile like '%3F2A'",
    "Select * from Phone where Mobile like '%3F2A%",
    "Select * from Phone where Mobile like \"%3F2A%\"",
    "Select * from Phone where Mobile like '%'",
    "Select * from Phone where Mobile like '%O'Brien%'",
    "Select * from Phone where Mobile like '%a%' or '1%'='1%'",
    "Select * from Phone where Mobile like '%a%' or 1=1",
    "Select * from Phone where Mobile like '%a%' and AttrID like '%1%'",
    "Select * from Phone where Mobile like '%a%b%'",
    "Select * from Phone where Mobile like '%a_b%'",
    "Select * from Phone where Mobile like '%[a]%'",
    "Select * from Phone where Mobile like '%a\tb%'",
    "Select * from Phone where Mobile like '%\xFF%'",
    "Select * from Phone where [Mobile] like '%a%'",
    "Select * from Phone where Mobile not like '%a%'",
    "Select * from Phone where Mobile like '%a%' '%b%'",
    "Insert into Phone values (1, 2, 'x')",
};

TEST(SqlTest, RefusesEverythingElse) {
  for (const char* sql : kRefused) {
    SCOPED_TRACE(sql);
    auto st = ParseSelect(sql);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.status().code(), platform::Status::Code::kInvalidArgument);
    EXPECT_NE(st.status().message().find("SQL refused"), std::string::npos);
  }
}

// A refused statement never reaches the engine: not even the connection is opened.
TEST(SqlTest, RefusedStatementOpensNothing) {
  TADOConnection connection;
  connection.set_connection_string("Data Source=/nonexistent/kelmora.mdb");
  TADOQuery query(&connection);
  for (const char* sql : kRefused) {
    SCOPED_TRACE(sql);
    query.SQL().Clear();
    query.SQL().Add(sql);
    try {
      query.Open();
      ADD_FAILURE() << "opened";
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("SQL refused"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(connection.connected());
    EXPECT_FALSE(query.active());
  }
}

struct ConnectionCase {
  const char* text;
  const char* source;  // nullptr: refused
};

const ConnectionCase kConnectionCases[] = {
    {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\WINDOWS\\_.dll;Persist Security Info=False",
     "C:\\WINDOWS\\_.dll"},
    {"data source = /tmp/a b.mdb ; provider=microsoft.jet.oledb.4.0", "/tmp/a b.mdb"},
    {"Data Source=\"/tmp/a;b.mdb\";Persist Security Info=False", "/tmp/a;b.mdb"},
    {"Data Source='/tmp/x.mdb'", "/tmp/x.mdb"},
    {"Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False", nullptr},
    {"Data Source=", nullptr},
    {"Provider=SQLOLEDB;Data Source=/tmp/x.mdb", nullptr},
    {"Data Source=\"/tmp/x.mdb", nullptr},
    {"Data Source=\"/tmp/x.mdb\" junk", nullptr},
    {"just text", nullptr},
};

TEST(ConnectionStringTest, DataSource) {
  for (const ConnectionCase& c : kConnectionCases) {
    SCOPED_TRACE(c.text);
    auto source = DataSourceOf(c.text);
    if (c.source == nullptr) {
      EXPECT_FALSE(source.ok());
    } else {
      ASSERT_TRUE(source.ok()) << source.status().ToString();
      EXPECT_EQ(*source, c.source);
    }
  }
}

TEST(SqlLinesTest, TextEndsEveryLineWithCrLf) {
  SqlLines lines;
  EXPECT_EQ(lines.Text(), "");
  lines.Add("Select * from Phone");
  lines.Add("");
  EXPECT_EQ(lines.Text(), "Select * from Phone\r\n\r\n");
  lines.Clear();
  EXPECT_TRUE(lines.lines().empty());
}

// --- Queries over a file ----------------------------------------------------------------

// The handlers' pattern: close, clear, add one line, open.
void RunSql(TADOQuery& query, const std::string& sql) {
  query.Close();
  query.SQL().Clear();
  query.SQL().Add(sql);
  query.Open();
}

class AdoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    path_ = new std::string(std::string(KELMORA_BINARY_DIR) + "/testdata/ado_sample_" +
                            std::to_string(::getpid()) + ".mdb");
    std::filesystem::create_directories(std::filesystem::path(*path_).parent_path());
    const auto bytes = kelmora_test::BuildSampleDb();
    ASSERT_TRUE(jet::writer::WriteFileAtomically(*path_, bytes).ok());
  }
  static void TearDownTestSuite() {
    std::filesystem::remove(*path_);
    delete path_;
  }
  static std::string ConnectionString() {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + *path_ +
           ";Persist Security Info=False";
  }
  static std::string* path_;
};
std::string* AdoTest::path_ = nullptr;

struct LikeCase {
  const char* table;
  const char* column;
  const char* value;
  const char* field;     // read from the first row
  const char* expected;  // nullptr: no row
  std::size_t count;
};

const LikeCase kLikeCases[] = {
    // Containment on the decimal text of a Long: ascending ids make the exact id come first.
    {"Attribution", "AttrID", "1", "AttrID", "1", 4},
    {"Attribution", "AttrID", "11", "AttrID", "11", 1},
    {"Attribution", "AttrID", "101", "AttrID", "101", 1},
    {"Attribution", "AttrID", "281", "Card", "", 1},  // NULL reads as empty text
    {"Attribution", "AttrID", "0", "AttrID", "101", 1},
    {"Attribution", "AttrID", "8", "City", "成都", 1},
    {"Attribution", "AttrID", "5", "AttrID", nullptr, 0},
    {"Attribution", "AttrID", "", "AttrID", "1", 4},  // empty value: every non-NULL row
    {"Attribution", "Card", "", "Card", "GSM", 4},
    {"Attribution", "Province", "", "AppID", "1", 5},  // "" is not NULL
    {"Attribution", "Card", "GSM", "Card", "GSM", 2},
    {"Attribution", "Card", "3G", "Card", "GSM/3G", 1},
    {"Attribution", "City", "ü", "City", "Zürich", 1},
    {"Attribution", "City", "宝鸡", "Province", "陕西", 1},
    {"Phone", "Mobile", "3F2A9C01B7D4E580", "AttrID", "281", 2},  // first stored row wins
    {"Phone", "Mobile", "00000000000000A1", "AttrID", "1", 1},
    {"Phone", "Mobile", "00A1", "AppID", "2", 1},
    {"Phone", "Mobile", "F", "AttrID", "281", 3},
    {"Phone", "Mobile", "0123456789ABCDEF", "AttrID", nullptr, 0},
    {"Phone", "Mobile", "3F2A9C01B7D4E5800", "AttrID", nullptr, 0},  // longer than any value
    {"Phone", "AppID", "4", "Mobile", "FFFFFFFFFFFFFFFF", 1},
    {"YouBian", "diqu", "宝鸡", "youbian", "721300", 2},
    {"YouBian", "diqu", "山南", "youbian", "", 1},
    {"YouBian", "diqu", "山南", "quhao", "0893", 1},
    {"YouBian", "diqu", "美国", "youbian", "", 1},
    {"YouBian", "youbian", "", "id", "1", 4},
    {"YouBian", "diqu", "西安／咸阳", "quhao", nullptr, 0},
    {"Many", "Id", "-1000", "Id", "-1000", 1},
    {"Many", "Name", "中文", "Id", "-997", 390},
};

// Each case as a table's first statement on its connection and as a later one: the answers
// must be the same.
TEST_F(AdoTest, LikeIsASubstringTestAndTheFirstStoredRowWins) {
  for (const bool warmed : {false, true}) {
    for (const LikeCase& c : kLikeCases) {
      const std::string sql = std::string("Select * from ") + c.table + " where " + c.column +
                              " like '%" + c.value + "%'  ";
      SCOPED_TRACE(sql + (warmed ? " (warmed)" : " (first)"));
      TADOConnection connection;
      connection.set_connection_string(ConnectionString());
      TADOQuery query(&connection);
      if (warmed) RunSql(query, std::string("Select * from ") + c.table);
      RunSql(query, sql);
      EXPECT_EQ(query.RecordCount(), c.count);
      EXPECT_EQ(query.Eof(), c.expected == nullptr);
      EXPECT_EQ(query.FieldByNameAsString(c.field), c.expected == nullptr ? "" : c.expected);
    }
  }
}

TEST_F(AdoTest, SelectAllReturnsEveryRowInStorageOrder) {
  TADOConnection connection;
  connection.set_connection_string(ConnectionString());
  TADOQuery query(&connection);
  RunSql(query, "select * from youbian");
  EXPECT_EQ(query.RecordCount(), 5u);
  ASSERT_EQ(query.FieldCount(), 5u);
  EXPECT_EQ(query.FieldName(2), "diqu");
  std::vector<std::string> seen;
  for (; !query.Eof(); query.Next()) {
    seen.push_back(query.FieldByNameAsString("DIQU") + "/" + (query.FieldIsNull(3) ? "null" : "-"));
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"北京/-", "宝鸡县/-", "宝鸡/-", "山南/-", "美国/null"}));
  EXPECT_EQ(query.FieldByNameAsString("diqu"), "");  // past the end: no current row
}

TEST_F(AdoTest, ErrorsAreDatabaseErrorsAndCloseTheQuery) {
  TADOConnection connection;
  connection.set_connection_string(ConnectionString());
  TADOQuery query(&connection);
  const char* const failing[] = {
      "Select * from Nope",
      "Select * from Phone where Nope like '%1%'",
      "Select * from MSysObjects",
  };
  for (const char* sql : failing) {
    SCOPED_TRACE(sql);
    RunSql(query, "Select * from Phone");
    query.Close();
    query.SQL().Clear();
    query.SQL().Add(sql);
    EXPECT_THROW(query.Open(), DatabaseError);
    EXPECT_FALSE(query.active());
    EXPECT_THROW(query.Eof(), DatabaseError);
  }
  RunSql(query, "Select * from Phone");
  EXPECT_THROW(query.FieldByNameAsString("Nope"), DatabaseError);
  TADOQuery orphan(nullptr);
  orphan.SQL().Add("Select * from Phone");
  EXPECT_THROW(orphan.Open(), DatabaseError);
}

TEST_F(AdoTest, OpenFailuresNameTheFile) {
  const std::string missing = std::string(KELMORA_BINARY_DIR) + "/testdata/no-such.mdb";
  const std::string not_jet = std::string(KELMORA_SOURCE_DIR) + "/CMakeLists.txt";
  for (const std::string& path : {missing, not_jet}) {
    TADOConnection connection;
    connection.set_connection_string("Data Source=" + path);
    TADOQuery query(&connection);
    query.SQL().Add("Select * from Phone");
    try {
      query.Open();
      ADD_FAILURE() << "opened " << path;
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_FALSE(connection.connected());
  }
}

#ifdef _WIN32
// Windows lists no handles of a process by path; an open that shares nothing with others fails
// while one is held, so the count is 0 or 1 there.
int OpenDescriptorsOn(const std::string& path) {
  int fd = -1;
  if (_wsopen_s(&fd, std::filesystem::path(path).wstring().c_str(), _O_RDONLY | _O_BINARY,
                _SH_DENYRW, 0) != 0) {
    return 1;
  }
  _close(fd);
  return 0;
}
#else
int OpenDescriptorsOn(const std::string& path) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == std::filesystem::path(path)) ++n;
  }
  return n;
}
#endif

TEST_F(AdoTest, CloseReleasesTheFileAndClosesQueries) {
  TADOConnection connection;
  connection.set_connection_string(ConnectionString());
  TADOQuery query1(&connection);
  TADOQuery query2(&connection);
  EXPECT_FALSE(connection.connected());  // opened by the first query, not before
  RunSql(query1, "Select * from Phone where Mobile like '%A1%'");
  RunSql(query2, "Select * from YouBian");
  EXPECT_TRUE(connection.connected());
  EXPECT_EQ(OpenDescriptorsOn(*path_), 1);
  connection.Close();
  EXPECT_FALSE(connection.connected());
  EXPECT_FALSE(query1.active());
  EXPECT_FALSE(query2.active());
  EXPECT_EQ(OpenDescriptorsOn(*path_), 0);
  RunSql(query1, "Select * from Phone where Mobile like '%A1%'");  // reopens on demand
  EXPECT_EQ(query1.FieldByNameAsString("AttrID"), "1");
  connection.Close();
  EXPECT_EQ(OpenDescriptorsOn(*path_), 0);
}

// LIKE '%v%' answers as a substring test on each row's decoded text, in storage order, on a
// table's first statement and on every later one: random substrings of stored values, random
// hex strings, single characters.
void ExpectLikeFindsTheDecodedSubstrings(const std::string& path, const std::string& table,
                                         const std::string& column, int rounds) {
  TADOConnection connection;
  connection.set_connection_string("Data Source=" + path);
  TADOQuery all(&connection);
  RunSql(all, "Select * from " + table);
  std::vector<std::string> values;  // every row, NULL as empty text
  for (; !all.Eof(); all.Next()) values.push_back(all.FieldByNameAsString(column));
  std::mt19937 rng(7);
  TADOQuery query(&connection);
  for (int i = 0; i < rounds; ++i) {
    std::string needle;
    const std::string& v = values[rng() % values.size()];
    if (i % 3 == 0 || v.empty()) {
      for (std::size_t k = 0, n = 1 + rng() % 4; k < n; ++k)
        needle += "0123456789ABCDEF"[rng() % 16];
    } else {
      const std::size_t from = rng() % v.size();
      needle = v.substr(from, 1 + rng() % (v.size() - from));
    }
    if (needle.find_first_of("%_['") != std::string::npos) continue;
    if (!jet::Utf8ToUtf16(needle).has_value()) continue;  // cut inside a character
    const std::string sql =
        "Select * from " + table + " where " + column + " like '%" + needle + "%'";
    SCOPED_TRACE(sql);
    std::vector<std::string> expected;
    for (const std::string& value : values) {
      if (value.find(needle) != std::string::npos) expected.push_back(value);
    }
    RunSql(query, sql);
    std::vector<std::string> found;
    for (; !query.Eof(); query.Next()) found.push_back(query.FieldByNameAsString(column));
    ASSERT_EQ(found, expected);
  }
}

TEST_F(AdoTest, LikeFindsTheDecodedSubstrings) {
  ExpectLikeFindsTheDecodedSubstrings(*path_, "Many", "Name", 200);
  ExpectLikeFindsTheDecodedSubstrings(*path_, "Many", "Id", 100);
}

TEST(AdoFixtureTest, LikeFindsTheDecodedSubstringsOn300kRows) {
  const std::string path = kelmora_test::Hex300kPath();
  if (path.empty()) GTEST_SKIP() << "hex300k fixture (or xz) absent";
  ExpectLikeFindsTheDecodedSubstrings(path, "Hex300k", "HexKey", 6);
  ExpectLikeFindsTheDecodedSubstrings(path, "Hex300k", "Num", 2);
}

}  // namespace
}  // namespace ado
