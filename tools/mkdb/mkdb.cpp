#include "tools/mkdb/mkdb.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/jet/file.h"
#include "platform/os.h"

#include "tools/mkdb/csv.h"
#include "tools/mkdb/json.h"

namespace mkdb {

using platform::Result;
using platform::Status;

namespace {

bool IsSeparator(char c) {
  return std::string_view(platform::os::kPathSeparators).find(c) != std::string_view::npos;
}

// A name that does not depend on the folder it is read from: from the root, or (Windows) on a
// drive.
bool IsAbsolute(const std::string& name) {
  if (!name.empty() && IsSeparator(name[0])) return true;
#ifdef _WIN32
  if (name.size() >= 2 && name[1] == ':') return true;
#endif
  return false;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || IsAbsolute(name)) return name;
  if (IsSeparator(dir.back())) return dir + name;
  return dir + platform::os::kPathSeparators[0] + name;
}

std::string Where(const std::string& file, const JsonValue& v) {
  return file + ":" + std::to_string(v.line) + ":" + std::to_string(v.column) + ": ";
}

using Kind = JsonValue::Kind;

// Refuses keys outside `known`, so that a misspelt option is not silently ignored.
Status CheckKeys(const std::string& file, const JsonValue& obj,
                 std::initializer_list<std::string_view> known) {
  for (std::size_t i = 0; i < obj.keys.size(); ++i) {
    bool ok = false;
    for (std::string_view k : known) ok = ok || k == obj.keys[i];
    if (!ok) {
      return Status::InvalidArgument(Where(file, obj.items[i]) + "unknown key \"" +
                                     platform::Excerpt(obj.keys[i]) + "\"");
    }
  }
  return Status::Ok();
}

Result<jet::writer::ColumnDef> ParseColumn(const std::string& file, const JsonValue& c) {
  if (c.kind != Kind::kObject) {
    return Status::InvalidArgument(Where(file, c) + "a column must be an object");
  }
  Status s = CheckKeys(
      file, c, {"name", "type", "compressed", "sortOrder", "sortOrderVersion", "defaultValue"});
  if (!s.ok()) return s;
  const JsonValue* name = c.Find("name");
  const JsonValue* type = c.Find("type");
  if (!name || name->kind != Kind::kString || name->text.empty()) {
    return Status::InvalidArgument(Where(file, c) + "a column needs a \"name\"");
  }
  if (!type || type->kind != Kind::kString) {
    return Status::InvalidArgument(Where(file, c) + "column " + platform::Excerpt(name->text) +
                                   " needs a \"type\"");
  }
  jet::writer::ColumnDef col;
  col.name = name->text;
  const std::string& t = type->text;
  if (t == "Autonumber") {
    col.type = jet::kTypeLong;
    col.autonumber = true;
  } else if (t == "Long") {
    col.type = jet::kTypeLong;
  } else if (t == "Integer") {
    col.type = jet::kTypeInteger;
  } else if (t == "Byte") {
    col.type = jet::kTypeByte;
  } else if (t.size() > 6 && t.compare(0, 5, "Text(") == 0 && t.back() == ')') {
    int n = 0;
    const char* b = t.data() + 5;
    const char* e = t.data() + t.size() - 1;
    const auto [end, ec] = std::from_chars(b, e, n);
    if (ec != std::errc() || end != e || n < 1 || n > 255) {
      return Status::InvalidArgument(Where(file, *type) + "column " + platform::Excerpt(col.name) +
                                     ": Text(n) needs n from 1 to 255");
    }
    col.type = jet::kTypeText;
    col.length = static_cast<uint16_t>(2 * n);
  } else {
    return Status::InvalidArgument(Where(file, *type) + "column " + platform::Excerpt(col.name) +
                                   ": type \"" + platform::Excerpt(t) +
                                   "\" is not supported (Autonumber, Long, Integer, Byte, "
                                   "Text(n))");
  }
  if (const JsonValue* v = c.Find("compressed")) {
    if (v->kind != Kind::kBool) {
      return Status::InvalidArgument(Where(file, *v) + "\"compressed\" must be true or false");
    }
    if (v->boolean && col.type != jet::kTypeText) {
      return Status::InvalidArgument(Where(file, *v) + "column " + platform::Excerpt(col.name) +
                                     ": only text columns can be compressed");
    }
    col.compressed = v->boolean;
  }
  if (const JsonValue* v = c.Find("sortOrder")) {
    const auto n = v->AsInteger();
    if (!n || *n <= 0 || *n > 0xFFFF) {
      return Status::InvalidArgument(Where(file, *v) + "\"sortOrder\" must be an LCID");
    }
    col.sort_order = static_cast<uint16_t>(*n);
  }
  if (const JsonValue* v = c.Find("sortOrderVersion")) {
    if (v->AsInteger() != 0) {
      return Status::InvalidArgument(Where(file, *v) + "only \"sortOrderVersion\" 0 is supported");
    }
  }
  if (const JsonValue* v = c.Find("defaultValue")) {
    if (v->kind == Kind::kString) {
      col.default_value = v->text;
    } else if (v->kind == Kind::kNumber) {
      col.default_value = v->text;
    } else {
      return Status::InvalidArgument(Where(file, *v) +
                                     "\"defaultValue\" must be a number or a text");
    }
  }
  return col;
}

Result<jet::writer::IndexDef> ParseIndex(const std::string& file, const JsonValue& x) {
  if (x.kind != Kind::kObject) {
    return Status::InvalidArgument(Where(file, x) + "an index must be an object");
  }
  Status s =
      CheckKeys(file, x, {"name", "columns", "primary", "unique", "required", "ignoreNulls"});
  if (!s.ok()) return s;
  const JsonValue* name = x.Find("name");
  const JsonValue* columns = x.Find("columns");
  if (!name || name->kind != Kind::kString || name->text.empty()) {
    return Status::InvalidArgument(Where(file, x) + "an index needs a \"name\"");
  }
  if (!columns || columns->kind != Kind::kArray || columns->items.empty()) {
    return Status::InvalidArgument(Where(file, x) + "index " + platform::Excerpt(name->text) +
                                   " needs a list of \"columns\"");
  }
  for (const char* flag : {"primary", "unique", "required", "ignoreNulls"}) {
    if (const JsonValue* v = x.Find(flag)) {
      if (v->kind != Kind::kBool || v->boolean) {
        return Status::InvalidArgument(Where(file, *v) + "index " + platform::Excerpt(name->text) +
                                       ": \"" + flag +
                                       "\" is not supported (indexes are plain, ascending)");
      }
    }
  }
  jet::writer::IndexDef ix;
  ix.name = name->text;
  for (const JsonValue& c : columns->items) {
    if (c.kind != Kind::kString) {
      return Status::InvalidArgument(Where(file, c) + "index columns are names");
    }
    std::string col = c.text;
    if (col.size() > 4 && col.compare(col.size() - 4, 4, " ASC") == 0) col.resize(col.size() - 4);
    if (col.size() > 5 && col.compare(col.size() - 5, 5, " DESC") == 0) {
      return Status::InvalidArgument(Where(file, c) + "index " + platform::Excerpt(ix.name) +
                                     ": descending order is not supported");
    }
    ix.columns.push_back(col);
  }
  return ix;
}

// Parses one CSV field into the value its column takes.
Status ToValue(const jet::writer::ColumnDef& col, const CsvField& f, jet::writer::Value& out) {
  if (!f.quoted && (f.text.empty() || f.text == "\\N")) {
    out = std::monostate{};
    return Status::Ok();
  }
  if (col.type == jet::kTypeText) {
    auto text = jet::Utf8ToUtf16(f.text);
    if (!text) return Status::InvalidArgument("text is not valid UTF-8");
    out = std::move(*text);
    return Status::Ok();
  }
  // One sign at most: from_chars takes a '-' but not a '+', so a '+' is dropped first, and
  // what follows it must then be a digit.
  std::string_view t = f.text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  const bool digit_first = !t.empty() && t[0] >= '0' && t[0] <= '9';
  if (t.size() != f.text.size() && !digit_first) t = {};
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  const std::string quoted = "\"" + platform::Excerpt(f.text) + "\"";
  if (!t.empty() && ec == std::errc::result_out_of_range) {
    return Status::InvalidArgument("number " + quoted + " is too large");
  }
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
    return Status::InvalidArgument(quoted + " is not a whole number");
  }
  out = n;
  return Status::Ok();
}

}  // namespace

Result<std::vector<TableSource>> ParseSchema(std::string_view json, const std::string& schema_name,
                                             const std::string& csv_dir) {
  auto doc = ParseJson(json);
  if (!doc.ok()) return Status::InvalidArgument(schema_name + ": " + doc.status().message());
  const JsonValue& root = *doc;
  if (root.kind != Kind::kObject) {
    return Status::InvalidArgument(Where(schema_name, root) + "the schema must be an object");
  }
  Status s = CheckKeys(schema_name, root, {"format", "tables"});
  if (!s.ok()) return s;
  if (const JsonValue* f = root.Find("format")) {
    if (f->kind != Kind::kString || f->text != "V2000") {
      return Status::InvalidArgument(Where(schema_name, *f) +
                                     "only \"format\": \"V2000\" (Jet 4) is written");
    }
  }
  const JsonValue* tables = root.Find("tables");
  if (!tables || tables->kind != Kind::kArray) {
    return Status::InvalidArgument(Where(schema_name, root) + "the schema needs \"tables\"");
  }
  std::vector<TableSource> out;
  for (const JsonValue& t : tables->items) {
    if (t.kind != Kind::kObject) {
      return Status::InvalidArgument(Where(schema_name, t) + "a table must be an object");
    }
    s = CheckKeys(schema_name, t, {"name", "csv", "columns", "indexes"});
    if (!s.ok()) return s;
    TableSource src;
    const JsonValue* name = t.Find("name");
    if (!name || name->kind != Kind::kString || name->text.empty()) {
      return Status::InvalidArgument(Where(schema_name, t) + "a table needs a \"name\"");
    }
    src.def.name = name->text;
    if (const JsonValue* csv = t.Find("csv")) {
      if (csv->kind != Kind::kString || csv->text.empty()) {
        return Status::InvalidArgument(Where(schema_name, *csv) + "\"csv\" must name a file");
      }
      src.csv_path = JoinPath(csv_dir, csv->text);
      src.csv_shown = schema_name + ": table " + platform::Excerpt(src.def.name) + ": \"csv\": \"" +
                      platform::Excerpt(csv->text) + "\" (" + src.csv_path + ")";
    }
    const JsonValue* columns = t.Find("columns");
    if (!columns || columns->kind != Kind::kArray || columns->items.empty()) {
      return Status::InvalidArgument(Where(schema_name, t) + "table " +
                                     platform::Excerpt(src.def.name) + " needs \"columns\"");
    }
    for (const JsonValue& c : columns->items) {
      auto col = ParseColumn(schema_name, c);
      if (!col.ok()) return col.status();
      src.def.columns.push_back(std::move(*col));
    }
    if (const JsonValue* indexes = t.Find("indexes")) {
      if (indexes->kind != Kind::kArray) {
        return Status::InvalidArgument(Where(schema_name, *indexes) + "\"indexes\" must be a list");
      }
      for (const JsonValue& x : indexes->items) {
        auto ix = ParseIndex(schema_name, x);
        if (!ix.ok()) return ix.status();
        src.def.indexes.push_back(std::move(*ix));
      }
    }
    out.push_back(std::move(src));
  }
  return out;
}

Status LoadCsv(std::string_view data, const std::string& file_name,
               jet::writer::TableBuilder& table) {
  const jet::writer::TableDef& def = table.def();
  // For each CSV field, the column it fills (-1 before the header is read).
  std::vector<int> field_column;
  std::vector<std::string> header;
  std::vector<jet::writer::Value> values(def.columns.size());
  bool have_header = false;
  // Stored rows take at most about twice the CSV's bytes (UTF-16 for ASCII text, plus the
  // row's own offsets).
  const auto lines = static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n'));
  table.Reserve(lines, 2 * data.size() + 16 * lines);
  auto on_record = [&](int line, std::span<const CsvField> fields) -> Status {
    const std::string at = file_name + ":" + std::to_string(line) + ": ";
    if (!have_header) {
      have_header = true;
      std::vector<bool> seen(def.columns.size(), false);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string name(fields[i].text);
        header.push_back(name);
        int found = -1;
        for (std::size_t c = 0; c < def.columns.size(); ++c) {
          if (def.columns[c].name == name) found = static_cast<int>(c);
        }
        if (found < 0) {
          return Status::InvalidArgument(at + "column " + std::to_string(i + 1) + " \"" +
                                         platform::Excerpt(name) + "\" is not a column of table " +
                                         def.name);
        }
        if (seen[static_cast<std::size_t>(found)]) {
          return Status::InvalidArgument(at + "column \"" + name + "\" appears twice");
        }
        seen[static_cast<std::size_t>(found)] = true;
        field_column.push_back(found);
      }
      for (std::size_t c = 0; c < def.columns.size(); ++c) {
        if (!seen[c] && !def.columns[c].autonumber) {
          return Status::InvalidArgument(at + "the header lacks column \"" + def.columns[c].name +
                                         "\" of table " + def.name);
        }
      }
      return Status::Ok();
    }
    if (fields.size() != field_column.size()) {
      return Status::InvalidArgument(at + "record has " + std::to_string(fields.size()) +
                                     " fields, the header has " +
                                     std::to_string(field_column.size()));
    }
    for (jet::writer::Value& v : values) v = std::monostate{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto c = static_cast<std::size_t>(field_column[i]);
      Status s = ToValue(def.columns[c], fields[i], values[c]);
      if (!s.ok()) {
        return Status::InvalidArgument(at + "column " + std::to_string(i + 1) + " (" +
                                       def.columns[c].name + "): " + s.message());
      }
    }
    Status s = table.AddRow(values);
    if (!s.ok()) return Status::InvalidArgument(at + s.message());
    return Status::Ok();
  };
  // Errors of our own already name the file; the parser's name only line and column.
  bool record_failed = false;
  Status s = ForEachCsvRecord(data, [&](int line, std::span<const CsvField> fields) {
    Status r = on_record(line, fields);
    record_failed = !r.ok();
    return r;
  });
  if (!s.ok() && !record_failed) return Status::InvalidArgument(file_name + ": " + s.message());
  if (!s.ok()) return s;
  // Without its header a CSV says nothing about its columns: an empty file is a mistake (a
  // wrong path, a file cut off), not a table without rows.
  if (!have_header) return Status::InvalidArgument(file_name + ": no header line");
  return Status::Ok();
}

Status BuildDatabase(const MkdbOptions& options) {
  if (options.schema_path.empty()) return Status::InvalidArgument("no --schema given");
  if (options.out_path.empty()) return Status::InvalidArgument("no --out given");
  // Writing refuses a FIFO, a folder or a link at the output's place; said before the build,
  // which takes seconds, rather than after it.
  const platform::os::FileKind out_kind = platform::os::KindOf(options.out_path);
  if (out_kind != platform::os::FileKind::kMissing &&
      out_kind != platform::os::FileKind::kRegular) {
    return Status::IOError("cannot write " + options.out_path +
                           ": something other than a file stands there, and it is left alone");
  }
  auto schema_text = jet::ReadWholeFile(options.schema_path);
  if (!schema_text.ok()) return schema_text.status();
  std::string csv_dir = options.csv_dir;
  if (csv_dir.empty()) {
    const auto slash = options.schema_path.find_last_of(platform::os::kPathSeparators);
    csv_dir = slash == std::string::npos ? "." : options.schema_path.substr(0, slash);
  }
  auto tables = ParseSchema(*schema_text, options.schema_path, csv_dir);
  if (!tables.ok()) return tables.status();
  for (const auto& [name, path] : options.csv_files) {
    bool found = false;
    for (TableSource& t : *tables) {
      if (t.def.name == name) {
        t.csv_path = path;
        t.csv_shown = "--csv " + name + "=" + path;
        found = true;
      }
    }
    if (!found)
      return Status::InvalidArgument("--csv " + platform::Excerpt(name) +
                                     "=...: no such table in the schema");
  }
  jet::writer::DatabaseWriter writer(options.writer);
  for (TableSource& t : *tables) {
    const std::string name = t.def.name;
    auto builder = writer.AddTable(t.def);
    if (!builder.ok()) {
      return Status::InvalidArgument(options.schema_path + ": " + builder.status().message());
    }
    if (t.csv_path.empty()) continue;
    auto data = jet::ReadWholeFile(t.csv_path, t.csv_shown);
    if (!data.ok()) return data.status();
    Status s = LoadCsv(*data, t.csv_path, **builder);
    if (!s.ok()) return s;
  }
  auto bytes = writer.Finish();
  if (!bytes.ok()) return bytes.status();
  return jet::writer::WriteFileAtomically(options.out_path, *bytes);
}

}  // namespace mkdb
