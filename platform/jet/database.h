// Read-only view of one Jet 4 (Access 2000) file: the catalogue of user tables, their
// definitions, and their rows in storage order (data pages by ascending page number, rows in
// slot order). Opening checks page 0 and reads the catalogue; table definitions and rows are
// read only when asked for. Every structure taken from the file is bounds-checked: a damaged
// or hostile file gives Corruption naming the page, never a crash, a loop or runaway memory.
// Nothing here throws. A Database and its Tables are immutable once open and may be shared
// between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jet/file.h"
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
  bool fixed() const;
  bool autonumber() const;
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

class Table {
 public:
  const TableDef& def() const { return def_; }
  // Data pages in storage order, from the owned-pages usage map.
  const std::vector<std::uint32_t>& pages() const { return pages_; }

  // Calls FN for every live row in storage order until it returns false. A lookup (moved) row
  // is met once. After a complete scan the number of rows must equal the definition's row
  // count. Corruption for a bad page or row; FN's own error stops the scan and is returned.
  using RowVisitor = std::function<platform::Status(const RowView& row, bool* more)>;
  platform::Status Scan(const RowVisitor& fn) const;

  // The row ID names, parsed; valid while this Table lives. Corruption if ID names no live
  // row of this table.
  platform::Result<RowView> Row(RowId id) const;
  // The same row, every column decoded.
  platform::Result<std::vector<Value>> ReadRow(RowId id) const;

 private:
  friend class Database;
  platform::Result<std::span<const std::uint8_t>> DataPage(std::uint32_t page) const;
  // Finds the bytes of the live row at PAGE/SLOT, following a lookup row to where its data
  // lies. *skip is set for a deleted row and for the pointer of a moved row whose data the
  // scan meets at its own place.
  platform::Status LocateRow(std::uint32_t page, std::uint32_t slot,
                             std::span<const std::uint8_t>* row, bool* skip) const;
  platform::Status ParseRow(RowId id, std::span<const std::uint8_t> row, RowView* view) const;
  platform::Status Corrupt(std::uint32_t page, std::string_view what) const;
  std::shared_ptr<const RandomAccessFile> file_;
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

// ASCII case-insensitive equality, as Jet compares object names.
bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace jet
