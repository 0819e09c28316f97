// Files our writer makes, read by our engine, by mdbtools (mdb-export) and by the npm package
// mdb-reader: the same rows, in the same storage order. Skips a reader that is not installed.
// Known quirk: mdbtools exports an empty text as NULL, so for it "" and \N compare equal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/jet/database.h"
#include "platform/jet/writer.h"
#include "tests/jet/jet_test_util.h"
#include "tests/jet/sample_db.h"

namespace {

using Lines = std::vector<std::string>;

struct Subject {
  std::string path;
  Lines tables;
};

const std::vector<Subject>& Subjects() {
  static const std::vector<Subject> subjects = [] {
    std::vector<Subject> list;
    const std::string dir = KELMORA_BINARY_DIR "/testdata";
    std::filesystem::create_directories(dir);
    const std::string sample = dir + "/oracle_sample.mdb";
    const std::string phone = dir + "/oracle_phone320k.mdb";
    EXPECT_TRUE(jet::writer::WriteFileAtomically(sample, kelmora_test::BuildSampleDb()).ok());
    EXPECT_TRUE(jet::writer::WriteFileAtomically(phone, kelmora_test::BuildPhoneDb(320000)).ok());
    list.push_back({sample, {"Attribution", "Phone", "YouBian", "Many"}});
    list.push_back({phone, {"Phone"}});
    list.push_back({KELMORA_DATABASE_FILE, {"Attribution", "Phone", "YouBian"}});
    return list;
  }();
  return subjects;
}

bool Have(const std::string& command) {
  return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// Output lines of COMMAND; ok is false when it fails.
Lines RunCommand(const std::string& command, bool* ok) {
  Lines lines;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  *ok = pipe != nullptr;
  if (!*ok) return lines;
  std::string current;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        lines.push_back(std::move(current));
        current.clear();
      } else {
        current += buffer[i];
      }
    }
  }
  *ok = pclose(pipe.release()) == 0;
  return lines;
}

std::string Quote(const std::string& path) {
  EXPECT_EQ(path.find('\''), std::string::npos) << path;
  return "'" + path + "'";
}

Lines Ours(const std::string& path, const std::string& table) {
  auto db = jet::Database::OpenPath(path);
  EXPECT_TRUE(db.ok()) << db.status().ToString();
  if (!db.ok()) return {};
  auto rows = kelmora_test::DumpTable(**db, table);
  EXPECT_TRUE(rows.ok()) << rows.status().ToString();
  return rows.ok() ? *rows : Lines{};
}

// mdbtools writes an empty text as NULL.
std::string EmptyAsNull(const std::string& line) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    const std::string field = line.substr(start, tab == std::string::npos ? tab : tab - start);
    out += field.empty() ? "\\N" : field;
    if (tab == std::string::npos) return out;
    out += '\t';
    start = tab + 1;
  }
}

void ExpectSameLines(const Lines& ours, const Lines& theirs) {
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i], theirs[i]) << "line " << i;
  }
}

TEST(JetOracleTest, MdbToolsReadsTheSameRows) {
  if (!Have("mdb-export") || !Have("mdb-ver")) GTEST_SKIP() << "mdbtools not installed";
  for (const Subject& s : Subjects()) {
    SCOPED_TRACE(s.path);
    bool ok = false;
    const Lines version = RunCommand("mdb-ver " + Quote(s.path), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(version, Lines{"JET4"});
    for (const std::string& table : s.tables) {
      SCOPED_TRACE(table);
      const Lines theirs = RunCommand(
          "mdb-export -d \"$(printf '\\t')\" -Q -e -0 '\\N' " + Quote(s.path) + " " + table, &ok);
      ASSERT_TRUE(ok);
      Lines ours = Ours(s.path, table);
      for (std::size_t i = 1; i < ours.size(); ++i) ours[i] = EmptyAsNull(ours[i]);
      ExpectSameLines(ours, theirs);
    }
  }
}

TEST(JetOracleTest, MdbReaderReadsTheSameRows) {
  const std::string script = KELMORA_SOURCE_DIR "/tests/oracle/dump.js";
  if (!Have("node")) GTEST_SKIP() << "node not installed";
  if (!std::filesystem::exists(KELMORA_SOURCE_DIR "/tests/oracle/node_modules/mdb-reader")) {
    GTEST_SKIP() << "mdb-reader not installed (npm ci in tests/oracle)";
  }
  for (const Subject& s : Subjects()) {
    SCOPED_TRACE(s.path);
    for (const std::string& table : s.tables) {
      SCOPED_TRACE(table);
      bool ok = false;
      const Lines theirs =
          RunCommand("node " + Quote(script) + " " + Quote(s.path) + " " + table, &ok);
      ASSERT_TRUE(ok);
      ExpectSameLines(Ours(s.path, table), theirs);
    }
  }
}

}  // namespace
