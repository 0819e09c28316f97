// RFC 4180 CSV records: fields separated by commas, records by CR LF or LF; a field in double
// quotes may hold commas, line breaks and doubled quotes. A leading UTF-8 byte-order mark is
// skipped. Whether a field was quoted is kept, since an unquoted empty field means NULL while
// "" is the empty text.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace mkdb {

struct CsvField {
  std::string_view text;  // without quotes, doubled quotes undone
  bool quoted = false;
};

// Calls `on_record(line, fields)` for every record in order; `line` is the 1-based line where
// the record starts. Stops at the first error of the callback, or at malformed text
// (InvalidArgument naming line and column: a quote inside an unquoted field, text after a
// closing quote, a quote left open at the end).
platform::Status ForEachCsvRecord(
    std::string_view data,
    const std::function<platform::Status(int line, std::span<const CsvField> fields)>& on_record);

}  // namespace mkdb
