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
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jet/file.h"
#include "platform/jet/format.h"
#include "platform/status.h"

namespace jet {

// One column as the table's definition declares it. Plain value: copyable and movable.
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

// What a table's definition pages say about it, as read. Plain value: copyable and movable.
struct TableInfo {
  std::string name;
  std::uint32_t page = 0;  // first definition page
  std::uint32_t row_count = 0;
  std::uint16_t var_columns = 0;
  std::vector<Column> columns;  // ascending column number
  // Position in `columns` of NAME, compared as Jet compares names (NamesEqual); -1 if there is
  // none.
  int FindColumn(std::string_view name) const;
};

// One decoded cell. Date/time values read as text "yyyy-MM-dd HH:mm:ss". Plain value:
// copyable and movable.
struct Cell {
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

// A live row on a data page, parsed just enough to find each column's bytes. A view into a
// page buffer it does not own: copyable and movable, valid while that buffer is.
class RowView {
 public:
  RowId id() const { return id_; }
  bool IsNull(std::size_t column) const;
  // The stored bytes of a column (empty for NULL and for Boolean), without building an error:
  // false when the row's own offsets put the column outside the row.
  bool Locate(std::size_t column, std::span<const std::uint8_t>* out, bool* is_null) const;
  // The decoded value. Corruption as Locate; NotSupported for a type the engine does not read.
  platform::Result<Cell> Get(std::size_t column) const;
  // Corruption naming this row's table, page and slot.
  platform::Status Corruption(std::string_view what) const;

 private:
  friend class Table;
  const TableInfo* info_ = nullptr;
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

// A row read on its own, such as a query's current row: keeps a copy of its page. Movable,
// not copyable (the view points into the page it owns).
class OwnedRow {
 public:
  OwnedRow() = default;
  OwnedRow(OwnedRow&&) = default;
  OwnedRow& operator=(OwnedRow&&) = default;
  OwnedRow(const OwnedRow&) = delete;
  OwnedRow& operator=(const OwnedRow&) = delete;
  const RowView& view() const { return view_; }

 private:
  friend class Table;
  std::unique_ptr<Page> page_;
  std::uint32_t page_number_ = 0;  // which page page_ holds; 0 = none reusable
  RowView view_;
};

// One table of an open database. Copyable and movable: copies share the open file and read
// the same rows.
class Table {
 public:
  const TableInfo& info() const { return info_; }
  // Data pages in storage order, from the owned-pages usage map.
  const std::vector<std::uint32_t>& pages() const { return pages_; }

  // Calls FN(const RowView&, bool* more) -> platform::Status for every live row in storage
  // order until FN clears *more. The RowView is valid during the call only. A moved row is met
  // once. After a complete scan the number of rows must equal the definition's row count.
  // Corruption for a bad page or row; FN's own error stops the scan and is returned.
  template <typename Fn>
  platform::Status Scan(Fn&& fn) const;

  // The row ID names into *ROW, reusing the page it holds when ID lies on it (walking a
  // result). Corruption if ID names no live row of this table.
  platform::Status Row(RowId id, OwnedRow* row) const;
  // The same row, every column decoded.
  platform::Result<std::vector<Cell>> ReadRow(RowId id) const;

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
  // Reads the row's header, null mask and offset table; false when they lie outside the row.
  bool Parse(RowId id, std::span<const std::uint8_t> row, RowView* view) const;
  platform::Status ParseFailed(const RowView& view) const;
  platform::Status Corrupt(std::uint32_t page, std::string_view what) const;
  platform::Status CountMismatch(std::uint64_t rows) const;
  std::shared_ptr<const RandomAccessFile> file_;
  std::uint32_t page_count_ = 0;
  TableInfo info_;
  std::vector<std::uint32_t> pages_;
};

// An open database file. Neither copyable nor movable: callers hold it by unique_ptr (or
// shared_ptr, to share it between threads).
class Database {
 public:
  // One catalogue entry of type table. Plain value: copyable and movable.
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
  // NAME compared as Jet compares names (NamesEqual). NotFound if absent.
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

}  // namespace jet

// The bodies of the row-level calls above, inline because every scan runs them once per row.
#include "platform/jet/database_inl.h"  // IWYU pragma: export
