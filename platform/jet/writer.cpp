#include "platform/jet/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include "platform/jet/writer_internal.h"

namespace jet::writer {

using internal::ColumnLayout;
using internal::TableLayout;

namespace {

std::string Utf8(std::u16string_view s) { return Utf16ToUtf8(s).value_or("?"); }

Status TooLarge() {
  return Status::InvalidArgument("the database would pass 2 GB, the most a Jet 4 file holds");
}

bool IsSupportedColumnType(uint8_t type) {
  switch (type) {
    case kTypeBoolean:
    case kTypeByte:
    case kTypeInteger:
    case kTypeLong:
    case kTypeDateTime:
    case kTypeBinary:
    case kTypeText:
    case kTypeMemo:
    case kTypeOle:
    case kTypeGuid:
    case 0x11:  // fixed binary block of Access's own MSysAccessObjects
      return true;
    default:
      return false;
  }
}

// Access's rule for column and index names: 1 to 64 characters, no leading space, none of
// . ! ` [ ] and no control characters.
bool IsObjectName(std::string_view utf8) {
  const auto name = Utf8ToUtf16(utf8);
  if (!name || name->empty() || name->size() > 64 || (*name)[0] == u' ') return false;
  for (char16_t c : *name) {
    if (c < 0x20 || c == u'.' || c == u'!' || c == u'`' || c == u'[' || c == u']') return false;
  }
  return true;
}

std::string Describe(const Value& v) {
  if (std::holds_alternative<std::u16string>(v)) return "text";
  if (std::holds_alternative<std::vector<uint8_t>>(v)) return "bytes";
  if (std::holds_alternative<double>(v)) return "a date";
  return "a number";
}

// Index key of one column value, appended to `out`.
void AppendKey(const ColumnLayout& col, const Value& v, std::vector<uint8_t>& out) {
  if (std::holds_alternative<std::monostate>(v)) {
    out.push_back(kKeyFlagNullAscending);
    return;
  }
  if (col.type == kTypeLong) {
    AppendLongKey(static_cast<int32_t>(std::get<int64_t>(v)), out);
  } else if (col.type == kTypeInteger) {
    AppendIntegerKey(static_cast<int16_t>(std::get<int64_t>(v)), out);
  } else if (col.type == kTypeText && std::holds_alternative<std::u16string>(v)) {
    const auto key = GeneralLegacyTextKey(std::get<std::u16string>(v));
    if (key) out.insert(out.end(), key->begin(), key->end());
  }
}

// ---------------------------------------------------------------------------------------------
// Pages of the file being built.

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

void InitPage(uint8_t* p, uint8_t type) {
  p[0] = type;
  p[1] = kPageMarker;
}

// Lays `rows` onto a fresh data page from the end downwards, slot 0 first.
void WriteDataPage(uint8_t* p, uint32_t owner, const std::vector<std::span<const uint8_t>>& rows) {
  InitPage(p, kPageData);
  PutU32(p + kDataOwnerOffset, owner);
  PutU16(p + kDataRowCountOffset, static_cast<uint16_t>(rows.size()));
  std::size_t end = kPageSize;
  std::size_t used = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    end -= rows[i].size();
    std::memcpy(p + end, rows[i].data(), rows[i].size());
    PutU16(p + kDataRowTableOffset + 2 * i, static_cast<uint16_t>(end));
    used += rows[i].size();
  }
  PutU16(p + kDataFreeSpaceOffset,
         static_cast<uint16_t>(kPageSize - kDataRowTableOffset - 2 * rows.size() - used));
}

bool RowFits(std::size_t rows_on_page, std::size_t bytes_on_page, std::size_t row_size) {
  return rows_on_page < kMaxRowsPerPage &&
         kDataRowTableOffset + 2 * (rows_on_page + 1) + bytes_on_page + row_size <= kPageSize;
}

// A usage map row listing `pages` (ascending). Maps spanning more than an inline map's 512
// pages become reference maps, whose bitmap pages are allocated here.
std::vector<uint8_t> MakeUsageMap(PageFile& file, const std::vector<uint32_t>& pages) {
  std::vector<uint8_t> row(kUsageMapRowSize, 0);
  if (pages.empty()) return row;  // inline, start 0, nothing set
  if (pages.back() - pages.front() < kInlineMapPages) {
    row[0] = kUsageMapInline;
    const uint32_t start = pages.front();
    PutU32(row.data() + kUsageMapStartOffset, start);
    for (uint32_t pg : pages)
      row[kUsageMapBitmapOffset + (pg - start) / 8] |=
          static_cast<uint8_t>(1u << ((pg - start) % 8));
    return row;
  }
  row[0] = kUsageMapReference;
  std::vector<uint32_t> bitmap_pages(kReferenceMapSlots, 0);
  for (uint32_t pg : pages) {
    const std::size_t slot = pg / kUsageMapPagePages;
    assert(slot < kReferenceMapSlots);  // callers stay below kMaxFilePages
    if (bitmap_pages[slot] == 0) {
      bitmap_pages[slot] = file.Allocate();
      uint8_t* bp = file.page(bitmap_pages[slot]);
      InitPage(bp, kPageUsageMap);
    }
    const std::size_t bit = pg % kUsageMapPagePages;
    file.page(bitmap_pages[slot])[kUsageMapPageBitmapOffset + bit / 8] |=
        static_cast<uint8_t>(1u << (bit % 8));
  }
  for (std::size_t i = 0; i < kReferenceMapSlots; ++i)
    PutU32(row.data() + kUsageMapBitmapPagesOffset + 4 * i, bitmap_pages[i]);
  return row;
}

// ---------------------------------------------------------------------------------------------
// Index trees

struct IndexEntry {
  uint32_t key_offset;
  uint16_t key_length;
  uint16_t slot;
  uint32_t page_index;  // data page, counted from the table's first
};

// Entries of one tree level, back to back.
struct EntryList {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> ends;
  std::size_t size() const { return ends.size(); }
  std::span<const uint8_t> at(std::size_t i) const {
    const uint32_t b = i == 0 ? 0 : ends[i - 1];
    return {bytes.data() + b, ends[i] - b};
  }
  void Add(std::span<const uint8_t> e) {
    bytes.insert(bytes.end(), e.begin(), e.end());
    ends.push_back(static_cast<uint32_t>(bytes.size()));
  }
};

std::size_t CommonPrefix(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Tracks the stored size of a page's entries as entries are added: the first is stored whole,
// the others without the prefix they share with it (common to first and last entry).
class PagePacker {
 public:
  explicit PagePacker(bool prefix) : prefix_(prefix) {}
  void Reset() { *this = PagePacker(prefix_); }
  bool empty() const { return count_ == 0; }
  // Stored size if `e` (not smaller than every entry so far) were added.
  std::size_t SizeWith(std::span<const uint8_t> first, std::span<const uint8_t> e) const {
    if (count_ == 0) return e.size();
    const std::size_t l = PrefixWith(first, e);
    return sum_ + e.size() - count_ * l;
  }
  void Add(std::span<const uint8_t> first, std::span<const uint8_t> e) {
    prefix_len_ = count_ == 0 ? 0 : PrefixWith(first, e);
    min_len_ = count_ == 0 ? e.size() : std::min(min_len_, e.size());
    sum_ += e.size();
    ++count_;
  }
  std::size_t prefix_len() const { return prefix_len_; }

 private:
  std::size_t PrefixWith(std::span<const uint8_t> first, std::span<const uint8_t> e) const {
    if (!prefix_) return 0;
    std::size_t l = CommonPrefix(first, e);
    const std::size_t shortest = std::min(min_len_, e.size());
    // Every entry keeps at least one byte of its own so that entry ends stay distinct.
    return std::min(l, shortest - 1);
  }
  bool prefix_;
  std::size_t count_ = 0;
  std::size_t sum_ = 0;
  std::size_t min_len_ = 0;
  std::size_t prefix_len_ = 0;
};

struct PendingPage {
  uint32_t page = 0;
  std::size_t first = 0;  // index of the first entry in the level's list
  std::size_t count = 0;
  std::size_t prefix_len = 0;
  uint32_t tail = 0;
  std::vector<uint8_t> last;  // last leaf entry (key + row pointer) under this page
};

void WriteIndexPage(uint8_t* p, uint8_t type, uint32_t owner, const EntryList& list,
                    const PendingPage& pp, uint32_t prev, uint32_t next) {
  InitPage(p, type);
  PutU32(p + kIndexOwnerOffset, owner);
  PutU32(p + kIndexPrevPageOffset, prev);
  PutU32(p + kIndexNextPageOffset, next);
  PutU32(p + kIndexTailPageOffset, pp.tail);
  PutU16(p + kIndexPrefixLengthOffset, static_cast<uint16_t>(pp.prefix_len));
  std::size_t at = 0;
  for (std::size_t i = 0; i < pp.count; ++i) {
    auto e = list.at(pp.first + i);
    if (i > 0) e = e.subspan(pp.prefix_len);
    std::memcpy(p + kIndexEntriesOffset + at, e.data(), e.size());
    at += e.size();
    p[kIndexBitmapOffset + at / 8] |= static_cast<uint8_t>(1u << (at % 8));
  }
  PutU16(p + kIndexFreeSpaceOffset, static_cast<uint16_t>(kIndexEntrySpace - at));
}

// Builds the tree over sorted leaf entries; returns the root page and appends every page of
// the tree to `pages`. A node lists all children but its last, which it names only as its
// tail; the entry for a node in its parent carries the key of the node's last leaf entry.
uint32_t BuildIndexTree(PageFile& file, uint32_t owner, const EntryList& leaves, bool prefix,
                        std::vector<uint32_t>& pages) {
  std::vector<PendingPage> level;
  PagePacker packer(prefix);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const auto e = leaves.at(i);
    if (level.empty() || packer.SizeWith(leaves.at(level.back().first), e) > kIndexEntrySpace) {
      level.push_back(PendingPage{});
      level.back().first = i;
      packer.Reset();
    }
    PendingPage& pp = level.back();
    packer.Add(leaves.at(pp.first), e);
    ++pp.count;
    pp.prefix_len = packer.prefix_len();
  }
  for (PendingPage& pp : level) {
    const auto e = leaves.at(pp.first + pp.count - 1);
    pp.last.assign(e.begin(), e.end());
  }
  if (level.empty()) level.push_back(PendingPage{});
  for (PendingPage& pp : level) {
    pp.page = file.Allocate();
    pages.push_back(pp.page);
  }
  for (std::size_t i = 0; i < level.size(); ++i) {
    WriteIndexPage(file.page(level[i].page), kPageIndexLeaf, owner, leaves, level[i],
                   i == 0 ? 0 : level[i - 1].page, i + 1 < level.size() ? level[i + 1].page : 0);
  }

  while (level.size() > 1) {
    // Children become entries of the parents, grouped so that each group's entries (all but
    // its last child) fit one page.
    EntryList list;
    for (const PendingPage& child : level) {
      list.Add(child.last);
      uint8_t ptr[4];
      PutU32BE(ptr, child.page);
      list.bytes.insert(list.bytes.end(), ptr, ptr + 4);
      list.ends.back() += 4;
    }
    std::vector<std::vector<std::size_t>> groups(1);
    PagePacker node_packer(prefix);
    for (std::size_t i = 0; i < level.size(); ++i) {
      auto& g = groups.back();
      const auto e = list.at(i);
      if (!g.empty() && node_packer.SizeWith(list.at(g.front()), e) > kIndexEntrySpace) {
        g.push_back(i);  // the page is full: child i becomes its tail
        groups.emplace_back();
        node_packer.Reset();
        continue;
      }
      node_packer.Add(list.at(g.empty() ? i : g.front()), e);
      g.push_back(i);
    }
    if (groups.back().empty()) groups.pop_back();
    // A group of one child would be a node with no entries; take one from its neighbour.
    if (groups.size() > 1 && groups.back().size() == 1) {
      auto& prev = groups[groups.size() - 2];
      groups.back().insert(groups.back().begin(), prev.back());
      prev.pop_back();
    }
    std::vector<PendingPage> parents;
    for (const auto& g : groups) {
      PendingPage pp;
      pp.first = g.front();
      pp.count = g.size() - 1;
      pp.tail = level[g.back()].page;
      pp.last = level[g.back()].last;
      PagePacker sizer(prefix);
      for (std::size_t k = 0; k < pp.count; ++k)
        sizer.Add(list.at(pp.first), list.at(pp.first + k));
      pp.prefix_len = sizer.prefix_len();
      pp.page = file.Allocate();
      pages.push_back(pp.page);
      parents.push_back(std::move(pp));
    }
    for (std::size_t i = 0; i < parents.size(); ++i) {
      WriteIndexPage(file.page(parents[i].page), kPageIndexNode, owner, list, parents[i],
                     i == 0 ? 0 : parents[i - 1].page,
                     i + 1 < parents.size() ? parents[i + 1].page : 0);
    }
    level = std::move(parents);
  }
  return level.front().page;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layout and row encoding

namespace internal {

Result<TableLayout> MakeLayout(const TableDef& def) {
  const std::string where = "table " + def.name + ": ";
  if (def.name.empty()) return Status::InvalidArgument("a table has no name");
  if (def.columns.empty()) return Status::InvalidArgument(where + "no columns");
  if (def.columns.size() > 255) return Status::InvalidArgument(where + "more than 255 columns");
  TableLayout layout;
  uint32_t fixed = 0;
  uint16_t vars = 0;
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    if (!IsObjectName(c.name)) {
      return Status::InvalidArgument(where + "column name \"" + c.name + "\" is not allowed");
    }
    for (std::size_t k = 0; k < i; ++k) {
      if (NamesEqual(def.columns[k].name, c.name)) {
        return Status::InvalidArgument(where + "column " + c.name + " is declared twice");
      }
    }
    if (!IsSupportedColumnType(c.type)) {
      return Status::InvalidArgument(where + "column " + c.name + " has an unsupported type");
    }
    if (c.autonumber && c.type != kTypeLong) {
      return Status::InvalidArgument(where + "column " + c.name + ": autonumber needs a Long");
    }
    for (std::size_t k = 0; c.autonumber && k < i; ++k) {
      if (def.columns[k].autonumber) {
        return Status::InvalidArgument(where + "a table has at most one autonumber column");
      }
    }
    ColumnLayout cl;
    auto name = Utf8ToUtf16(c.name);
    if (!name) return Status::InvalidArgument(where + "column name is not UTF-8");
    cl.name = std::move(*name);
    cl.type = c.type;
    cl.number = static_cast<uint16_t>(i);
    cl.length = c.length;
    if (FixedLength(c.type) != 0) cl.length = static_cast<uint16_t>(FixedLength(c.type));
    if (c.type == kTypeBoolean) cl.length = 1;
    if (c.type == kTypeText || c.type == kTypeBinary) {
      if (cl.length == 0 || cl.length > 510 || (c.type == kTypeText && cl.length % 2 != 0)) {
        return Status::InvalidArgument(where + "column " + c.name +
                                       ": text and binary columns hold 1 to 255 characters");
      }
    }
    if (IsLongValueType(c.type)) cl.length = 0;
    cl.flags = c.flags;
    if (cl.flags == 0) {
      cl.flags = kColCanBeNull;
      if (!IsVariableType(c.type)) cl.flags |= kColFixed;
      if (c.autonumber) cl.flags |= kColAutonumber;
    }
    cl.fixed = (cl.flags & kColFixed) != 0;
    if (cl.fixed && IsVariableType(c.type)) {
      return Status::InvalidArgument(where + "column " + c.name + ": variable type flagged fixed");
    }
    cl.ext_flags = (c.type == kTypeText && c.compressed) ? kColExtCompressed : 0;
    if (c.type == kTypeText || c.type == kTypeMemo) cl.sort_order = c.sort_order;
    if (cl.fixed) {
      cl.var_index = vars;
      if (c.type != kTypeBoolean) {
        cl.fixed_offset = static_cast<uint16_t>(fixed);
        fixed += cl.length;
      }
    } else {
      cl.var_index = vars++;
      layout.var_columns.push_back(cl.number);
    }
    layout.columns.push_back(std::move(cl));
  }
  if (fixed > kMaxRowSize) return Status::InvalidArgument(where + "fixed columns too large");
  layout.fixed_size = static_cast<uint16_t>(fixed);
  if (def.indexes.size() > 255) return Status::InvalidArgument(where + "too many indexes");
  for (std::size_t i = 0; i < def.indexes.size(); ++i) {
    const IndexDef& ix = def.indexes[i];
    if (!IsObjectName(ix.name)) {
      return Status::InvalidArgument(where + "index name \"" + ix.name + "\" is not allowed");
    }
    for (std::size_t k = 0; k < i; ++k) {
      if (NamesEqual(def.indexes[k].name, ix.name)) {
        return Status::InvalidArgument(where + "index " + ix.name + " is declared twice");
      }
    }
    if (ix.columns.empty() || ix.columns.size() > kRealIndexMaxColumns) {
      return Status::InvalidArgument(where + "index " + ix.name + " needs 1 to 10 columns");
    }
    std::vector<uint16_t> cols;
    for (const std::string& name : ix.columns) {
      auto it = std::find_if(def.columns.begin(), def.columns.end(),
                             [&](const ColumnDef& c) { return c.name == name; });
      if (it == def.columns.end()) {
        return Status::InvalidArgument(where + "index " + ix.name + " names unknown column " +
                                       name);
      }
      const ColumnLayout& cl = layout.columns[static_cast<std::size_t>(it - def.columns.begin())];
      const bool keyable = cl.type == kTypeLong || cl.type == kTypeInteger ||
                           (cl.type == kTypeText && cl.sort_order == kSortGeneral);
      // The system tables' other indexes stay empty, so their keys are never needed.
      if (!keyable && !def.system) {
        return Status::InvalidArgument(where + "index " + ix.name + ": column " + name +
                                       " cannot be indexed here (only Long and Integer columns, "
                                       "and text under the General sort order)");
      }
      cols.push_back(cl.number);
    }
    layout.index_columns.push_back(std::move(cols));
  }
  return layout;
}

Status EncodeRowInto(const TableDef& def, const TableLayout& layout, const RowValues& values,
                     std::vector<uint8_t>& out) {
  const std::size_t ncols = layout.columns.size();
  if (values.size() != ncols) {
    return Status::InvalidArgument("row has " + std::to_string(values.size()) + " values for " +
                                   std::to_string(ncols) + " columns");
  }
  const std::size_t start = out.size();
  const std::size_t mask_size = NullMaskSize(ncols);
  std::vector<uint8_t>& row = out;
  row.resize(start + 2 + layout.fixed_size, 0);
  PutU16(row.data() + start, static_cast<uint16_t>(ncols));
  uint8_t mask[32] = {};
  auto fail = [&](const ColumnLayout& c, const std::string& why) {
    row.resize(start);
    return Status::InvalidArgument("column " + Utf8(c.name) + ": " + why);
  };
  auto as_int = [&](const ColumnLayout& c, const Value& v, int64_t lo, int64_t hi,
                    const char* type_name, int64_t& n) -> Status {
    if (!std::holds_alternative<int64_t>(v)) {
      return fail(c, std::string("expects a whole number, got ") + Describe(v));
    }
    n = std::get<int64_t>(v);
    if (n < lo || n > hi) {
      return fail(c, "value " + std::to_string(n) + " does not fit " + type_name);
    }
    return Status::Ok();
  };
  // Fixed columns first.
  for (const ColumnLayout& c : layout.columns) {
    const Value& v = values[c.number];
    if (std::holds_alternative<std::monostate>(v) || !c.fixed) continue;
    uint8_t* p = row.data() + start + 2 + c.fixed_offset;
    int64_t n = 0;
    switch (c.type) {
      case kTypeLong: {
        Status s = as_int(c, v, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max(), "a Long Integer", n);
        if (!s.ok()) return s;
        p = row.data() + start + 2 + c.fixed_offset;
        PutU32(p, static_cast<uint32_t>(static_cast<int32_t>(n)));
        break;
      }
      case kTypeInteger: {
        Status s = as_int(c, v, -32768, 32767, "an Integer", n);
        if (!s.ok()) return s;
        p = row.data() + start + 2 + c.fixed_offset;
        PutU16(p, static_cast<uint16_t>(static_cast<int16_t>(n)));
        break;
      }
      case kTypeByte: {
        Status s = as_int(c, v, 0, 255, "a Byte", n);
        if (!s.ok()) return s;
        p = row.data() + start + 2 + c.fixed_offset;
        *p = static_cast<uint8_t>(n);
        break;
      }
      case kTypeBoolean: {
        Status s = as_int(c, v, std::numeric_limits<int64_t>::min(),
                          std::numeric_limits<int64_t>::max(), "a Yes/No", n);
        if (!s.ok()) return s;
        if (n == 0) continue;  // false is a clear bit, like NULL
        break;
      }
      case kTypeDateTime: {
        double d = 0;
        if (std::holds_alternative<double>(v)) {
          d = std::get<double>(v);
        } else if (std::holds_alternative<int64_t>(v)) {
          d = static_cast<double>(std::get<int64_t>(v));
        } else {
          return fail(c, "expects a date, got " + Describe(v));
        }
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        PutU32(p, static_cast<uint32_t>(bits));
        PutU32(p + 4, static_cast<uint32_t>(bits >> 32));
        break;
      }
      default:
        return fail(c, "only NULL can be stored in this column");
    }
    mask[c.number / 8] |= static_cast<uint8_t>(1u << (c.number % 8));
  }
  // Variable columns, in var-index order.
  std::vector<uint16_t> offsets;
  offsets.reserve(layout.var_columns.size());
  for (uint16_t number : layout.var_columns) {
    const ColumnLayout& c = layout.columns[number];
    const Value& v = values[number];
    offsets.push_back(static_cast<uint16_t>(row.size() - start));
    if (std::holds_alternative<std::monostate>(v)) continue;
    if (c.type == kTypeText) {
      if (!std::holds_alternative<std::u16string>(v)) {
        return fail(c, "expects text, got " + Describe(v));
      }
      const auto& text = std::get<std::u16string>(v);
      if (text.size() > c.length / 2u) {
        return fail(c, "text of " + std::to_string(text.size()) + " characters is longer than " +
                           std::to_string(c.length / 2) + " characters");
      }
      const bool compressed = (c.ext_flags & kColExtCompressed) != 0;
      // Its UCS-2 form would start FF FE, which readers take for compressed text; the
      // switches of the compressed form are read differently by different readers.
      if (StartsWithCompressionMarker(text)) {
        return fail(c, "text starting with U+FEFF cannot be stored unambiguously");
      }
      AppendEncodedText(text, compressed, row);
    } else if (c.type == kTypeBinary) {
      if (!std::holds_alternative<std::vector<uint8_t>>(v)) {
        return fail(c, "expects bytes, got " + Describe(v));
      }
      const auto& b = std::get<std::vector<uint8_t>>(v);
      if (b.size() > c.length) return fail(c, "more bytes than the column holds");
      row.insert(row.end(), b.begin(), b.end());
    } else if (c.type == kTypeOle && std::holds_alternative<std::vector<uint8_t>>(v)) {
      // Stored inline, after the long-value reference; small values only (the row limit).
      const auto& b = std::get<std::vector<uint8_t>>(v);
      if (b.size() > kMaxRowSize) return fail(c, "long value too large to store in the row");
      uint8_t ref[kLongValueRefSize] = {};
      PutU32(ref, static_cast<uint32_t>(b.size()) | kLongValueFlagInline);
      row.insert(row.end(), ref, ref + sizeof ref);
      row.insert(row.end(), b.begin(), b.end());
    } else {
      return fail(c, "only NULL can be stored in this column");
    }
    mask[number / 8] |= static_cast<uint8_t>(1u << (number % 8));
  }
  if (!layout.var_columns.empty()) {
    const std::size_t tail = 2 + 2 * offsets.size() + 2;
    const std::size_t eod = row.size() - start;
    row.resize(row.size() + tail);
    uint8_t* p = row.data() + start + eod;
    PutU16(p, static_cast<uint16_t>(eod));
    p += 2;
    for (std::size_t k = offsets.size(); k-- > 0;) {
      PutU16(p, offsets[k]);
      p += 2;
    }
    PutU16(p, static_cast<uint16_t>(offsets.size()));
  }
  row.insert(row.end(), mask, mask + mask_size);
  if (row.size() - start > kMaxRowSize) {
    row.resize(start);
    return Status::InvalidArgument("row of table " + def.name + " is longer than " +
                                   std::to_string(kMaxRowSize) + " bytes");
  }
  return Status::Ok();
}

}  // namespace internal

Result<std::vector<uint8_t>> EncodeRow(const TableDef& def, std::span<const Value> values) {
  auto layout = internal::MakeLayout(def);
  if (!layout.ok()) return layout.status();
  std::vector<uint8_t> out;
  Status s = internal::EncodeRowInto(def, *layout, internal::RowValues{values}, out);
  if (!s.ok()) return s;
  return out;
}

// ---------------------------------------------------------------------------------------------
// TableBuilder

struct TableBuilder::Rep {
  TableDef def;
  TableLayout layout;
  std::vector<uint8_t> row_bytes;
  std::vector<uint32_t> row_ends;
  // Data pages as runs of rows: first row of each page.
  std::vector<uint32_t> page_first_row;
  std::size_t page_bytes = 0;  // row bytes on the last page
  std::vector<std::vector<uint8_t>> key_pools;
  std::vector<std::vector<IndexEntry>> index_entries;
  int64_t autonumber = 0;  // last number handed out
};

TableBuilder::TableBuilder(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
TableBuilder::~TableBuilder() = default;
const TableDef& TableBuilder::def() const { return rep_->def; }

void TableBuilder::Reserve(std::size_t rows, std::size_t row_bytes) {
  Rep& r = *rep_;
  r.row_bytes.reserve(row_bytes);
  r.row_ends.reserve(rows);
  for (std::size_t ix = 0; ix < r.key_pools.size(); ++ix) {
    r.key_pools[ix].reserve(rows * 5 * r.layout.index_columns[ix].size());
    r.index_entries[ix].reserve(rows);
  }
}
std::size_t TableBuilder::row_count() const { return rep_->row_ends.size(); }

Status TableBuilder::AddRow(std::span<const Value> values) {
  Rep& r = *rep_;
  internal::RowValues row{values};
  Value number(std::in_place_type<int64_t>, 0);
  int64_t counter = r.autonumber;
  if (values.size() == r.def.columns.size()) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!r.def.columns[i].autonumber) continue;
      if (std::holds_alternative<std::monostate>(values[i])) {
        if (counter >= std::numeric_limits<int32_t>::max()) {
          return Status::InvalidArgument("column " + r.def.columns[i].name +
                                         ": autonumber passes the largest Long Integer");
        }
        std::get<int64_t>(number) = ++counter;
        row.numbered_column = i;
        row.number = &number;
      } else if (std::holds_alternative<int64_t>(values[i])) {
        const int64_t given = std::get<int64_t>(values[i]);
        if (given < 1) {
          return Status::InvalidArgument("column " + r.def.columns[i].name +
                                         ": autonumber values start at 1");
        }
        counter = std::max(counter, given);
      }
    }
  }
  if (r.row_bytes.size() >= std::size_t{kMaxFilePages} * kPageSize) return TooLarge();
  const std::size_t before = r.row_bytes.size();
  Status s = internal::EncodeRowInto(r.def, r.layout, row, r.row_bytes);
  if (!s.ok()) return s;
  const std::size_t size = r.row_bytes.size() - before;
  const std::size_t on_page =
      r.page_first_row.empty() ? 0 : r.row_ends.size() - r.page_first_row.back();
  if (r.page_first_row.empty() || !RowFits(on_page, r.page_bytes, size)) {
    r.page_first_row.push_back(static_cast<uint32_t>(r.row_ends.size()));
    r.page_bytes = 0;
  }
  const uint16_t slot = static_cast<uint16_t>(r.row_ends.size() - r.page_first_row.back());
  r.page_bytes += size;
  r.row_ends.push_back(static_cast<uint32_t>(r.row_bytes.size()));
  r.autonumber = counter;
  for (std::size_t ix = 0; ix < r.layout.index_columns.size(); ++ix) {
    std::vector<uint8_t>& pool = r.key_pools[ix];
    const std::size_t key_start = pool.size();
    for (uint16_t col : r.layout.index_columns[ix])
      AppendKey(r.layout.columns[col], row[col], pool);
    r.index_entries[ix].push_back(IndexEntry{static_cast<uint32_t>(key_start),
                                             static_cast<uint16_t>(pool.size() - key_start), slot,
                                             static_cast<uint32_t>(r.page_first_row.size() - 1)});
  }
  return Status::Ok();
}

// ---------------------------------------------------------------------------------------------
// DatabaseWriter

namespace {

// Writes one table: its usage-map page, data pages, index trees and definition page.
Status WriteTable(PageFile& file, uint32_t tdef_page, TableBuilder::Rep& r, bool prefix) {
  const TableDef& def = r.def;
  const TableLayout& layout = r.layout;
  const uint32_t map_page = file.Allocate();

  // Data pages, consecutive.
  std::vector<uint32_t> data_pages;
  const std::size_t rows = r.row_ends.size();
  for (std::size_t pi = 0; pi < r.page_first_row.size(); ++pi) {
    const uint32_t pg = file.Allocate();
    if (pg >= kMaxFilePages) return TooLarge();
    data_pages.push_back(pg);
    const std::size_t first = r.page_first_row[pi];
    const std::size_t last = pi + 1 < r.page_first_row.size() ? r.page_first_row[pi + 1] : rows;
    std::vector<std::span<const uint8_t>> page_rows;
    for (std::size_t k = first; k < last; ++k) {
      const uint32_t b = k == 0 ? 0 : r.row_ends[k - 1];
      page_rows.emplace_back(r.row_bytes.data() + b, r.row_ends[k] - b);
    }
    WriteDataPage(file.page(pg), tdef_page, page_rows);
  }

  // Index trees.
  struct BuiltIndex {
    uint32_t root = 0;
    std::vector<uint32_t> pages;
    uint32_t distinct = 0;
  };
  std::vector<BuiltIndex> built(layout.index_columns.size());
  for (std::size_t ix = 0; ix < layout.index_columns.size(); ++ix) {
    const std::vector<uint8_t>& pool = r.key_pools[ix];
    std::vector<IndexEntry>& entries = r.index_entries[ix];
    auto key = [&](const IndexEntry& e) {
      return std::string_view(reinterpret_cast<const char*>(pool.data()) + e.key_offset,
                              e.key_length);
    };
    // Stable: equal keys keep insertion order, which is (page, row) order.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const IndexEntry& a, const IndexEntry& b) { return key(a) < key(b); });
    EntryList leaves;
    leaves.bytes.reserve(entries.size() * 10);
    leaves.ends.reserve(entries.size());
    uint32_t distinct = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const IndexEntry& e = entries[i];
      if (i == 0 || key(entries[i - 1]) != key(e)) ++distinct;
      const uint8_t* k = pool.data() + e.key_offset;
      leaves.bytes.insert(leaves.bytes.end(), k, k + e.key_length);
      const uint32_t pg = data_pages[e.page_index];
      leaves.bytes.push_back(static_cast<uint8_t>(pg >> 16));
      leaves.bytes.push_back(static_cast<uint8_t>(pg >> 8));
      leaves.bytes.push_back(static_cast<uint8_t>(pg));
      leaves.bytes.push_back(static_cast<uint8_t>(e.slot));
      leaves.ends.push_back(static_cast<uint32_t>(leaves.bytes.size()));
    }
    built[ix].distinct = distinct;
    built[ix].root = BuildIndexTree(file, tdef_page, leaves, prefix, built[ix].pages);
  }

  // Usage maps: owned pages, pages with free space, one per index, two per long-value column.
  // Below the 2 GB limit, a reference map's 17 bitmap pages cover every page.
  if (file.page_count() + 64 >= kMaxFilePages) return TooLarge();
  std::vector<std::vector<uint8_t>> maps;
  maps.push_back(MakeUsageMap(file, data_pages));
  std::vector<uint32_t> with_room;
  if (!data_pages.empty()) with_room.push_back(data_pages.back());
  maps.push_back(MakeUsageMap(file, with_room));
  for (const BuiltIndex& b : built) maps.push_back(MakeUsageMap(file, b.pages));
  std::vector<uint16_t> lv_columns;
  for (const ColumnLayout& c : layout.columns) {
    if (IsLongValueType(c.type)) {
      lv_columns.push_back(c.number);
      maps.emplace_back(kUsageMapRowSize, 0);
      maps.emplace_back(kUsageMapRowSize, 0);
    }
  }
  if (maps.size() > 50) return Status::InvalidArgument("table " + def.name + ": too many maps");
  {
    std::vector<std::span<const uint8_t>> map_rows(maps.begin(), maps.end());
    WriteDataPage(file.page(map_page), 0, map_rows);
  }
  auto map_ptr = [&](std::size_t row) {
    return MakeRowPointer(map_page, static_cast<uint8_t>(row));
  };

  // Table definition.
  std::vector<uint8_t> t(kTdefRealIndexInfoOffset, 0);
  t[0] = kPageTableDef;
  t[1] = kPageMarker;
  PutU32(&t[kTdefMagicOffset], kTdefMagic);
  PutU32(&t[kTdefRowCountOffset], static_cast<uint32_t>(rows));
  PutU32(&t[kTdefAutonumberOffset], static_cast<uint32_t>(r.autonumber));
  t[kTdefAutonumberFlagOffset] = 1;
  t[kTdefTableTypeOffset] = def.system ? kTableTypeSystem : kTableTypeUser;
  const auto ncols = static_cast<uint16_t>(layout.columns.size());
  PutU16(&t[kTdefMaxColumnsOffset], ncols);
  PutU16(&t[kTdefVarColumnsOffset], static_cast<uint16_t>(layout.var_columns.size()));
  PutU16(&t[kTdefColumnCountOffset], ncols);
  const auto nidx = static_cast<uint32_t>(layout.index_columns.size());
  PutU32(&t[kTdefLogicalIndexCountOffset], nidx);
  PutU32(&t[kTdefRealIndexCountOffset], nidx);
  PutU32(&t[kTdefOwnedMapOffset], map_ptr(0));
  PutU32(&t[kTdefFreeMapOffset], map_ptr(1));
  auto append = [&](std::size_t n) {
    t.resize(t.size() + n, 0);
    return t.size() - n;
  };
  auto append_name = [&](std::u16string_view name) {
    const std::size_t at = append(2 + 2 * name.size());
    PutU16(&t[at], static_cast<uint16_t>(2 * name.size()));
    for (std::size_t i = 0; i < name.size(); ++i) PutU16(&t[at + 2 + 2 * i], name[i]);
  };
  for (const BuiltIndex& b : built) {
    const std::size_t at = append(kTdefRealIndexInfoSize);
    PutU32(&t[at + kTdefRealIndexDistinctOffset], b.distinct);
  }
  for (const ColumnLayout& c : layout.columns) {
    const std::size_t at = append(kColumnDescriptorSize);
    t[at + kColTypeOffset] = c.type;
    PutU32(&t[at + kColMagicOffset], kTdefMagic);
    PutU16(&t[at + kColNumberOffset], c.number);
    PutU16(&t[at + kColVarIndexOffset], c.var_index);
    PutU16(&t[at + kColNumber2Offset], c.number);
    PutU16(&t[at + kColSortOrderOffset], c.sort_order);
    t[at + kColFlagsOffset] = c.flags;
    t[at + kColExtFlagsOffset] = c.ext_flags;
    PutU16(&t[at + kColFixedOffsetOffset], c.fixed ? c.fixed_offset : 0);
    PutU16(&t[at + kColLengthOffset], c.length);
  }
  for (const ColumnLayout& c : layout.columns) append_name(c.name);
  for (std::size_t ix = 0; ix < built.size(); ++ix) {
    const std::size_t at = append(kRealIndexSize);
    PutU32(&t[at], kRealIndexMagic);
    for (std::size_t k = 0; k < kRealIndexMaxColumns; ++k) {
      uint8_t* slot = &t[at + kRealIndexColumnsOffset + 3 * k];
      if (k < layout.index_columns[ix].size()) {
        PutU16(slot, layout.index_columns[ix][k]);
        slot[2] = kIndexAscending;
      } else {
        PutU16(slot, kRealIndexNoColumn);
      }
    }
    PutU32(&t[at + kRealIndexUsageMapOffset], map_ptr(2 + ix));
    PutU32(&t[at + kRealIndexRootOffset], built[ix].root);
    t[at + kRealIndexFlagsOffset] = def.indexes[ix].flags;
  }
  for (std::size_t ix = 0; ix < built.size(); ++ix) {
    const std::size_t at = append(kLogicalIndexSize);
    PutU32(&t[at], kTdefMagic);
    PutU32(&t[at + kLogicalIndexNumberOffset], static_cast<uint32_t>(ix));
    PutU32(&t[at + kLogicalIndexRealOffset], static_cast<uint32_t>(ix));
    PutU32(&t[at + kLogicalIndexRelIndexOffset], kNoRelatedIndex);
    t[at + kLogicalIndexCascadeUpOffset] = def.indexes[ix].cascade;
    t[at + kLogicalIndexCascadeDelOffset] = def.indexes[ix].cascade;
    t[at + kLogicalIndexKindOffset] = def.indexes[ix].kind;
  }
  for (const IndexDef& ix : def.indexes) append_name(Utf8ToUtf16(ix.name).value_or(u"?"));
  for (std::size_t k = 0; k < lv_columns.size(); ++k) {
    const std::size_t at = append(kTdefLongValueColumnSize);
    PutU16(&t[at], lv_columns[k]);
    PutU32(&t[at + kTdefLongValueOwnedMapOffset], map_ptr(2 + built.size() + 2 * k));
    PutU32(&t[at + kTdefLongValueFreeMapOffset], map_ptr(2 + built.size() + 2 * k + 1));
  }
  PutU16(&t[append(2)], kTdefTrailer);
  if (t.size() > kPageSize) {
    return Status::InvalidArgument("table " + def.name +
                                   ": definition does not fit one page (too many columns)");
  }
  PutU32(&t[kTdefLengthOffset], static_cast<uint32_t>(t.size()));
  PutU16(&t[kTdefFreeOffset], static_cast<uint16_t>(kPageSize - t.size() - kTdefPageHeaderSize));
  std::memcpy(file.page(tdef_page), t.data(), t.size());
  return Status::Ok();
}

std::unique_ptr<TableBuilder::Rep> NewRep(TableDef def, Result<TableLayout> layout) {
  auto rep = std::make_unique<TableBuilder::Rep>();
  rep->def = std::move(def);
  rep->layout = std::move(*layout);
  rep->key_pools.resize(rep->layout.index_columns.size());
  rep->index_entries.resize(rep->layout.index_columns.size());
  return rep;
}

}  // namespace

struct DatabaseWriter::Rep {
  WriterOptions options;
  std::vector<std::unique_ptr<TableBuilder>> tables;
  bool finished = false;
};

DatabaseWriter::DatabaseWriter(WriterOptions options) : rep_(std::make_unique<Rep>()) {
  rep_->options = options;
}
DatabaseWriter::~DatabaseWriter() = default;

Result<TableBuilder*> DatabaseWriter::AddTable(TableDef def) {
  if (rep_->finished) return Status::InvalidArgument("the database is already written");
  const auto name16 = Utf8ToUtf16(def.name);
  if (def.name.empty() || !name16 || !GeneralLegacyTextKey(*name16)) {
    return Status::InvalidArgument("table name \"" + def.name +
                                   "\" must be ASCII letters and digits");
  }
  if (def.name.size() > 64) return Status::InvalidArgument("table name longer than 64 characters");
  static const char* const kReserved[] = {"MSysObjects",       "MSysACEs",
                                          "MSysQueries",       "MSysRelationships",
                                          "MSysAccessObjects", "MSysAccessXML"};
  for (const char* reserved : kReserved) {
    if (NamesEqual(def.name, reserved)) {
      return Status::InvalidArgument("table name " + def.name + " belongs to a system table");
    }
  }
  for (const auto& t : rep_->tables) {
    if (NamesEqual(t->def().name, def.name)) {
      return Status::InvalidArgument("table " + def.name + " is declared twice");
    }
  }
  def.system = false;
  auto layout = internal::MakeLayout(def);
  if (!layout.ok()) return layout.status();
  rep_->tables.push_back(
      std::unique_ptr<TableBuilder>(new TableBuilder(NewRep(std::move(def), std::move(layout)))));
  return rep_->tables.back().get();
}

Result<std::vector<uint8_t>> DatabaseWriter::Finish() {
  if (rep_->finished) return Status::InvalidArgument("the database is already written");
  rep_->finished = true;
  const WriterOptions& opt = rep_->options;
  PageFile file;
  std::size_t estimate = 64 * kPageSize;  // system tables
  for (const auto& t : rep_->tables) {
    const TableBuilder::Rep& r = *t->rep_;
    estimate += r.row_bytes.size() + r.row_bytes.size() / 8;
    for (const auto& pool : r.key_pools) estimate += pool.size() + 4 * r.row_ends.size();
  }
  file.Reserve(estimate);
  while (file.page_count() < kFirstFreePage) file.Allocate();

  internal::CatalogInput catalog;
  catalog.date = opt.creation_date;
  catalog.access_objects_page = file.Allocate();
  catalog.access_xml_page = file.Allocate();
  for (const auto& t : rep_->tables) {
    catalog.user_tables.push_back(internal::CatalogTable{t->def().name, file.Allocate(),
                                                         internal::ColumnPropertyList(t->def())});
  }

  for (std::size_t i = 0; i < rep_->tables.size(); ++i) {
    Status s = WriteTable(file, catalog.user_tables[i].tdef_page, *rep_->tables[i]->rep_,
                          opt.prefix_compress_index_pages);
    if (!s.ok()) return s;
  }

  // System tables, written through the same path as user tables.
  auto write_system = [&](TableDef def, uint32_t page,
                          const std::vector<std::vector<Value>>& rows) -> Status {
    auto layout = internal::MakeLayout(def);
    if (!layout.ok()) return layout.status();
    TableBuilder builder(NewRep(std::move(def), std::move(layout)));
    for (const auto& row : rows) {
      Status s = builder.AddRow(row);
      if (!s.ok()) return s;
    }
    return WriteTable(file, page, *builder.rep_, opt.prefix_compress_index_pages);
  };
  const std::vector<std::vector<Value>> none;
  Status s =
      write_system(internal::MSysObjectsDef(), kCatalogPage, internal::MSysObjectsRows(catalog));
  if (s.ok()) {
    s = write_system(internal::MSysACEsDef(), kAcesPage, internal::MSysACEsRows(catalog));
  }
  if (s.ok()) s = write_system(internal::MSysQueriesDef(), kQueriesPage, none);
  if (s.ok()) s = write_system(internal::MSysRelationshipsDef(), kRelationshipsPage, none);
  if (s.ok()) {
    s = write_system(internal::MSysAccessObjectsDef(), catalog.access_objects_page, none);
  }
  if (s.ok()) s = write_system(internal::MSysAccessXMLDef(), catalog.access_xml_page, none);
  if (!s.ok()) return s;

  // Page 1: the database's free-page map (no free pages; pages past the end marked as free
  // within the map's reach) and a second, empty map.
  {
    std::vector<uint8_t> free_map(kUsageMapRowSize, 0);
    for (std::size_t pg = file.page_count(); pg < kInlineMapPages; ++pg) {
      free_map[kUsageMapBitmapOffset + pg / 8] |= static_cast<uint8_t>(1u << (pg % 8));
    }
    std::vector<uint8_t> second(kUsageMapRowSize, 0);
    WriteDataPage(file.page(kFreePageMapPage), kFreePageMapPage, {free_map, second});
  }

  // Page 0.
  uint8_t* h = file.page(0);
  std::memcpy(h, kHeaderLeadBytes, sizeof kHeaderLeadBytes);
  std::memcpy(h + kHeaderMagicOffset, kHeaderMagic.data(), kHeaderMagic.size());
  PutU32(h + kHeaderVersionOffset, kVersionJet4);
  static constexpr uint8_t kHeaderStart[] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
                                             0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                                             0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  std::memcpy(h + kHeaderMaskOffset, kHeaderStart, sizeof kHeaderStart);
  PutU16(h + kHeaderCodePageOffset, opt.code_page);
  PutU32(h + kHeaderEncryptionKeyOffset, 0);
  const std::vector<uint8_t> password = PasswordArea(opt.creation_date);
  std::memcpy(h + kHeaderPasswordOffset, password.data(), password.size());
  static constexpr uint8_t kUnknown6A[] = {0xAA, 0x21, 0x00, 0x00};
  std::memcpy(h + kHeaderUnknown6AOffset, kUnknown6A, sizeof kUnknown6A);
  PutU16(h + kHeaderSortOrderOffset, opt.sort_order);
  uint64_t date_bits = 0;
  std::memcpy(&date_bits, &opt.creation_date, sizeof date_bits);
  PutU32(h + kHeaderCreationDateOffset, static_cast<uint32_t>(date_bits));
  PutU32(h + kHeaderCreationDateOffset + 4, static_cast<uint32_t>(date_bits >> 32));
  ApplyHeaderMask(std::span<uint8_t>(h, kPageSize));
  static constexpr uint8_t kPlainTail[] = {0x54, 0x06, 0x00, 0x00, 0x34, 0x2E, 0x30, 0x00};
  std::memcpy(h + kHeaderPlainTailOffset, kPlainTail, sizeof kPlainTail);
  h[kHeaderPatternOffset] = 0x01;
  for (std::size_t i = kHeaderPatternOffset + 1; i < kPageSize; i += 2) h[i] = 0x01;

  return std::move(file.bytes());
}

// ---------------------------------------------------------------------------------------------

Status WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
  if (path.empty()) return Status::InvalidArgument("no output path");
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    return Status::IOError("cannot create " + temp + ": " + std::strerror(errno));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = n < 0 ? std::strerror(errno) : "nothing written";
      ::close(fd);
      ::unlink(temp.c_str());
      return Status::IOError("cannot write " + temp + ": " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that after a crash the name never holds a torn file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return Status::IOError("cannot write " + temp + ": " + why);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return Status::IOError("cannot rename " + temp + " to " + path + ": " + why);
  }
  return Status::Ok();
}

}  // namespace jet::writer
