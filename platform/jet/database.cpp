#include "platform/jet/database.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "platform/jet/format.h"
#include "platform/jet/text.h"

namespace jet {

using platform::Result;
using platform::Status;

namespace {

// 255 columns with long names and a few dozen indexes fit in far fewer pages; a longer chain
// is damage, and reading it would only cost memory.
constexpr std::size_t kMaxDefinitionPages = 64;

std::string PageText(std::uint32_t page) { return "page " + std::to_string(page); }

Status ReadPage(const RandomAccessFile& file, std::uint32_t page, Page* out) {
  return file.Read(std::uint64_t{page} * kPageSize, kPageSize, out->data());
}

// Days since 1899-12-30 → "yyyy-MM-dd HH:mm:ss"; false outside years 100..9999.
bool FormatOleDate(double value, std::string* out) {
  if (!std::isfinite(value) || value < -657434.0 || value >= 2958466.0) return false;
  // The whole part counts days (signed); the fraction is the time of day, whatever the sign.
  const double whole = std::trunc(value);
  auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(value - whole) * 86400.0));
  auto days = static_cast<std::int64_t>(whole);
  if (seconds >= 86400) {
    seconds -= 86400;
    days += value < 0 ? -1 : 1;
  }
  // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
  std::int64_t z = days - 25569 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(y),
                static_cast<int>(m), static_cast<int>(d), static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  out->assign(buf);
  return true;
}

}  // namespace

int TableInfo::FindColumn(std::string_view wanted) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (NamesEqual(columns[i].name, wanted)) return static_cast<int>(i);
  }
  return -1;
}

std::string Cell::ToString() const {
  switch (kind) {
    case Kind::kNull:
      return {};
    case Kind::kInteger:
      return std::to_string(integer);
    case Kind::kText:
      return text;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Rows

Status RowView::Corruption(std::string_view what) const {
  return Status::Corruption("table " + info_->name + ", data page " +
                            std::to_string(RowPointerPage(id_)) + ", row " +
                            std::to_string(RowPointerRow(id_)) + ": " + std::string(what));
}

Result<Cell> RowView::Get(std::size_t column) const {
  const Column& col = info_->columns[column];
  Cell v;
  if (col.type == kTypeBoolean) {
    v.kind = Cell::Kind::kText;  // kept in the null mask only: never NULL
    v.text = IsNull(column) ? "false" : "true";
    return v;
  }
  std::span<const std::uint8_t> raw;
  bool is_null = false;
  if (!Locate(column, &raw, &is_null))
    return Corruption("column " + col.name + " lies outside the row");
  if (is_null) return v;
  auto need = [&](std::size_t n) { return raw.size() >= n; };
  switch (col.type) {
    case kTypeByte:
      if (!need(1)) break;
      v.kind = Cell::Kind::kInteger;
      v.integer = raw[0];
      return v;
    case kTypeInteger:
      if (!need(2)) break;
      v.kind = Cell::Kind::kInteger;
      v.integer = static_cast<std::int16_t>(GetU16(raw.data()));
      return v;
    case kTypeLong:
      if (!need(4)) break;
      v.kind = Cell::Kind::kInteger;
      v.integer = static_cast<std::int32_t>(GetU32(raw.data()));
      return v;
    case kTypeDateTime: {
      if (!need(8)) break;
      double d = 0;
      std::memcpy(&d, raw.data(), sizeof d);
      v.kind = Cell::Kind::kText;
      if (!FormatOleDate(d, &v.text))
        return Corruption("column " + col.name + ": date out of range");
      return v;
    }
    case kTypeText: {
      v.kind = Cell::Kind::kText;
      Status t = DecodeStoredText(raw, col.compressed, &v.text);
      if (!t.ok()) return Corruption("column " + col.name + ": " + t.message());
      return v;
    }
    case kTypeMemo: {
      if (!need(kLongValueRefSize)) break;
      const std::uint32_t word = GetU32(raw.data());
      if ((word & kLongValueTypeMask) != kLongValueFlagInline) {
        return Status::NotSupported("table " + info_->name + ", column " + col.name +
                                    ": memo values kept on long-value pages are not read");
      }
      const std::size_t length = word & kLongValueLengthMask;
      if (kLongValueRefSize + length > raw.size()) break;
      v.kind = Cell::Kind::kText;
      Status t = DecodeStoredText(raw.subspan(kLongValueRefSize, length), col.compressed, &v.text);
      if (!t.ok()) return Corruption("column " + col.name + ": " + t.message());
      return v;
    }
    default:
      return Status::NotSupported("table " + info_->name + ", column " + col.name + ": type " +
                                  std::to_string(col.type) + " is not read by this engine");
  }
  return Corruption("column " + col.name + " is shorter than its type");
}

// ---------------------------------------------------------------------------------------------
// Tables

Status Table::Corrupt(std::uint32_t page, std::string_view what) const {
  return Status::Corruption("table " + info_.name + ", " + PageText(page) + ": " +
                            std::string(what));
}

Status Table::ReadPages(std::uint32_t first, std::uint32_t count, std::uint8_t* dst) const {
  if (std::uint64_t{first} + count > page_count_)
    return Corrupt(first, "beyond the end of the file");
  Status s = file_->Read(std::uint64_t{first} * kPageSize, std::size_t{count} * kPageSize, dst);
  return s.ok() ? s : Corrupt(first, s.ToString());
}

Status Table::CheckDataPage(const std::uint8_t* p, std::uint32_t page) const {
  if (p[0] != kPageData || GetU32(p + kDataOwnerOffset) != info_.page) {
    return Corrupt(page, "listed as the table's data page but is not one");
  }
  const std::size_t rows = GetU16(p + kDataRowCountOffset);
  if (rows > 256 || kDataRowTableOffset + 2 * rows > kPageSize) {
    return Corrupt(page, "row table overruns the page");
  }
  return Status::Ok();
}

Status Table::LocateRow(const std::uint8_t* p, std::uint32_t page, std::uint32_t slot,
                        std::span<const std::uint8_t>* row, bool* skip,
                        std::unique_ptr<Page>* scratch) const {
  *skip = false;
  for (int hop = 0;; ++hop) {
    const std::size_t rows = GetU16(p + kDataRowCountOffset);
    if (slot >= rows) return Corrupt(page, "row " + std::to_string(slot) + " does not exist");
    const RowSlot at = ReadRowSlot(p, slot);
    if (hop == 0 && at.deleted()) {
      *skip = true;
      return Status::Ok();
    }
    if (!at.InPage(rows)) {
      return Corrupt(page, "row " + std::to_string(slot) + " has offsets outside the page");
    }
    *row = std::span<const std::uint8_t>(p + at.start, at.end - at.start);
    if (hop == 1) {
      if (at.lookup()) return Corrupt(page, "a moved row points to another moved row");
      // Data kept under a deleted slot belongs only to its pointer; a live one is met by the
      // scan at its own place.
      if (!at.deleted()) *skip = true;
      return Status::Ok();
    }
    if (!at.lookup()) return Status::Ok();
    if (row->size() < 4) return Corrupt(page, "moved row is too short for its pointer");
    const std::uint32_t target = GetU32(row->data());
    page = RowPointerPage(target);
    slot = RowPointerRow(target);
    if (*scratch == nullptr) *scratch = std::make_unique<Page>();
    Status s = ReadPages(page, 1, (*scratch)->data());
    if (!s.ok()) return s;
    p = (*scratch)->data();
    s = CheckDataPage(p, page);
    if (!s.ok()) return s;
  }
}

Status Table::CountMismatch(std::uint64_t rows) const {
  return Status::Corruption("table " + info_.name + ": its definition counts " +
                            std::to_string(info_.row_count) + " rows, its pages hold " +
                            std::to_string(rows));
}

Status Table::Row(RowId id, OwnedRow* owned) const {
  const std::uint32_t page = RowPointerPage(id);
  if (owned->page_ == nullptr || owned->page_number_ != page || page == 0) {
    owned->page_number_ = 0;
    if (owned->page_ == nullptr) owned->page_ = std::make_unique<Page>();
    Status s = ReadPages(page, 1, owned->page_->data());
    if (!s.ok()) return s;
    s = CheckDataPage(owned->page_->data(), page);
    if (!s.ok()) return s;
    owned->page_number_ = page;
  }
  std::span<const std::uint8_t> row;
  bool skip = false;
  std::unique_ptr<Page> target;
  Status s = LocateRow(owned->page_->data(), page, RowPointerRow(id), &row, &skip, &target);
  if (!s.ok()) return s;
  if (skip) return Corrupt(page, "row " + std::to_string(id & 0xFF) + " is not live");
  if (target != nullptr) {  // the row lies on the moved-to page
    owned->page_ = std::move(target);
    owned->page_number_ = 0;
  }
  if (!Parse(id, row, &owned->view_)) return ParseFailed(owned->view_);
  return Status::Ok();
}

Status Table::ParseFailed(const RowView& view) const {
  return view.Corruption("its header, null mask or offset table lies outside the row");
}

Result<std::vector<Cell>> Table::ReadRow(RowId id) const {
  OwnedRow row;
  Status s = Row(id, &row);
  if (!s.ok()) return s;
  const RowView& view = row.view();
  std::vector<Cell> values;
  values.reserve(info_.columns.size());
  for (std::size_t c = 0; c < info_.columns.size(); ++c) {
    auto v = view.Get(c);
    if (!v.ok()) return v.status();
    values.push_back(std::move(*v));
  }
  return values;
}

// ---------------------------------------------------------------------------------------------
// Database

Database::~Database() = default;

Result<std::unique_ptr<Database>> Database::OpenPath(const std::string& path) {
  auto file = OpenReadOnlyFile(path);
  if (!file.ok()) return file.status();
  return Open(std::move(*file));
}

Result<std::unique_ptr<Database>> Database::Open(std::unique_ptr<RandomAccessFile> file) {
  const std::uint64_t size = file->size();
  if (size == 0) return Status::Corruption("the file is empty");
  if (size % kPageSize != 0) {
    return Status::Corruption("file length " + std::to_string(size) +
                              " is not a whole number of 4096-byte pages (truncated?)");
  }
  if (size / kPageSize > kMaxFilePages) {
    return Status::NotSupported("file of " + std::to_string(size) +
                                " bytes is larger than 2 GB, the most a Jet 4 database holds");
  }
  Page page0;
  Status read = ReadPage(*file, 0, &page0);
  if (!read.ok()) return read;
  const std::span<const std::uint8_t> bytes(page0);
  const bool jet =
      std::equal(std::begin(kHeaderLeadBytes), std::end(kHeaderLeadBytes), bytes.begin()) &&
      std::memcmp(bytes.data() + kHeaderMagicOffset, kHeaderMagic.data(), kHeaderMagic.size()) ==
          0 &&
      bytes[kHeaderMagicOffset + kHeaderMagic.size()] == 0;
  if (!jet) {
    if (std::memcmp(bytes.data() + kHeaderMagicOffset, kHeaderMagicAce.data(),
                    kHeaderMagicAce.size()) == 0) {
      return Status::NotSupported("an Access 2007 or later (ACE) file; only Jet 4 is read");
    }
    return Status::Corruption("page 0: no Jet database header");
  }
  const std::uint32_t version = GetU32(bytes.data() + kHeaderVersionOffset);
  if (version != kVersionJet4) {
    return Status::NotSupported("Jet format version " + std::to_string(version) +
                                "; only Jet 4 (Access 2000) files are read");
  }
  Page header = page0;
  ApplyHeaderMask(header);
  if (GetU32(header.data() + kHeaderEncryptionKeyOffset) != 0) {
    return Status::NotSupported("the database is encrypted");
  }
  std::unique_ptr<Database> db(new Database());
  db->page_count_ = static_cast<std::uint32_t>(size / kPageSize);
  db->file_ = std::move(file);
  Status s = db->ReadCatalog();
  if (!s.ok()) return s;
  return db;
}

namespace {

// Reads one table's definition and its owned-pages map from the file, every error naming the
// table and the page.
class DefinitionReader {
 public:
  DefinitionReader(const RandomAccessFile& file, std::uint32_t page_count, std::string_view name)
      : file_(file), page_count_(page_count), name_(name) {}

  Status Corrupt(std::uint32_t at, const std::string& what) const {
    return Status::Corruption("table " + std::string(name_) + ", " + PageText(at) + ": " + what);
  }

  // The definition bytes: the first page whole, then each continuation page without its
  // 8-byte header.
  Status ReadDefinition(std::uint32_t page, std::vector<std::uint8_t>* def) {
    if (page == 0 || page >= page_count_) return Corrupt(page, "definition beyond the file");
    Status status = Read(page);
    if (!status.ok()) return status;
    if (buffer_[0] != kPageTableDef) return Corrupt(page, "not a table definition page");
    def->assign(buffer_.begin(), buffer_.end());
    std::uint32_t next = GetU32(buffer_.data() + kTdefNextPageOffset);
    std::unordered_set<std::uint32_t> seen{page};
    while (next != 0) {
      if (next >= page_count_) return Corrupt(next, "definition continues beyond the file");
      if (!seen.insert(next).second) return Corrupt(next, "definition pages form a cycle");
      if (seen.size() > kMaxDefinitionPages) return Corrupt(next, "definition has too many pages");
      status = Read(next);
      if (!status.ok()) return status;
      if (buffer_[0] != kPageTableDef) {
        return Corrupt(next, "continuation is not a definition page");
      }
      def->insert(def->end(), buffer_.begin() + kTdefPageHeaderSize, buffer_.end());
      next = GetU32(buffer_.data() + kTdefNextPageOffset);
    }
    return Status::Ok();
  }

  // Counts, column descriptors and column names, columns in ascending number.
  Status ParseDefinition(const std::vector<std::uint8_t>& def, TableInfo* t) const {
    const std::uint8_t* d = def.data();
    const std::size_t size = def.size();
    t->row_count = GetU32(d + kTdefRowCountOffset);
    t->var_columns = GetU16(d + kTdefVarColumnsOffset);
    const std::size_t columns = GetU16(d + kTdefColumnCountOffset);
    const std::uint64_t real_indexes = GetU32(d + kTdefRealIndexCountOffset);
    std::uint64_t at = kTdefRealIndexInfoOffset + kTdefRealIndexInfoSize * real_indexes;
    if (at + kColumnDescriptorSize * columns > size) {
      return Corrupt(t->page, "column descriptors run past the definition");
    }
    std::unordered_set<std::uint16_t> numbers;
    for (std::size_t i = 0; i < columns; ++i, at += kColumnDescriptorSize) {
      const std::uint8_t* c = d + at;
      Column col;
      col.type = c[kColTypeOffset];
      col.number = GetU16(c + kColNumberOffset);
      col.var_index = GetU16(c + kColVarIndexOffset);
      col.flags = c[kColFlagsOffset];
      col.compressed = (c[kColExtFlagsOffset] & kColExtCompressed) != 0;
      col.fixed_offset = GetU16(c + kColFixedOffsetOffset);
      col.length = GetU16(c + kColLengthOffset);
      if (!numbers.insert(col.number).second) {
        return Corrupt(t->page, "column number " + std::to_string(col.number) + " appears twice");
      }
      t->columns.push_back(col);
    }
    for (Column& col : t->columns) {
      if (at + 2 > size) return Corrupt(t->page, "column names run past the definition");
      const std::size_t length = GetU16(d + at);
      at += 2;
      if (at + length > size || length % 2 != 0) return Corrupt(t->page, "bad column name");
      AppendUcs2AsUtf8({d + at, length}, &col.name);
      at += length;
    }
    std::sort(t->columns.begin(), t->columns.end(),
              [](const Column& a, const Column& b) { return a.number < b.number; });
    return Status::Ok();
  }

  // The pages the owned-pages usage map at row pointer MAP names: inline (one bitmap) or by
  // reference (bitmap pages, 32736 file pages each).
  Status ReadOwnedPages(std::uint32_t map, std::vector<std::uint32_t>* pages) {
    map_page_ = RowPointerPage(map);
    const std::uint32_t map_slot = RowPointerRow(map);
    if (map_page_ == 0 || map_page_ >= page_count_) {
      return Corrupt(map_page_, "usage map beyond the file");
    }
    Status status = Read(map_page_);
    if (!status.ok()) return status;
    const Page mp = buffer_;
    const std::size_t rows = GetU16(mp.data() + kDataRowCountOffset);
    if (mp[0] != kPageData || kDataRowTableOffset + 2 * rows > kPageSize || map_slot >= rows) {
      return Corrupt(map_page_, "usage map row missing");
    }
    const RowSlot slot = ReadRowSlot(mp.data(), map_slot);
    if (!slot.InPage(rows)) return Corrupt(map_page_, "bad usage map");
    const auto row = std::span<const std::uint8_t>(mp).subspan(slot.start, slot.end - slot.start);
    if (row[kUsageMapTypeOffset] == kUsageMapInline) {
      if (row.size() < kUsageMapBitmapOffset) {
        return Corrupt(map_page_, "usage map row too short");
      }
      return AddBits(row.subspan(kUsageMapBitmapOffset), GetU32(row.data() + kUsageMapStartOffset),
                     pages);
    }
    if (row[kUsageMapTypeOffset] != kUsageMapReference) {
      return Corrupt(map_page_, "unknown usage map type " + std::to_string(row[0]));
    }
    for (std::size_t j = 0; kUsageMapBitmapPagesOffset + 4 * j + 4 <= row.size(); ++j) {
      const std::uint32_t bitmap = GetU32(row.data() + kUsageMapBitmapPagesOffset + 4 * j);
      if (bitmap == 0) continue;
      if (bitmap >= page_count_) return Corrupt(bitmap, "usage map bitmap page missing");
      status = Read(bitmap);
      if (!status.ok()) return status;
      if (buffer_[0] != kPageUsageMap) return Corrupt(bitmap, "usage map bitmap page missing");
      status = AddBits(std::span<const std::uint8_t>(buffer_).subspan(kUsageMapPageBitmapOffset),
                       std::uint64_t{j} * kUsageMapPagePages, pages);
      if (!status.ok()) return status;
    }
    return Status::Ok();
  }

 private:
  Status Read(std::uint32_t at) {
    Status st = ReadPage(file_, at, &buffer_);
    return st.ok() ? st : Corrupt(at, st.ToString());
  }

  // Appends the page of every set bit, bit 0 of BITS standing for page BASE.
  Status AddBits(std::span<const std::uint8_t> bits, std::uint64_t base,
                 std::vector<std::uint32_t>* pages) const {
    for (std::size_t i = 0; i < bits.size(); ++i) {
      if (bits[i] == 0) continue;
      for (int b = 0; b < 8; ++b) {
        if ((bits[i] & (1u << b)) == 0) continue;
        const std::uint64_t p = base + 8 * i + static_cast<std::uint64_t>(b);
        if (p >= page_count_) {
          return Corrupt(map_page_, "usage map lists page " + std::to_string(p) +
                                        " beyond the end of the file");
        }
        pages->push_back(static_cast<std::uint32_t>(p));
      }
    }
    return Status::Ok();
  }

  const RandomAccessFile& file_;
  const std::uint32_t page_count_;
  const std::string_view name_;
  std::uint32_t map_page_ = 0;
  Page buffer_;
};

}  // namespace

Result<Table> Database::OpenTableAt(std::uint32_t page, std::string_view name) const {
  DefinitionReader reader(*file_, page_count_, name);
  std::vector<std::uint8_t> def;
  Status s = reader.ReadDefinition(page, &def);
  if (!s.ok()) return s;
  Table table;
  table.file_ = file_;
  table.page_count_ = page_count_;
  table.info_.name = std::string(name);
  table.info_.page = page;
  s = reader.ParseDefinition(def, &table.info_);
  if (!s.ok()) return s;
  s = reader.ReadOwnedPages(GetU32(def.data() + kTdefOwnedMapOffset), &table.pages_);
  if (!s.ok()) return s;
  return table;
}

Result<Table> Database::OpenTable(std::string_view name) const {
  for (const TableEntry& entry : tables_) {
    if (NamesEqual(entry.name, name)) return OpenTableAt(entry.page, entry.name);
  }
  return Status::NotFound("no table named " + std::string(name));
}

Status Database::ReadCatalog() {
  auto catalog = OpenTableAt(kCatalogPage, "MSysObjects");
  if (!catalog.ok()) return catalog.status();
  const TableInfo& def = catalog->info();
  const int id = def.FindColumn("Id");
  const int name = def.FindColumn("Name");
  const int type = def.FindColumn("Type");
  const int flags = def.FindColumn("Flags");
  if (id < 0 || name < 0 || type < 0 || flags < 0) {
    return Status::Corruption("MSysObjects, page " + std::to_string(kCatalogPage) +
                              ": catalogue columns missing");
  }
  return catalog->Scan([&](const RowView& row, bool*) -> Status {
    auto t = row.Get(static_cast<std::size_t>(type));
    if (!t.ok()) return t.status();
    if (t->kind != Cell::Kind::kInteger || t->integer != kObjectTypeTable) return Status::Ok();
    auto n = row.Get(static_cast<std::size_t>(name));
    auto i = row.Get(static_cast<std::size_t>(id));
    auto f = row.Get(static_cast<std::size_t>(flags));
    if (!n.ok()) return n.status();
    if (!i.ok()) return i.status();
    if (!f.ok()) return f.status();
    if (n->kind != Cell::Kind::kText || i->kind != Cell::Kind::kInteger) {
      return Status::Corruption("MSysObjects: a table entry without name or id");
    }
    TableEntry entry;
    entry.name = n->text;
    entry.page = static_cast<std::uint32_t>(i->integer) & kObjectIdPageMask;
    const auto flag_bits = static_cast<std::uint32_t>(f->integer);
    entry.system = (flag_bits & (kObjectFlagsEngine | kObjectFlagsAccess)) != 0 ||
                   NamesEqual(std::string_view(entry.name).substr(0, 4), "MSys");
    tables_.push_back(std::move(entry));
    return Status::Ok();
  });
}

}  // namespace jet
