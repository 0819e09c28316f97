// The workbook writer on its own, with a sheet of a few rows: a sheet of Excel's 1,048,576 rows
// takes too long for a unit test, and the rule that carries rows on into the next sheet is the
// same. The workbook is read back with openpyxl (xlsx_test.py --dump).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tools/lookup/xlsx_writer.h"

namespace lookup::cli {
namespace {

namespace fs = std::filesystem;

std::string Dump(const fs::path& workbook) {
  const std::string command =
      "/usr/bin/python3 '" KELMORA_XLSX_TEST "' --dump '" + workbook.string() + "'";
  std::string text;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    ::pclose(p);
  }
  return text;
}

class XlsxWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelmora-xlsx-writer-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(XlsxWriterTest, RowsGoOnInTheNextSheetUnderTheHeaderAgain) {
  struct Case {
    const char* name;
    bool header;
    std::string tsv;
    std::string sheets;
  };
  const Case cases[] = {
      {"header and seven records, three rows a sheet", true,
       "phone\tcity\n1\ta\n2\tb\n3\tc\n4\td\n5\te\n6\tf\n7\tg\n",
       "sheet Sheet1 frozen A2\nphone/bold | city/bold\n1 | a\n2 | b\n"
       "sheet Sheet2 frozen A2\nphone/bold | city/bold\n3 | c\n4 | d\n"
       "sheet Sheet3 frozen A2\nphone/bold | city/bold\n5 | e\n6 | f\n"
       "sheet Sheet4 frozen A2\nphone/bold | city/bold\n7 | g\n"},
      {"no header: every row of a sheet is a record", false, "1\ta\n2\tb\n3\tc\n4\td\n",
       "sheet Sheet1 frozen None\n1 | a\n2 | b\n3 | c\nsheet Sheet2 frozen None\n4 | d\n"},
      {"a sheet just full: no empty sheet after it; the last line without its end", true, "n\n1\n2",
       "sheet Sheet1 frozen A2\nn/bold\n1\n2\n"},
      {"a byte that is no UTF-8, and U+FFFF, which XML lacks, become U+FFFD", false,
       "a\xFF\xEF\xBF\xBF\n", "sheet Sheet1 frozen None\na\xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {"TSV escapes undone, leading zeros kept", false, "010\\t1\t0991\\\\x\n",
       "sheet Sheet1 frozen None\n010\t1 | 0991\\x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / "w.xlsx";
    auto writer = XlsxWriter::Create(path.string(), c.header, 3);
    ASSERT_TRUE(writer.ok()) << writer.status().message();
    // In pieces that cut lines and escapes anywhere, as the output buffer does.
    for (std::size_t at = 0; at < c.tsv.size(); at += 3) {
      ASSERT_TRUE((*writer)->Write(std::string_view(c.tsv).substr(at, 3)).ok());
    }
    ASSERT_TRUE((*writer)->Close().ok());
    EXPECT_EQ(Dump(path), c.sheets);
  }
}

TEST_F(XlsxWriterTest, RecordWiderThanASheetIsAnError) {
  const fs::path path = dir_ / "wide.xlsx";
  auto writer = XlsxWriter::Create(path.string(), false);
  ASSERT_TRUE(writer.ok());
  std::string line(XlsxWriter::kSheetColumns, '\t');  // one more field than tabs
  line += "\n";
  const platform::Status s = (*writer)->Write(line);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "a record of 16385 columns does not fit a sheet of 16384 columns");
  EXPECT_FALSE((*writer)->Write("1\n").ok());  // the failure sticks
  EXPECT_FALSE((*writer)->Close().ok());
}

}  // namespace
}  // namespace lookup::cli
