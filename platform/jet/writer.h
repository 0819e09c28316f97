// Builds a complete Jet 4 (Access 2000) database file in memory: page 0, the system tables
// the engine and Access keep (MSysObjects, MSysACEs, MSysQueries, MSysRelationships,
// MSysAccessObjects, MSysAccessXML) and the caller's tables with their rows and indexes.
//
// The file is made for reading: every table is written once, rows in the order they were
// added, so a full scan (data pages ascending, slots in order) meets them in that order.
// Usage maps, free-space figures, row counts, autonumber counters and index trees are
// written consistent with the rows. The same input always gives the same bytes: the creation
// date is a fixed value of the options, and nothing is random.
//
// Not thread-safe; one writer builds one file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/jet/format.h"
#include "platform/status.h"

namespace jet::writer {

using platform::Result;
using platform::Status;

// The definition types below are plain values: copyable and movable.
struct ColumnDef {
  std::string name{};  // UTF-8
  uint8_t type = kTypeLong;
  // Bytes in the row: for Text, 2 x characters; 0 takes the type's fixed length.
  uint16_t length = 0;
  bool autonumber = false;  // Long only: NULL values are numbered 1, 2, 3... (after the largest)
  bool compressed = false;  // Text: Unicode compression switch
  uint16_t sort_order = kSortChinesePrc;  // Text and Memo: LCID of the column's collation
  // Column flags; 0 derives them as Access does for a user column (fixed types kColFixed,
  // always kColCanBeNull, Autonumber kColAutonumber).
  uint8_t flags = 0;
  // Access's "DefaultValue" column property, as its expression text (e.g. "0").
  std::optional<std::string> default_value{};
};

struct IndexDef {
  std::string name{};                  // UTF-8
  std::vector<std::string> columns{};  // ascending, at most 10
  uint8_t flags = kIndexFlagAlways;    // not unique
  uint8_t kind = kIndexKindNormal;
  uint8_t cascade = 0;  // the two cascade bytes of the logical index (4 on Access's own tables)
};

struct TableDef {
  std::string name{};  // UTF-8; ASCII letters and digits (the catalogue index keys them)
  std::vector<ColumnDef> columns{};
  std::vector<IndexDef> indexes{};
  bool system = false;  // table type 0x53 instead of 0x4E
};

// One cell. Long/Integer/Byte/Boolean take int64_t, DateTime takes an OLE date (double), Text
// takes UTF-16, Binary takes bytes. OLE columns take small byte values, stored in the row
// itself; Memo columns accept only NULL.
using Value = std::variant<std::monostate, int64_t, double, std::u16string, std::vector<uint8_t>>;

// Fixed date the file carries: 2013-03-20 00:00:00 as an OLE date.
inline constexpr double kDefaultCreationDate = 41353.0;

struct WriterOptions {
  uint16_t sort_order = kSortChinesePrc;  // database-wide collation
  uint16_t code_page = kCodePageChinese;
  double creation_date = kDefaultCreationDate;  // header, catalogue rows
  bool prefix_compress_index_pages = true;      // share leading key bytes within index pages
};

class TableBuilder;

// Neither copyable nor movable: its TableBuilders point into it.
class DatabaseWriter {
 public:
  explicit DatabaseWriter(WriterOptions options = {});
  ~DatabaseWriter();
  DatabaseWriter(const DatabaseWriter&) = delete;
  DatabaseWriter& operator=(const DatabaseWriter&) = delete;

  // Declares a user table. InvalidArgument when the definition is unusable (empty or duplicate
  // names, unsupported types, an index over an unknown column or a text column, a row that
  // could not fit a page). The builder stays owned by the writer and valid until Finish.
  Result<TableBuilder*> AddTable(TableDef def);

  // The whole file. May be called once.
  Result<std::vector<uint8_t>> Finish();

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// Collects the rows of one table in the order given. Owned by its DatabaseWriter; neither
// copyable nor movable.
class TableBuilder {
 public:
  ~TableBuilder();
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;

  // Appends one row; `values` holds one value per column, in column order. InvalidArgument
  // naming the column when a value has the wrong kind or does not fit the column; nothing is
  // added then.
  Status AddRow(std::span<const Value> values);

  const TableDef& def() const;
  std::size_t row_count() const;
  // Room for about `rows` rows of `row_bytes` stored bytes in all; a hint, for speed only.
  void Reserve(std::size_t rows, std::size_t row_bytes);

  struct Rep;  // encoded rows and index keys, in writer.cpp
  explicit TableBuilder(std::unique_ptr<Rep> rep);

 private:
  friend class DatabaseWriter;
  std::unique_ptr<Rep> rep_;
};

// Encodes one row as it is stored on a data page (Jet 4 row layout). Exposed for tests.
// InvalidArgument as TableBuilder::AddRow.
Result<std::vector<uint8_t>> EncodeRow(const TableDef& def, std::span<const Value> values);

// Writes `bytes` to `path` through a temporary file in the same folder, renamed into place
// only when everything was written; on failure no file is left behind at either name.
Status WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace jet::writer
