// kelmora-mkdb's work, as a library so that tests can drive it: read the schema description
// (JSON), read each table's CSV file, and write the Jet 4 database.
//
// Schema: {"format": "V2000", "tables": [{"name", "csv", "columns": [{"name", "type",
// "compressed", "sortOrder", "sortOrderVersion", "defaultValue"}], "indexes": [{"name",
// "columns"}]}]}; types Autonumber, Long, Integer, Byte, Text(n) with n 1..255.
// CSV: UTF-8, a header line naming columns (required), then one record per row in storage
// order. An
// unquoted empty field or \N is NULL, "" is the empty text. Autonumber columns left empty or
// left out are numbered 1, 2, 3...
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jet/writer.h"
#include "platform/status.h"

namespace mkdb {

struct TableSource {
  jet::writer::TableDef def;
  std::string csv_path;   // empty: the table has no rows
  std::string csv_shown;  // how errors name the CSV: as the user gave it, and where it was
};

// Parses the schema. `schema_name` names the file in errors; "csv" entries are taken relative
// to `csv_dir`. InvalidArgument naming file, line and column for anything malformed or not
// supported.
platform::Result<std::vector<TableSource>> ParseSchema(std::string_view json,
                                                       const std::string& schema_name,
                                                       const std::string& csv_dir);

// Adds the rows of one CSV text to `table`. `file_name` names the file in errors, which also
// give the line and the column.
platform::Status LoadCsv(std::string_view data, const std::string& file_name,
                         jet::writer::TableBuilder& table);

struct MkdbOptions {
  std::string schema_path;
  std::string out_path;
  std::string csv_dir;                           // empty: the schema's folder
  std::map<std::string, std::string> csv_files;  // table name -> CSV path, overriding "csv"
  jet::writer::WriterOptions writer;
};

// The whole run: on any error nothing is written at out_path (an existing file there is left
// as it was).
platform::Status BuildDatabase(const MkdbOptions& options);

}  // namespace mkdb
