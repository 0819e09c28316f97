// kelmora-mkdb: builds the Jet 4 database the program ships, from a schema and CSV files.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/std_streams.h"
#include "tools/mkdb/mkdb.h"

namespace {

constexpr char kUsage[] =
    "usage: kelmora-mkdb --schema SCHEMA.json --out OUT.mdb [--csv-dir DIR] "
    "[--csv TABLE=PATH]...\n"
    "  --csv-dir DIR     folder the schema's \"csv\" names are relative to (default: the\n"
    "                    schema's folder)\n"
    "  --csv TABLE=PATH  read TABLE's rows from PATH instead\n"
    "Paths are UTF-8 text; on Windows the command line is read as Unicode, so Chinese names\n"
    "work whatever the system's code page. Messages on a Windows console show as characters.\n";

void Error(const std::string& text) {
  platform::WriteText(platform::StdStream::kError, "kelmora-mkdb: " + text);
}

int Run(int argc, char** argv) {
  mkdb::MkdbOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      platform::WriteText(platform::StdStream::kOutput, kUsage);
      return 0;
    }
    if (i + 1 >= argc) {
      Error(arg + " needs a value\n" + kUsage);
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--schema") {
      options.schema_path = value;
    } else if (arg == "--out") {
      options.out_path = value;
    } else if (arg == "--csv-dir") {
      options.csv_dir = value;
    } else if (arg == "--csv") {
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
        Error("--csv takes TABLE=PATH, not \"" + value + "\"\n");
        return 2;
      }
      options.csv_files[value.substr(0, eq)] = value.substr(eq + 1);
    } else {
      Error("unknown option " + arg + "\n" + kUsage);
      return 2;
    }
  }
  if (options.schema_path.empty() || options.out_path.empty()) {
    platform::WriteText(platform::StdStream::kError, kUsage);
    return 2;
  }
  const platform::Status s = mkdb::BuildDatabase(options);
  if (!s.ok()) {
    Error("error: " + s.message() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

// Anything the run does not report itself (memory running out while a huge file is read, a
// fault of our own) still ends in one line and status 1.
int main(int argc, char** argv) {
  return platform::RunTool(argc, argv, Run, "kelmora-mkdb: error: ", 1);
}
