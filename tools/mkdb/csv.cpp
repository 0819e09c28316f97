#include "tools/mkdb/csv.h"

#include <vector>

namespace mkdb {

using platform::Status;

Status ForEachCsvRecord(
    std::string_view data,
    const std::function<Status(int line, std::span<const CsvField> fields)>& on_record) {
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  std::size_t pos = 0;
  int line = 1;
  std::size_t line_start = 0;
  std::string unquoted;  // holds quoted fields' text for the current record
  std::vector<std::pair<std::size_t, std::size_t>> quoted_spans;
  std::vector<CsvField> fields;
  auto error_at = [](int at_line, std::size_t column, const std::string& what) {
    return Status::InvalidArgument("line " + std::to_string(at_line) + ", column " +
                                   std::to_string(column) + ": " + what);
  };
  auto error = [&](std::size_t at, const std::string& what) {
    return error_at(line, at - line_start + 1, what);
  };
  while (pos < data.size()) {
    const int record_line = line;
    fields.clear();
    unquoted.clear();
    quoted_spans.clear();
    // Quoted texts go to `unquoted`; views into it are made once the record is complete, as
    // the buffer may move while it grows.
    std::vector<int> quoted_index;
    while (true) {
      CsvField f;
      if (pos < data.size() && data[pos] == '"') {
        const int open_line = line;
        const std::size_t open_column = pos - line_start + 1;
        ++pos;
        const std::size_t begin = unquoted.size();
        while (true) {
          if (pos >= data.size()) {
            return error_at(open_line, open_column, "quoted field is never closed");
          }
          const char c = data[pos];
          if (c == '"') {
            if (pos + 1 < data.size() && data[pos + 1] == '"') {
              unquoted.push_back('"');
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          if (c == '\n') {
            ++line;
            line_start = pos + 1;
          }
          unquoted.push_back(c);
          ++pos;
        }
        f.quoted = true;
        quoted_index.push_back(static_cast<int>(fields.size()));
        quoted_spans.emplace_back(begin, unquoted.size() - begin);
        if (pos < data.size() && data[pos] != ',' && data[pos] != '\n' && data[pos] != '\r') {
          return error(pos, "text after a closing quote");
        }
      } else {
        const std::size_t begin = pos;
        while (pos < data.size() && data[pos] != ',' && data[pos] != '\n' && data[pos] != '\r') {
          if (data[pos] == '"') return error(pos, "quote inside an unquoted field");
          ++pos;
        }
        f.text = data.substr(begin, pos - begin);
      }
      fields.push_back(f);
      if (pos < data.size() && data[pos] == ',') {
        ++pos;
        continue;
      }
      break;
    }
    // End of record: CR LF, LF, a lone CR, or the end of the data.
    if (pos < data.size() && data[pos] == '\r') {
      ++pos;
      if (pos < data.size() && data[pos] == '\n') ++pos;
    } else if (pos < data.size() && data[pos] == '\n') {
      ++pos;
    }
    ++line;
    line_start = pos;
    for (std::size_t k = 0; k < quoted_index.size(); ++k) {
      fields[static_cast<std::size_t>(quoted_index[k])].text =
          std::string_view(unquoted).substr(quoted_spans[k].first, quoted_spans[k].second);
    }
    Status s = on_record(record_line, fields);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace mkdb
