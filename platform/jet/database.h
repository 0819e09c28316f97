// Read-only view of one Jet 4 (Access 2000) file: the catalogue of user tables, their
// definitions, and their rows in storage order (data pages by ascending page number, rows in
// slot order). Opening checks page 0 and reads the catalogue; table definitions and rows are
// read only when asked for. Every structure taken from the file is bounds-checked: a damaged
// or hostile file gives Corruption naming the page, never a crash, a loop or runaway memory.
// Nothing here throws. A Database and its Tables are immutable once open and may be shared
// between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jet/file.h"
#include "platform/jet/format.h"
#include "platform/status.h"

namespace jet {

struct Column {
  std::string name;       // UTF-8
  std::uint8_t type = 0;  // ColumnType (format.h)
  std::uint16_t number = 0;
  std::uint16_t var_index = 0;
  std::uint16_t fixed_offset = 0;
  std::uint16_t length = 0;  // bytes
  std::uint8_t flags = 0;    // ColumnFlags (format.h)
  bool compressed = false;   // Unicode compression switch
  bool fixed() const { return (flags & kColFixed) != 0; }
  bool autonumber() const { return (flags & kColAutonumber) != 0; }
};

struct TableDef {
  std::string name;
  std::uint32_t page = 0;  // first definition page
  std::uint32_t row_count = 0;
  std::uint16_t var_columns = 0;
  std::vector<Column> columns;  // ascending column number
  // Position in `columns` of NAME, compared case-insensitively (ASCII), as Jet does; -1 if
  // there is none.
  int FindColumn(std::string_view name) const;
};

// One decoded cell. Date/time values read as text "yyyy-MM-dd HH:mm:ss".
struct Value {
  enum class Kind { kNull, kInteger, kText };
  Kind kind = Kind::kNull;
  std::int64_t integer = 0;
  std::string text;
  bool is_null() const { return kind == Kind::kNull; }
  // NULL → "", integers as decimal digits, text as is.
  std::string ToString() const;
};

// Row pointer in the file's own form: page << 8 | slot.
using RowId = std::uint32_t;

// A live row on a data page, parsed just enough to find each column's bytes.
class RowView {
 public:
  RowId id() const { return id_; }
  bool IsNull(std::size_t column) const;
  // Stored bytes of a non-NULL column (empty for NULL and for Boolean). Corruption if the row's
  // own offsets point outside it.
  platform::Result<std::span<const std::uint8_t>> Raw(std::size_t column) const;
  // NotSupported for a column type the engine does not decode.
  platform::Result<Value> Get(std::size_t column) const;
  // Raw without the error text, for hot loops: false where RawText gives Corruption.
  bool Locate(std::size_t column, std::span<const std::uint8_t>* out, bool* is_null) const;
  // Faster Raw for a text column: the stored bytes, or an empty span for NULL.
  platform::Status RawText(std::size_t column, std::span<const std::uint8_t>* out,
                           bool* is_null) const;
  // Corruption naming this row's table, page and slot.
  platform::Status Corruption(std::string_view what) const;

 private:
  friend class Table;
  const TableDef* def_ = nullptr;
  std::span<const std::uint8_t> row_;
  RowId id_ = 0;
  std::uint16_t column_count_ = 0;  // as stored in this row (older rows may have fewer)
  std::size_t mask_at_ = 0;         // null mask offset in row_
  std::uint16_t var_count_ = 0;
  std::size_t var_table_at_ = 0;  // offset of offset[0] (highest address); entries go down
  std::size_t var_limit_ = 0;     // variable data ends before this offset
  std::size_t fixed_limit_ = 0;
};

using Page = std::array<std::uint8_t, kPageSize>;

// A row read on its own, such as a query's current row: keeps a copy of its page.
class OwnedRow {
 public:
  const RowView& view() const { return view_; }

 private:
  friend class Table;
  std::unique_ptr<Page> page_;
  std::uint32_t page_number_ = 0;  // which page page_ holds; 0 = none reusable
  RowView view_;
};

class Table {
 public:
  const TableDef& def() const { return def_; }
  // Data pages in storage order, from the owned-pages usage map.
  const std::vector<std::uint32_t>& pages() const { return pages_; }

  // Calls FN for every live row in storage order until FN clears *more. The RowView is valid
  // during the call only. A moved row is met once. After a complete scan the number of rows
  // must equal the definition's row count. Corruption for a bad page or row; FN's own error
  // stops the scan and is returned.
  using RowVisitor = std::function<platform::Status(const RowView& row, bool* more)>;
  platform::Status Scan(const RowVisitor& fn) const { return ScanRows(fn); }
  // The same with the visitor inlined, for hot loops.
  template <typename Fn>
  platform::Status ScanRows(Fn&& fn) const;

  // The row ID names. Corruption if ID names no live row of this table.
  platform::Result<OwnedRow> Row(RowId id) const;
  // The same into *ROW, reusing the page it holds when ID lies on it (walking a result).
  platform::Status Row(RowId id, OwnedRow* row) const;
  // The same row, every column decoded.
  platform::Result<std::vector<Value>> ReadRow(RowId id) const;

 private:
  friend class Database;
  static constexpr std::uint32_t kChunkPages = 32;  // pages read per call while scanning
  static constexpr std::uint32_t kChunkGap = 4;     // foreign pages read through, not skipped
  platform::Status ReadPages(std::uint32_t first, std::uint32_t count, std::uint8_t* dst) const;
  // Type, owner and row-table checks of a page that the usage map calls ours.
  platform::Status CheckDataPage(const std::uint8_t* p, std::uint32_t page) const;
  // Finds the bytes of the live row at SLOT of page P (number PAGE), following a lookup row
  // to where its data lies (read into *scratch). *skip is set for a deleted row and for the
  // pointer of a moved row whose data the scan meets at its own place.
  platform::Status LocateRow(const std::uint8_t* p, std::uint32_t page, std::uint32_t slot,
                             std::span<const std::uint8_t>* row, bool* skip,
                             std::unique_ptr<Page>* scratch) const;
  platform::Status ParseRow(RowId id, std::span<const std::uint8_t> row, RowView* view) const;
  bool Parse(RowId id, std::span<const std::uint8_t> row, RowView* view) const;
  platform::Status Corrupt(std::uint32_t page, std::string_view what) const;
  platform::Status CountMismatch(std::uint64_t rows) const;
  std::shared_ptr<const RandomAccessFile> file_;
  std::uint32_t page_count_ = 0;
  TableDef def_;
  std::vector<std::uint32_t> pages_;
};

class Database {
 public:
  struct TableEntry {
    std::string name;
    std::uint32_t page = 0;  // definition page
    bool system = false;     // MSys* and other engine-owned tables
  };

  // Corruption if page 0 or the catalogue fails its checks; NotSupported if the file is a Jet
  // database of another version.
  static platform::Result<std::unique_ptr<Database>> Open(std::unique_ptr<RandomAccessFile> file);
  // IOError if the file cannot be opened.
  static platform::Result<std::unique_ptr<Database>> OpenPath(const std::string& path);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  std::uint32_t page_count() const { return page_count_; }
  const std::vector<TableEntry>& tables() const { return tables_; }
  // NAME compared case-insensitively (ASCII). NotFound if absent.
  platform::Result<Table> OpenTable(std::string_view name) const;
  // Definition at PAGE, for the catalogue's own table and for tests.
  platform::Result<Table> OpenTableAt(std::uint32_t page, std::string_view name) const;

 private:
  Database() = default;
  platform::Status ReadCatalog();
  std::shared_ptr<const RandomAccessFile> file_;
  std::uint32_t page_count_ = 0;
  std::vector<TableEntry> tables_;
};

inline bool RowView::IsNull(std::size_t column) const {
  const Column& col = def_->columns[column];
  if (col.number >= column_count_) return true;  // added after this row was written
  return (row_[mask_at_ + col.number / 8] & (1u << (col.number % 8))) == 0;
}

inline bool RowView::Locate(std::size_t column, std::span<const std::uint8_t>* out,
                            bool* is_null) const {
  const Column& col = def_->columns[column];
  *out = {};
  *is_null = IsNull(column);
  if (*is_null) return true;
  if (col.fixed()) {
    const std::size_t size = FixedLength(col.type) != 0 ? FixedLength(col.type) : col.length;
    const std::size_t at = 2 + std::size_t{col.fixed_offset};
    if (at + size > fixed_limit_) return false;
    *out = row_.subspan(at, size);
    return true;
  }
  if (col.var_index >= var_count_) {
    *is_null = true;  // the row predates this variable column
    return true;
  }
  const std::size_t at = var_table_at_ - 2 * std::size_t{col.var_index};
  const std::size_t start = GetU16(row_.data() + at);
  const std::size_t end = GetU16(row_.data() + at - 2);
  if (start > end || end > var_limit_) return false;
  *out = row_.subspan(start, end - start);
  return true;
}

inline platform::Status RowView::RawText(std::size_t column, std::span<const std::uint8_t>* out,
                                         bool* is_null) const {
  if (Locate(column, out, is_null)) return platform::Status::Ok();
  return Corruption("column " + def_->columns[column].name + " lies outside the row");
}

inline bool Table::Parse(RowId id, std::span<const std::uint8_t> row, RowView* view) const {
  view->def_ = &def_;
  view->row_ = row;
  view->id_ = id;
  if (row.size() < 2) return false;
  const std::uint16_t columns = GetU16(row.data());
  const std::size_t mask = NullMaskSize(columns);
  if (2 + mask > row.size()) return false;
  view->column_count_ = columns;
  view->mask_at_ = row.size() - mask;
  view->var_count_ = 0;
  view->fixed_limit_ = view->mask_at_;
  if (def_.var_columns == 0) return true;
  // Below the mask: var count, then offset[0], offset[1].. downwards, and the end of data.
  if (view->mask_at_ < 2 + 2 + 2) return false;
  const std::size_t count_at = view->mask_at_ - 2;
  const std::uint16_t vars = GetU16(row.data() + count_at);
  if (2 + 2 * std::size_t{vars} + 2 > count_at) return false;
  const std::size_t eod_at = count_at - 2 - 2 * std::size_t{vars};
  const std::size_t eod = GetU16(row.data() + eod_at);
  if (eod > eod_at) return false;
  view->var_count_ = vars;
  view->var_table_at_ = count_at - 2;
  view->var_limit_ = eod;
  view->fixed_limit_ = eod_at;
  return true;
}

inline platform::Status Table::ParseRow(RowId id, std::span<const std::uint8_t> row,
                                        RowView* view) const {
  if (Parse(id, row, view)) return platform::Status::Ok();
  return view->Corruption("its header, null mask or offset table lies outside the row");
}

template <typename Fn>
platform::Status Table::ScanRows(Fn&& fn) const {
  std::uint64_t rows = 0;
  std::vector<std::uint8_t> chunk;
  std::unique_ptr<Page> scratch;
  for (std::size_t i = 0; i < pages_.size();) {
    const std::uint32_t first = pages_[i];
    std::size_t j = i + 1;
    while (j < pages_.size() && pages_[j] - first < kChunkPages &&
           pages_[j] - pages_[j - 1] <= kChunkGap) {
      ++j;
    }
    const std::uint32_t span = pages_[j - 1] - first + 1;
    if (chunk.size() < std::size_t{span} * kPageSize) chunk.resize(std::size_t{span} * kPageSize);
    platform::Status s = ReadPages(first, span, chunk.data());
    if (!s.ok()) return s;
    for (; i < j; ++i) {
      const std::uint32_t page = pages_[i];
      const std::uint8_t* p = chunk.data() + std::size_t{page - first} * kPageSize;
      s = CheckDataPage(p, page);
      if (!s.ok()) return s;
      const std::size_t count = GetU16(p + kDataRowCountOffset);
      for (std::uint32_t slot = 0; slot < count; ++slot) {
        const RowSlot at = ReadRowSlot(p, slot);
        std::span<const std::uint8_t> row;
        if (!at.deleted() && !at.lookup() && at.InPage(count)) {
          row = std::span<const std::uint8_t>(p + at.start, at.end - at.start);  // plain, live
        } else {
          bool skip = false;
          s = LocateRow(p, page, slot, &row, &skip, &scratch);
          if (!s.ok()) return s;
          if (skip) continue;
        }
        RowView view;
        if (!Parse(MakeRowPointer(page, static_cast<std::uint8_t>(slot)), row, &view)) {
          return ParseRow(view.id(), row, &view);
        }
        ++rows;
        bool more = true;
        platform::Status visited = fn(view, &more);
        if (!visited.ok()) return visited;
        if (!more) return platform::Status::Ok();
      }
    }
  }
  if (rows != def_.row_count) return CountMismatch(rows);
  return platform::Status::Ok();
}

}  // namespace jet
