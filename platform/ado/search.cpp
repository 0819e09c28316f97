#include "platform/ado/search.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/jet/format.h"
#include "platform/jet/text.h"

namespace ado {

using platform::Result;
using platform::Status;

namespace {

bool IsIntegerType(std::uint8_t type) {
  return type == jet::kTypeLong || type == jet::kTypeInteger || type == jet::kTypeByte;
}

Status OutsideRow(const jet::RowView& row, const jet::Column& col) {
  return row.Corruption("column " + col.name + " lies outside the row");
}

// Appends the column's text for ROW (nothing for NULL) and says whether it was NULL.
Status AppendColumnText(const jet::RowView& row, std::size_t column, const jet::Column& col,
                        std::string* out, bool* is_null) {
  if (col.type == jet::kTypeText) {
    std::span<const std::uint8_t> raw;
    if (!row.Locate(column, &raw, is_null)) return OutsideRow(row, col);
    if (*is_null) return Status::Ok();
    Status s = jet::DecodeStoredText(raw, col.compressed, out);
    return s.ok() ? s : row.Corruption("column " + col.name + ": " + s.message());
  }
  auto value = row.Get(column);
  if (!value.ok()) return value.status();
  *is_null = value->is_null();
  if (value->kind == jet::Cell::Kind::kInteger) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value->integer).ptr;
    out->append(digits, end);
  } else {
    out->append(value->text);
  }
  return Status::Ok();
}

// The definition's row count, trusted only as far as the pages could hold it.
std::size_t ExpectedRows(const jet::Table& table) {
  return std::min<std::size_t>(table.info().row_count, table.pages().size() * 256);
}

}  // namespace

bool IsSearchable(const jet::Column& column) {
  return column.type == jet::kTypeText || column.type == jet::kTypeMemo ||
         IsIntegerType(column.type);
}

Result<std::vector<jet::RowId>> TableSearch::Run(int column, std::string_view needle) const {
  std::vector<jet::RowId> ids;
  Status s;
  if (column < 0) {
    ids.reserve(ExpectedRows(table_));
    s = table_.Scan([&](const jet::RowView& row, bool*) -> Status {
      ids.push_back(row.id());
      return Status::Ok();
    });
  } else if (const auto c = static_cast<std::size_t>(column);
             table_.info().columns[c].type == jet::kTypeText) {
    // Text is matched in its stored form: most rows are rejected without being decoded.
    const jet::StoredTextMatcher matcher(needle);
    const bool compressed = table_.info().columns[c].compressed;
    s = table_.Scan([&](const jet::RowView& row, bool*) -> Status {
      std::span<const std::uint8_t> raw;
      bool is_null = false;
      if (!row.Locate(c, &raw, &is_null)) return OutsideRow(row, table_.info().columns[c]);
      if (is_null) return Status::Ok();
      const int fast = matcher.MatchInline(raw, compressed);
      if (fast == 1) ids.push_back(row.id());
      if (fast >= 0) return Status::Ok();
      auto hit = matcher.Contains(raw, compressed);
      if (!hit.ok()) {
        return row.Corruption("column " + table_.info().columns[c].name + ": " +
                              hit.status().message());
      }
      if (*hit) ids.push_back(row.id());
      return Status::Ok();
    });
  } else {
    const jet::Column& col = table_.info().columns[c];
    std::string text;
    s = table_.Scan([&](const jet::RowView& row, bool*) -> Status {
      bool is_null = false;
      text.clear();
      Status t = AppendColumnText(row, c, col, &text, &is_null);
      if (!t.ok()) return t;
      if (!is_null && text.find(needle) != std::string::npos) ids.push_back(row.id());
      return Status::Ok();
    });
  }
  if (!s.ok()) return s;
  return ids;
}

}  // namespace ado
