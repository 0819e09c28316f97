// Runs the two accepted statements against one table and answers with the matching rows in
// storage order, by a scan of the stored bytes on every statement. LIKE '%v%' is a substring
// test on the column's text (an integer's decimal digits), NULL never matches, and an empty v
// matches every non-NULL row. Text is matched in its stored form, so most rows are rejected
// without being decoded; a scan of the shipped Phone table takes a few milliseconds, which is
// why no decoded copy of a column is kept between statements.
#pragma once

#include <string_view>
#include <vector>

#include "platform/jet/database.h"
#include "platform/status.h"

namespace ado {

// One table as seen by a connection. Copyable and movable (copies share the open file).
class TableSearch {
 public:
  explicit TableSearch(jet::Table table) : table_(std::move(table)) {}
  const jet::Table& table() const { return table_; }
  // All rows (COLUMN < 0) or those whose column COLUMN contains NEEDLE. Corruption for a
  // damaged page or row, met wherever it lies in the table.
  platform::Result<std::vector<jet::RowId>> Run(int column, std::string_view needle) const;

 private:
  jet::Table table_;
};

// Whether a column can be tested with LIKE: text, memo and the integer types.
bool IsSearchable(const jet::Column& column);

}  // namespace ado
