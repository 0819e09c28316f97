// kelmora-mkdb: builds the Jet 4 database the program ships, from a schema and CSV files.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "tools/mkdb/mkdb.h"

namespace {

constexpr char kUsage[] =
    "usage: kelmora-mkdb --schema SCHEMA.json --out OUT.mdb [--csv-dir DIR] "
    "[--csv TABLE=PATH]...\n"
    "  --csv-dir DIR     folder the schema's \"csv\" names are relative to (default: the\n"
    "                    schema's folder)\n"
    "  --csv TABLE=PATH  read TABLE's rows from PATH instead\n";

int Run(int argc, char** argv) {
  mkdb::MkdbOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "kelmora-mkdb: %s needs a value\n%s", arg.c_str(), kUsage);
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
        std::fprintf(stderr, "kelmora-mkdb: --csv takes TABLE=PATH, not \"%s\"\n", value.c_str());
        return 2;
      }
      options.csv_files[value.substr(0, eq)] = value.substr(eq + 1);
    } else {
      std::fprintf(stderr, "kelmora-mkdb: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (options.schema_path.empty() || options.out_path.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const platform::Status s = mkdb::BuildDatabase(options);
  if (!s.ok()) {
    std::fprintf(stderr, "kelmora-mkdb: error: %s\n", s.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Anything the run does not report itself (memory running out while a huge file is read, a
// fault of our own) still ends in one line and status 1, never in an abort.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("kelmora-mkdb: error: not enough memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelmora-mkdb: error: %s\n", e.what());
  } catch (...) {
    std::fputs("kelmora-mkdb: error: unexpected failure\n", stderr);
  }
  return 1;
}
