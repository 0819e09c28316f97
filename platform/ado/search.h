// Runs the two accepted statements against one table and answers with the matching rows in
// storage order. A table's first statement scans the stored bytes directly; from its second
// one on, the filtered column is kept decoded in memory, with a hash of whole values, so that
// a lookup costs microseconds instead of a scan. Both ways give the same rows: LIKE '%v%' is a
// substring test on the column's text (an integer's decimal digits), NULL never matches, and
// an empty v matches every non-NULL row.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jet/database.h"
#include "platform/status.h"

namespace ado {

// The decoded text of one column for every row of a table, in storage order.
class ColumnIndex {
 public:
  static platform::Result<std::unique_ptr<ColumnIndex>> Build(const jet::Table& table,
                                                              std::size_t column);
  // Ordinals (positions in storage order) of the rows whose text contains NEEDLE.
  std::vector<std::uint32_t> Find(std::string_view needle) const;
  const std::vector<jet::RowId>& rows() const { return rows_; }

 private:
  std::string_view Text(std::uint32_t ordinal) const {
    return std::string_view(arena_).substr(offsets_[ordinal],
                                           offsets_[ordinal + 1] - offsets_[ordinal]);
  }
  std::uint32_t FirstEqual(std::string_view value) const;
  std::vector<jet::RowId> rows_;
  std::string arena_;                   // all values back to back
  std::vector<std::uint32_t> offsets_;  // rows + 1 entries into arena_
  std::vector<bool> null_;
  std::size_t max_size_ = 0;  // longest non-NULL value, in bytes
  // Open-addressing table of ordinal + 1 (0 = empty) for the first row of each distinct value;
  // next_equal_ chains the later rows with that value, in storage order.
  struct Slot {
    std::uint32_t ordinal = 0;  // ordinal + 1 of the first row with the value; 0 = empty
    std::uint32_t tag = 0;      // upper half of the value's hash
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> next_equal_;
};

// One table as seen by a connection: its definition and what earlier statements left behind.
class TableSearch {
 public:
  explicit TableSearch(jet::Table table) : table_(std::move(table)) {}
  const jet::Table& table() const { return table_; }
  // All rows (COLUMN < 0) or those whose column COLUMN contains NEEDLE.
  platform::Result<std::vector<jet::RowId>> Run(int column, std::string_view needle);

 private:
  platform::Result<std::vector<jet::RowId>> ScanStored(int column, std::string_view needle) const;
  jet::Table table_;
  unsigned statements_ = 0;
  std::map<int, std::unique_ptr<ColumnIndex>> indexes_;
};

// Whether a column can be tested with LIKE: text, memo and the integer types.
bool IsSearchable(const jet::Column& column);

}  // namespace ado
