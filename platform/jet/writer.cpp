/*
 * Collects table rows in encoded form and lays them out as a complete database image in memory.
 * AddRow encodes a row, assigns it a data page and slot and builds its index keys at once, which
 * leaves Finish to give out page numbers and write. Finish allocates the definition pages of the
 * user tables before it writes any table, then writes user tables, system tables, free-page map
 * and header in that order. Until real page numbers exist, rows and index entries refer to a data
 * page by its position within the table.
 */
#include "platform/jet/writer.h"

#include <algorithm>
#include <limits>

#include "platform/jet/writer_internal.h"

namespace jet::writer {

using internal::BuiltIndex;
using internal::IndexEntry;
using internal::PageFile;
using internal::TableLayout;

// ---------------------------------------------------------------------------------------------
// TableBuilder

struct TableBuilder::Rep {
  TableDef def;
  TableLayout layout;
  // Encoded rows back to back. Row k runs from row_ends[k - 1], or 0 for the first row, up to
  // row_ends[k]: rows of 30 and 20 bytes give the ends 30 and 50.
  std::vector<uint8_t> row_bytes;
  std::vector<uint32_t> row_ends;
  // Data pages as runs of rows: first row of each page.
  std::vector<uint32_t> page_first_row;
  std::size_t page_bytes = 0;  // row bytes on the last page
  // One pool and one entry list per index, in the order of layout.index_columns. Entries hold an
  // offset and a length instead of a pointer, so a pool may reallocate as it grows.
  std::vector<std::vector<uint8_t>> key_pools;
  std::vector<std::vector<IndexEntry>> index_entries;
  int64_t autonumber = 0;  // last number handed out
};

namespace {

// Room the index key of one Long column takes: flag byte and four value bytes.
constexpr std::size_t kLongKeySize = 5;
// Most tables a database may hold besides the system tables: their usage maps share one page
// per table, and 64 pages more keep the file below the 2 GB limit.
constexpr std::size_t kMaxUsageMaps = 50;
// Used twice: as the base of EstimateBytes, and as the margin WriteUsageMaps keeps for pages still
// to be allocated after its check.
constexpr std::size_t kSystemPagesEstimate = 64;
// Access's system tables; no user table may take their names.
constexpr const char* kSystemTableNames[] = {"MSysObjects",       "MSysACEs",
                                             "MSysQueries",       "MSysRelationships",
                                             "MSysAccessObjects", "MSysAccessXML"};

// Callers must have checked the layout, as it is dereferenced here without a test. The key pools
// and entry lists get their final count here, because AddRow and WriteTable index them by index
// number.
std::unique_ptr<TableBuilder::Rep> NewRep(TableDef def, Result<TableLayout> layout) {
  auto rep = std::make_unique<TableBuilder::Rep>();
  rep->def = std::move(def);
  rep->layout = std::move(*layout);
  rep->key_pools.resize(rep->layout.index_columns.size());
  rep->index_entries.resize(rep->layout.index_columns.size());
  return rep;
}

// Gives the row's NULL autonumber value its number, or raises the counter past a number the
// row brings; *counter is the last number handed out.
Status NumberRow(const TableDef& def, std::span<const Value> values, int64_t* counter,
                 Value* number, internal::RowValues* row) {
  if (values.size() != def.columns.size()) return Status::Ok();  // EncodeRowInto refuses it
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!def.columns[i].autonumber) continue;
    if (std::holds_alternative<std::monostate>(values[i])) {
      // The largest value itself can still be handed out; only the NULL after it is refused. The
      // counter has 64 bits, so the comparison cannot wrap.
      if (*counter >= std::numeric_limits<int32_t>::max()) {
        return Status::InvalidArgument("column " + def.columns[i].name +
                                       ": autonumber passes the largest Long Integer");
      }
      // The caller's Value must already hold an int64_t, or std::get throws. The row keeps a
      // pointer to it, so it has to outlive the encoding of the row and its keys.
      std::get<int64_t>(*number) = ++*counter;
      row->numbered_column = i;
      row->number = number;
    } else if (std::holds_alternative<int64_t>(values[i])) {
      // A given number only ever raises the counter: after 4, a given 10 makes the next NULL 11,
      // while a given 3 leaves the counter alone.
      const int64_t given = std::get<int64_t>(values[i]);
      if (given < 1) {
        return Status::InvalidArgument("column " + def.columns[i].name +
                                       ": autonumber values start at 1");
      }
      *counter = std::max(*counter, given);
    }
  }
  return Status::Ok();
}

// The data pages of a table, consecutive, in row order.
Result<std::vector<uint32_t>> WriteDataPages(PageFile& file, uint32_t tdef_page,
                                             const TableBuilder::Rep& r) {
  std::vector<uint32_t> data_pages;
  const std::size_t rows = r.row_ends.size();
  // A table without rows has no page starts and so gets no data page.
  for (std::size_t pi = 0; pi < r.page_first_row.size(); ++pi) {
    const uint32_t pg = file.Allocate();
    if (pg >= kMaxFilePages) return internal::TooLarge();
    data_pages.push_back(pg);
    const std::size_t first = r.page_first_row[pi];
    // A page ends where the next one starts, the last one at the row count. Starts 0, 3, 5 with
    // six rows give rows 0-2, 3-4 and 5.
    const std::size_t last = pi + 1 < r.page_first_row.size() ? r.page_first_row[pi + 1] : rows;
    std::vector<std::span<const uint8_t>> page_rows;
    for (std::size_t k = first; k < last; ++k) {
      const uint32_t b = k == 0 ? 0 : r.row_ends[k - 1];
      page_rows.emplace_back(r.row_bytes.data() + b, r.row_ends[k] - b);
    }
    internal::WriteDataPage(file.page(pg), tdef_page, page_rows);
  }
  return data_pages;
}

// The table's usage maps, one row each on `map_page`: owned pages, pages with free space, one
// per index, two per long-value column.
Status WriteUsageMaps(PageFile& file, uint32_t map_page, const TableBuilder::Rep& r,
                      const std::vector<uint32_t>& data_pages,
                      const std::vector<BuiltIndex>& built) {
  // Below the 2 GB limit, a reference map's 17 bitmap pages cover every page.
  if (file.page_count() + kSystemPagesEstimate >= kMaxFilePages) return internal::TooLarge();
  std::vector<std::vector<uint8_t>> maps;
  maps.push_back(internal::MakeUsageMap(file, data_pages));
  std::vector<uint32_t> with_room;
  // Only the last page is listed as having room: AddRow leaves a page once a row does not fit and
  // never returns to it.
  if (!data_pages.empty()) with_room.push_back(data_pages.back());
  maps.push_back(internal::MakeUsageMap(file, with_room));
  for (const BuiltIndex& b : built) maps.push_back(internal::MakeUsageMap(file, b.pages));
  for (const internal::ColumnLayout& c : r.layout.columns) {
    if (!IsLongValueType(c.type)) continue;
    // Both maps of a long-value column are all zeroes, but they still take their two rows on the
    // map page.
    maps.emplace_back(kUsageMapRowSize, 0);
    maps.emplace_back(kUsageMapRowSize, 0);
  }
  // The count is two, plus one per index, plus two per long-value column: 4 indexes and 22 such
  // columns make 50, the most accepted.
  if (maps.size() > kMaxUsageMaps) {
    return Status::InvalidArgument("table " + r.def.name + ": too many maps");
  }
  const std::vector<std::span<const uint8_t>> map_rows(maps.begin(), maps.end());
  internal::WriteDataPage(file.page(map_page), 0, map_rows);
  return Status::Ok();
}

// Writes one table: its usage-map page, data pages, index trees and definition page.
Status WriteTable(PageFile& file, uint32_t tdef_page, TableBuilder::Rep& r, bool prefix) {
  // Each step needs the one before it: index entries refer to data pages, the usage maps list both
  // data and index pages, and the definition takes the built indexes. On failure the pages already
  // written stay in the file, so the caller has to give up the whole image.
  const uint32_t map_page = file.Allocate();
  auto data_pages = WriteDataPages(file, tdef_page, r);
  if (!data_pages.ok()) return data_pages.status();
  std::vector<BuiltIndex> built;
  for (std::size_t ix = 0; ix < r.layout.index_columns.size(); ++ix) {
    built.push_back(internal::WriteIndex(file, tdef_page, r.key_pools[ix], r.index_entries[ix],
                                         *data_pages, prefix));
  }
  Status s = WriteUsageMaps(file, map_page, r, *data_pages, built);
  if (!s.ok()) return s;
  internal::TableDefPage facts;
  facts.page = tdef_page;
  facts.rows = static_cast<uint32_t>(r.row_ends.size());
  facts.autonumber = static_cast<uint32_t>(r.autonumber);
  facts.map_page = map_page;
  // Points at a local vector, which is enough because facts is used only by the call below.
  facts.indexes = &built;
  return internal::WriteTableDefinition(file, r.def, r.layout, facts);
}

}  // namespace

TableBuilder::TableBuilder(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
TableBuilder::~TableBuilder() = default;
const TableDef& TableBuilder::def() const { return rep_->def; }

void TableBuilder::Reserve(std::size_t rows, std::size_t row_bytes) {
  Rep& r = *rep_;
  r.row_bytes.reserve(row_bytes);
  r.row_ends.reserve(rows);
  for (std::size_t ix = 0; ix < r.key_pools.size(); ++ix) {
    // Counts every key column as a Long: 1000 rows in an index over two columns reserve 10,000
    // bytes. Pools with longer keys simply grow.
    r.key_pools[ix].reserve(rows * kLongKeySize * r.layout.index_columns[ix].size());
    r.index_entries[ix].reserve(rows);
  }
}
std::size_t TableBuilder::row_count() const { return rep_->row_ends.size(); }

Status TableBuilder::AddRow(std::span<const Value> values) {
  Rep& r = *rep_;
  internal::RowValues row{values};
  Value number(std::in_place_type<int64_t>, 0);
  // Numbering works on a copy, which is stored back only after the row is encoded, so a refused
  // row uses up no number.
  int64_t counter = r.autonumber;
  Status s = NumberRow(r.def, values, &counter, &number, &row);
  if (!s.ok()) return s;
  // Checked before encoding, so the stored bytes can pass the file limit by one row at most, which
  // keeps the 32-bit offsets in row_ends valid.
  if (r.row_bytes.size() >= std::size_t{kMaxFilePages} * kPageSize) return internal::TooLarge();
  const std::size_t before = r.row_bytes.size();
  // Nothing is rolled back here, so the encoder has to leave row_bytes unchanged when it fails.
  // Leftover bytes would become the front of the next row, which starts at the last entry of
  // row_ends.
  s = internal::EncodeRowInto(r.def, r.layout, row, r.row_bytes);
  if (!s.ok()) return s;
  const std::size_t size = r.row_bytes.size() - before;
  const std::size_t on_page =
      r.page_first_row.empty() ? 0 : r.row_ends.size() - r.page_first_row.back();
  // The first row always opens a page. Later rows open one only when the current page, with its
  // rows and bytes so far, cannot take them.
  if (r.page_first_row.empty() || !internal::RowFits(on_page, r.page_bytes, size)) {
    r.page_first_row.push_back(static_cast<uint32_t>(r.row_ends.size()));
    r.page_bytes = 0;
  }
  // Must come after a new page is opened and before the row is counted in row_ends. With page
  // starts 0 and 40, row 42 gets slot 2; a row that opens a page gets slot 0.
  const uint16_t slot = static_cast<uint16_t>(r.row_ends.size() - r.page_first_row.back());
  r.page_bytes += size;
  r.row_ends.push_back(static_cast<uint32_t>(r.row_bytes.size()));
  r.autonumber = counter;
  for (std::size_t ix = 0; ix < r.layout.index_columns.size(); ++ix) {
    std::vector<uint8_t>& pool = r.key_pools[ix];
    // The key parts of all the index's columns follow each other from here. With 10 bytes already
    // in the pool, a single Long key has start 10 and size 5.
    const std::size_t key_start = pool.size();
    for (uint16_t col : r.layout.index_columns[ix])
      internal::AppendKey(r.layout.columns[col], row[col], pool);
    // The page is stored as a position in page_first_row, since WriteDataPages allocates the real
    // pages later; WriteIndex is handed data_pages along with these entries.
    r.index_entries[ix].push_back(IndexEntry{static_cast<uint32_t>(key_start),
                                             static_cast<uint16_t>(pool.size() - key_start), slot,
                                             static_cast<uint32_t>(r.page_first_row.size() - 1)});
  }
  return Status::Ok();
}

// ---------------------------------------------------------------------------------------------
// DatabaseWriter

struct DatabaseWriter::Rep {
  WriterOptions options;
  // Held by pointer, so the TableBuilder addresses AddTable returns stay valid while the vector
  // grows.
  std::vector<std::unique_ptr<TableBuilder>> tables;
  bool finished = false;

  // The system tables, written through the same path as user tables.
  Status WriteSystemTable(PageFile& file, TableDef def, uint32_t page,
                          const std::vector<std::vector<Value>>& rows) const {
    // The layout has to be made first, because the definition is moved into the builder below.
    auto layout = internal::MakeLayout(def);
    if (!layout.ok()) return layout.status();
    TableBuilder builder(NewRep(std::move(def), std::move(layout)));
    for (const auto& row : rows) {
      Status s = builder.AddRow(row);
      if (!s.ok()) return s;
    }
    return WriteTable(file, page, *builder.rep_, options.prefix_compress_index_pages);
  }
  Status WriteSystemTables(PageFile& file, const internal::CatalogInput& catalog) const;
  std::size_t EstimateBytes() const;
};

// The first four tables go to constant pages, the last two to pages Finish has allocated. The
// first failure skips the rest and is returned.
Status DatabaseWriter::Rep::WriteSystemTables(PageFile& file,
                                              const internal::CatalogInput& catalog) const {
  const std::vector<std::vector<Value>> none;
  Status s = WriteSystemTable(file, internal::MSysObjectsDef(), kCatalogPage,
                              internal::MSysObjectsRows(catalog));
  if (s.ok()) {
    s = WriteSystemTable(file, internal::MSysACEsDef(), kAcesPage, internal::MSysACEsRows(catalog));
  }
  if (s.ok()) s = WriteSystemTable(file, internal::MSysQueriesDef(), kQueriesPage, none);
  if (s.ok()) {
    s = WriteSystemTable(file, internal::MSysRelationshipsDef(), kRelationshipsPage, none);
  }
  if (s.ok()) {
    s = WriteSystemTable(file, internal::MSysAccessObjectsDef(), catalog.access_objects_page, none);
  }
  if (s.ok()) {
    s = WriteSystemTable(file, internal::MSysAccessXMLDef(), catalog.access_xml_page, none);
  }
  return s;
}

// The result only sizes a reservation, so a poor estimate costs time and not correctness. Rows
// count with an eighth on top, 8000 bytes as 9000, and index keys with four extra bytes per entry.
std::size_t DatabaseWriter::Rep::EstimateBytes() const {
  std::size_t estimate = kSystemPagesEstimate * kPageSize;
  for (const auto& t : tables) {
    const TableBuilder::Rep& r = *t->rep_;
    estimate += r.row_bytes.size() + r.row_bytes.size() / 8;
    for (const auto& pool : r.key_pools) estimate += pool.size() + 4 * r.row_ends.size();
  }
  return estimate;
}

DatabaseWriter::DatabaseWriter(WriterOptions options) : rep_(std::make_unique<Rep>()) {
  rep_->options = options;
}
DatabaseWriter::~DatabaseWriter() = default;

Result<TableBuilder*> DatabaseWriter::AddTable(TableDef def) {
  if (rep_->finished) return Status::InvalidArgument("the database is already written");
  const auto name16 = Utf8ToUtf16(def.name);
  // The conversion is tested before name16 is dereferenced, so the order of these conditions
  // matters.
  if (def.name.empty() || !name16 || !GeneralLegacyTextKey(*name16)) {
    return Status::InvalidArgument("table name \"" + platform::Excerpt(def.name) +
                                   "\" must be ASCII letters and digits");
  }
  if (def.name.size() > 64) {
    return Status::InvalidArgument("table name \"" + platform::Excerpt(def.name) +
                                   "\" is longer than 64 characters");
  }
  for (const char* reserved : kSystemTableNames) {
    if (NamesEqual(def.name, reserved)) {
      return Status::InvalidArgument("table name " + def.name + " belongs to a system table");
    }
  }
  for (const auto& t : rep_->tables) {
    if (NamesEqual(t->def().name, def.name)) {
      return Status::InvalidArgument("table " + def.name + " is declared twice");
    }
  }
  // Overrides whatever the caller set: only the writer's own tables may be marked as system
  // tables.
  def.system = false;
  auto layout = internal::MakeLayout(def);
  if (!layout.ok()) return layout.status();
  rep_->tables.push_back(
      std::unique_ptr<TableBuilder>(new TableBuilder(NewRep(std::move(def), std::move(layout)))));
  return rep_->tables.back().get();
}

Result<std::vector<uint8_t>> DatabaseWriter::Finish() {
  if (rep_->finished) return Status::InvalidArgument("the database is already written");
  // Set before any work is done, so a failed attempt cannot be repeated either, and AddTable
  // refuses tables from here on.
  rep_->finished = true;
  const WriterOptions& opt = rep_->options;
  PageFile file;
  file.Reserve(rep_->EstimateBytes());
  while (file.page_count() < kFirstFreePage) file.Allocate();
  internal::CatalogInput catalog;
  catalog.date = opt.creation_date;
  // These two pages are allocated before the catalogue rows are made, which take their input from
  // this structure.
  catalog.access_objects_page = file.Allocate();
  catalog.access_xml_page = file.Allocate();
  // One definition page per table, all allocated before any table is written. Entry i belongs to
  // tables[i], which the loop below relies on.
  for (const auto& t : rep_->tables) {
    catalog.user_tables.push_back(internal::CatalogTable{t->def().name, file.Allocate(),
                                                         internal::ColumnPropertyList(t->def())});
  }
  for (std::size_t i = 0; i < rep_->tables.size(); ++i) {
    Status s = WriteTable(file, catalog.user_tables[i].tdef_page, *rep_->tables[i]->rep_,
                          opt.prefix_compress_index_pages);
    if (!s.ok()) return s;
  }
  Status s = rep_->WriteSystemTables(file, catalog);
  if (!s.ok()) return s;
  // Comes after all tables, when their pages have been allocated.
  internal::WriteFreePageMap(file);
  internal::WriteHeaderPage(file.page(0), opt);
  // Moves the image out of the local file object; without the move, the whole buffer would be
  // copied.
  return std::move(file.bytes());
}

}  // namespace jet::writer
