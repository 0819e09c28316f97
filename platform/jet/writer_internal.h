// Pieces of the database writer shared by its source files; not part of the public interface.
// The writer's parts, in the order a table goes through them: its layout and row encoding
// (writer_row.cpp), the data pages and usage maps (writer_pages.cpp), the index trees
// (writer_index.cpp) and the definition page (writer_tdef.cpp); then the system tables
// (writer_catalog.cpp), page 0 and the free-page map (writer_page0.cpp), all assembled by
// writer.cpp. Writing the finished bytes to disk is writer_file.cpp, the one part that calls
// the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/jet/writer.h"

namespace jet::writer::internal {

// ---------------------------------------------------------------------------------------------
// Layout and row encoding (writer_row.cpp)

// Where each column of a table lives in a row and in the table definition.
struct ColumnLayout {
  std::u16string name;
  uint8_t type = 0;
  uint8_t flags = 0;
  uint8_t ext_flags = 0;
  uint16_t number = 0;
  uint16_t var_index = 0;     // variable columns: their order; fixed: variable columns before
  uint16_t fixed_offset = 0;  // fixed columns: offset in the fixed area
  uint16_t length = 0;        // bytes
  uint16_t sort_order = 0;
  bool fixed = false;
};

struct TableLayout {
  std::vector<ColumnLayout> columns;
  std::vector<uint16_t> var_columns;  // column numbers in var-index order
  uint16_t fixed_size = 0;
  std::vector<std::vector<uint16_t>> index_columns;  // per index, column numbers
};

// Checks a definition and works out its layout. InvalidArgument names what is wrong.
Result<TableLayout> MakeLayout(const TableDef& def);

// The values of one row, with the number an autonumber column receives in place of its NULL.
struct RowValues {
  std::span<const Value> values;
  std::size_t numbered_column = SIZE_MAX;  // none
  const Value* number = nullptr;
  const Value& operator[](std::size_t i) const {
    return i == numbered_column ? *number : values[i];
  }
  std::size_t size() const { return values.size(); }
};

// Appends the stored row to `out`; on error `out` is left as it was.
Status EncodeRowInto(const TableDef& def, const TableLayout& layout, const RowValues& values,
                     std::vector<uint8_t>& out);

// ---------------------------------------------------------------------------------------------
// Pages and usage maps (writer_pages.cpp)

// The file being built, page by page. Copyable and movable (a plain buffer).
class PageFile {
 public:
  uint32_t Allocate() {
    bytes_.resize(bytes_.size() + kPageSize, 0);
    return static_cast<uint32_t>(bytes_.size() / kPageSize - 1);
  }
  void Reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  uint8_t* page(uint32_t n) { return bytes_.data() + std::size_t{n} * kPageSize; }
  uint32_t page_count() const { return static_cast<uint32_t>(bytes_.size() / kPageSize); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// InvalidArgument: the file would pass the 2 GB a Jet 4 file may hold.
Status TooLarge();
// Sets a fresh page's type and the marker byte every page carries.
void InitPage(uint8_t* p, uint8_t type);
// Lays `rows` onto a fresh data page from the end downwards, slot 0 first.
void WriteDataPage(uint8_t* p, uint32_t owner, const std::vector<std::span<const uint8_t>>& rows);
// Whether a row of `row_size` bytes still fits a data page holding `rows_on_page` rows of
// `bytes_on_page` bytes in all.
bool RowFits(std::size_t rows_on_page, std::size_t bytes_on_page, std::size_t row_size);
// A usage map row listing `pages` (ascending). Maps spanning more than an inline map's 512
// pages become reference maps, whose bitmap pages are allocated here.
std::vector<uint8_t> MakeUsageMap(PageFile& file, const std::vector<uint32_t>& pages);

// ---------------------------------------------------------------------------------------------
// Index trees (writer_index.cpp)

// One row's key in an index: where its bytes lie in the index's key pool, and the row.
struct IndexEntry {
  uint32_t key_offset;
  uint16_t key_length;
  uint16_t slot;
  uint32_t page_index;  // data page, counted from the table's first
};

// Index key of one column value, appended to `out`.
void AppendKey(const ColumnLayout& col, const Value& v, std::vector<uint8_t>& out);

struct BuiltIndex {
  uint32_t root = 0;
  std::vector<uint32_t> pages;  // every page of the tree
  uint32_t distinct = 0;        // distinct keys
};

// Sorts `entries` by key (equal keys keep their order, which is row order) and writes the
// tree over them, owned by the definition at `owner`.
BuiltIndex WriteIndex(PageFile& file, uint32_t owner, const std::vector<uint8_t>& pool,
                      std::vector<IndexEntry>& entries, const std::vector<uint32_t>& data_pages,
                      bool prefix_compress);

// ---------------------------------------------------------------------------------------------
// Table definition page (writer_tdef.cpp)

// What the definition page of one table records besides its layout.
struct TableDefPage {
  uint32_t page = 0;
  uint32_t rows = 0;
  uint32_t autonumber = 0;  // last number issued
  uint32_t map_page = 0;    // the data page holding the table's usage-map rows, in this order:
                            // owned pages, free space, one per index, two per long-value column
  const std::vector<BuiltIndex>* indexes = nullptr;
};

// Writes the definition of `def` onto its page. InvalidArgument if it does not fit one page.
Status WriteTableDefinition(PageFile& file, const TableDef& def, const TableLayout& layout,
                            const TableDefPage& facts);

// ---------------------------------------------------------------------------------------------
// Page 0 and the free-page map (writer_page0.cpp)

// The database header, masked as the engine expects it.
void WriteHeaderPage(uint8_t* page0, const WriterOptions& options);
// Page 1: no free pages; the pages past the end, within the map's reach, marked free.
void WriteFreePageMap(PageFile& file);

// ---------------------------------------------------------------------------------------------
// System tables (writer_catalog.cpp)

// The system tables every database holds, and their rows, from the TDEF pages of the user
// tables and of MSysAccessObjects / MSysAccessXML.
struct CatalogTable {
  std::string name;
  uint32_t tdef_page = 0;
  std::vector<uint8_t> properties;  // property list for LvProp; empty for none
};
struct CatalogInput {
  double date = 0;
  uint32_t access_objects_page = 0;
  uint32_t access_xml_page = 0;
  std::vector<CatalogTable> user_tables;
};
// The property list holding the columns' DefaultValue properties; empty if no column has one.
std::vector<uint8_t> ColumnPropertyList(const TableDef& def);
// The database's own properties, kept with the catalogue row MSysDb.
std::vector<uint8_t> DatabasePropertyList();
TableDef MSysObjectsDef();
TableDef MSysACEsDef();
TableDef MSysQueriesDef();
TableDef MSysRelationshipsDef();
TableDef MSysAccessObjectsDef();
TableDef MSysAccessXMLDef();
std::vector<std::vector<Value>> MSysObjectsRows(const CatalogInput& input);
std::vector<std::vector<Value>> MSysACEsRows(const CatalogInput& input);

}  // namespace jet::writer::internal
