// Writes the seed corpora of the fuzzers into two folders: small valid files of our writer
// (whole-file mode and an empty patch list) for jet_open_fuzzer, and SQL texts for
// sql_parse_fuzzer. Generated at test time, so no binary seed lives in the repository.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/jet/sample_db.h"

namespace {

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jet_fuzz_seeds JET_DIR SQL_DIR\n");
    return 2;
  }
  const std::string jet = argv[1];
  const std::string sql = argv[2];
  for (const int rows : {0, 3, 40}) {
    const auto file = kelmora_test::BuildSampleDb(rows);
    Write(jet + "/whole_" + std::to_string(rows),
          std::string(1, '\0') + std::string(file.begin(), file.end()));
  }
  Write(jet + "/patch_none", std::string(1, '\1'));
  Write(jet + "/patch_tdef_rows", std::string("\1\x10\x30\x00\x00\x05", 6));
  const char* statements[] = {
      "Select * from Phone",
      "Select * from Phone where Mobile like '%3F2A9C01B7D4E580%'  \r\n",
      "select * FROM youbian WHERE diqu LIKE '%宝鸡%'",
      "Select * from Phone where Mobile like '%a%' or 1=1",
      ("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"C:\\WINDOWS\\_.dll\";"
       "Persist Security Info=False"),
  };
  int n = 0;
  for (const char* s : statements) Write(sql + "/seed_" + std::to_string(n++), s);
  return 0;
}
