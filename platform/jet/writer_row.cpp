// A table's layout (where each column lives in a row and in the definition) and the encoding of
// one row in the Jet 4 row format.
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/jet/writer_internal.h"

namespace jet::writer {

using internal::ColumnLayout;
using internal::RowValues;
using internal::TableLayout;

namespace {

// The most a Text or Binary column holds: 255 characters of two bytes.
constexpr uint16_t kMaxTextBytes = 510;
// Columns and indexes a definition may declare.
constexpr std::size_t kMaxColumns = 255;
constexpr std::size_t kMaxIndexes = 255;
// Access's longest column, index and table name, in characters.
constexpr std::size_t kMaxNameLength = 64;
// Fixed binary block of Access's own MSysAccessObjects; no public name.
constexpr uint8_t kTypeAccessBlock = 0x11;

// Used for error messages; text that does not convert becomes "?" so that reporting an error
// cannot itself fail.
std::string Utf8(std::u16string_view s) { return Utf16ToUtf8(s).value_or("?"); }

// Passing here means a column may be declared, not that values can be stored: Memo, GUID and
// kTypeAccessBlock columns are accepted, yet the row encoders take nothing but NULL for them.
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
    case kTypeAccessBlock:
      return true;
    default:
      return false;
  }
}

// Access's rule for column and index names: 1 to 64 characters, no leading space, none of
// . ! ` [ ] and no control characters.
bool IsObjectName(std::string_view utf8) {
  // The length limit counts UTF-16 units, so a character outside the basic plane uses two of the
  // 64.
  const auto name = Utf8ToUtf16(utf8);
  if (!name || name->empty() || name->size() > kMaxNameLength || (*name)[0] == u' ') return false;
  for (char16_t c : *name) {
    if (c < 0x20 || c == u'.' || c == u'!' || c == u'`' || c == u'[' || c == u']') return false;
  }
  return true;
}

// The last line would also call NULL a number, but EncodeRowInto skips NULLs before any encoder
// can ask for a description.
std::string Describe(const Value& v) {
  if (std::holds_alternative<std::u16string>(v)) return "text";
  if (std::holds_alternative<std::vector<uint8_t>>(v)) return "bytes";
  if (std::holds_alternative<double>(v)) return "a date";
  return "a number";
}

// Checks column i of `def` against the columns before it and works out its flags and size.
Status CheckColumn(const TableDef& def, std::size_t i, const std::string& where) {
  const ColumnDef& c = def.columns[i];
  if (!IsObjectName(c.name)) {
    return Status::InvalidArgument(where + "column name \"" + platform::Excerpt(c.name) +
                                   "\" is not allowed");
  }
  // Looking back at earlier columns is enough: a clashing pair is found when the later of the two
  // is checked.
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
  // The loop condition includes c.autonumber, so ordinary columns skip the search.
  for (std::size_t k = 0; c.autonumber && k < i; ++k) {
    if (def.columns[k].autonumber) {
      return Status::InvalidArgument(where + "a table has at most one autonumber column");
    }
  }
  return Status::Ok();
}

// Derives what depends on the column alone. Its place in the row, var_index and fixed_offset,
// depends on the columns before it and is filled in by MakeLayout.
Result<ColumnLayout> LayOutColumn(const ColumnDef& c, std::size_t number,
                                  const std::string& where) {
  ColumnLayout cl;
  auto name = Utf8ToUtf16(c.name);
  if (!name) return Status::InvalidArgument(where + "column name is not UTF-8");
  cl.name = std::move(*name);
  cl.type = c.type;
  cl.number = static_cast<uint16_t>(number);
  cl.length = c.length;
  // A type with a set size overrides whatever length the definition declares.
  if (FixedLength(c.type) != 0) cl.length = static_cast<uint16_t>(FixedLength(c.type));
  // The length is recorded as 1 although MakeLayout gives a Yes/No no bytes in the row.
  if (c.type == kTypeBoolean) cl.length = 1;
  if (c.type == kTypeText || c.type == kTypeBinary) {
    // Length is in bytes: 510 is 255 characters. A Text length of 51 is refused because it would
    // split a character, while a Binary column may have it.
    if (cl.length == 0 || cl.length > kMaxTextBytes ||
        (c.type == kTypeText && cl.length % 2 != 0)) {
      return Status::InvalidArgument(where + "column " + c.name +
                                     ": text and binary columns hold 1 to 255 characters");
    }
  }
  if (IsLongValueType(c.type)) cl.length = 0;
  cl.flags = c.flags;
  // Zero flags mean the definition left them open, so they are derived: an autonumber Long becomes
  // nullable, fixed and autonumber. Nonzero flags are taken as given and alone decide whether the
  // column is fixed.
  if (cl.flags == 0) {
    cl.flags = kColCanBeNull;
    if (!IsVariableType(c.type)) cl.flags |= kColFixed;
    if (c.autonumber) cl.flags |= kColAutonumber;
  }
  cl.fixed = (cl.flags & kColFixed) != 0;
  // The opposite mix passes: a Long whose given flags lack kColFixed is laid out as variable, and
  // EncodeVariableColumn then takes nothing but NULL for it.
  if (cl.fixed && IsVariableType(c.type)) {
    return Status::InvalidArgument(where + "column " + c.name + ": variable type flagged fixed");
  }
  cl.ext_flags = (c.type == kTypeText && c.compressed) ? kColExtCompressed : 0;
  if (c.type == kTypeText || c.type == kTypeMemo) cl.sort_order = c.sort_order;
  return cl;
}

// The column numbers of index i, checked against the columns' layout.
Result<std::vector<uint16_t>> LayOutIndex(const TableDef& def, const TableLayout& layout,
                                          std::size_t i, const std::string& where) {
  const IndexDef& ix = def.indexes[i];
  if (!IsObjectName(ix.name)) {
    return Status::InvalidArgument(where + "index name \"" + platform::Excerpt(ix.name) +
                                   "\" is not allowed");
  }
  for (std::size_t k = 0; k < i; ++k) {
    if (NamesEqual(def.indexes[k].name, ix.name)) {
      return Status::InvalidArgument(where + "index " + ix.name + " is declared twice");
    }
  }
  // WriteIndexes has kRealIndexMaxColumns slots in an index block, so a longer list would lose its
  // last columns.
  if (ix.columns.empty() || ix.columns.size() > kRealIndexMaxColumns) {
    return Status::InvalidArgument(where + "index " + ix.name + " needs 1 to 10 columns");
  }
  std::vector<uint16_t> cols;
  for (const std::string& name : ix.columns) {
    // The name must equal the declared column name byte for byte.
    auto it = std::find_if(def.columns.begin(), def.columns.end(),
                           [&](const ColumnDef& c) { return c.name == name; });
    if (it == def.columns.end()) {
      return Status::InvalidArgument(where + "index " + ix.name + " names unknown column " +
                                     platform::Excerpt(name));
    }
    // The layout holds its columns in the definition's order, so a position found in one is valid
    // in the other.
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
  return cols;
}

// A row being encoded: its bytes from `start` of `out`, its null mask, and the undoing of a
// failed encoding.
struct RowBuilder {
  // The caller's buffer, which may already hold other bytes before `start`; offsets stored in the
  // row count from `start`, not from the buffer's beginning.
  std::vector<uint8_t>& out;
  std::size_t start;
  // 32 bytes give 256 bits, enough for the highest column number, 254.
  uint8_t mask[32] = {};  // one bit per column, at most 255 columns

  // Cuts the buffer back to `start`, so a failed row leaves no partial bytes. After this the row's
  // fixed area is gone and Fixed must not be written through.
  Status Fail(const ColumnLayout& c, const std::string& why) {
    out.resize(start);
    return Status::InvalidArgument("column " + Utf8(c.name) + ": " + why);
  }
  // Column 10 is bit 2 of byte 1.
  void SetNotNull(uint16_t number) { mask[number / 8] |= static_cast<uint8_t>(1u << (number % 8)); }
  // The 2 skips the column count that opens the row. The pointer holds until `out` next grows,
  // which is why it is fetched for each write rather than kept.
  uint8_t* Fixed(const ColumnLayout& c) { return out.data() + start + 2 + c.fixed_offset; }
};

// Both bounds are inclusive. On failure the row has already been cut back, so callers must test
// the status before they write `n`.
Status ToInteger(RowBuilder& row, const ColumnLayout& c, const Value& v, int64_t lo, int64_t hi,
                 const char* type_name, int64_t& n) {
  if (!std::holds_alternative<int64_t>(v)) {
    return row.Fail(c, std::string("expects a whole number, got ") + Describe(v));
  }
  n = std::get<int64_t>(v);
  if (n < lo || n > hi) {
    return row.Fail(c, "value " + std::to_string(n) + " does not fit " + type_name);
  }
  return Status::Ok();
}

// Writes a non-NULL fixed column into the fixed area; *set says whether its mask bit is set
// (false for a Yes/No that is false, which is stored as a clear bit, like NULL).
Status EncodeFixedColumn(RowBuilder& row, const ColumnLayout& c, const Value& v, bool* set) {
  *set = true;
  int64_t n = 0;
  Status s;
  switch (c.type) {
    case kTypeLong:
      s = ToInteger(row, c, v, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max(), "a Long Integer", n);
      // The casts keep the two's complement bits: -1 is stored as FFFFFFFF.
      if (s.ok()) PutU32(row.Fixed(c), static_cast<uint32_t>(static_cast<int32_t>(n)));
      return s;
    case kTypeInteger:
      s = ToInteger(row, c, v, -32768, 32767, "an Integer", n);
      if (s.ok()) PutU16(row.Fixed(c), static_cast<uint16_t>(static_cast<int16_t>(n)));
      return s;
    case kTypeByte:
      s = ToInteger(row, c, v, 0, 255, "a Byte", n);
      if (s.ok()) *row.Fixed(c) = static_cast<uint8_t>(n);
      return s;
    case kTypeBoolean:
      // The full int64 range lets any whole number through, and every nonzero one counts as true.
      // No bytes are written; the mask bit carries the value.
      s = ToInteger(row, c, v, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max(), "a Yes/No", n);
      *set = n != 0;
      return s;
    case kTypeDateTime: {
      double d = 0;
      if (std::holds_alternative<double>(v)) {
        d = std::get<double>(v);
      } else if (std::holds_alternative<int64_t>(v)) {
        // A whole number is accepted as a date and stored as the equal double, so 2 is written as
        // 2.0.
        d = static_cast<double>(std::get<int64_t>(v));
      } else {
        return row.Fail(c, "expects a date, got " + Describe(v));
      }
      // Stored as the double's raw bits, low word first, like the creation date in the header
      // page.
      uint64_t bits = 0;
      std::memcpy(&bits, &d, sizeof bits);
      PutU32(row.Fixed(c), static_cast<uint32_t>(bits));
      PutU32(row.Fixed(c) + 4, static_cast<uint32_t>(bits >> 32));
      return Status::Ok();
    }
    default:
      return row.Fail(c, "only NULL can be stored in this column");
  }
}

// Appends a non-NULL variable column's bytes.
Status EncodeVariableColumn(RowBuilder& row, const ColumnLayout& c, const Value& v) {
  std::vector<uint8_t>& out = row.out;
  if (c.type == kTypeText) {
    if (!std::holds_alternative<std::u16string>(v)) {
      return row.Fail(c, "expects text, got " + Describe(v));
    }
    const auto& text = std::get<std::u16string>(v);
    // c.length is in bytes and text.size() in two-byte units: a column of length 100 takes 50.
    if (text.size() > c.length / 2u) {
      return row.Fail(c, "text of " + std::to_string(text.size()) + " characters is longer than " +
                             std::to_string(c.length / 2) + " characters");
    }
    // Its UCS-2 form would start FF FE, which readers take for compressed text; the switches
    // of the compressed form are read differently by different readers.
    if (StartsWithCompressionMarker(text)) {
      return row.Fail(c, "text starting with U+FEFF cannot be stored unambiguously");
    }
    AppendEncodedText(text, (c.ext_flags & kColExtCompressed) != 0, out);
  } else if (c.type == kTypeBinary) {
    if (!std::holds_alternative<std::vector<uint8_t>>(v)) {
      return row.Fail(c, "expects bytes, got " + Describe(v));
    }
    const auto& b = std::get<std::vector<uint8_t>>(v);
    if (b.size() > c.length) return row.Fail(c, "more bytes than the column holds");
    out.insert(out.end(), b.begin(), b.end());
  } else if (c.type == kTypeOle && std::holds_alternative<std::vector<uint8_t>>(v)) {
    // Stored inline, after the long-value reference; small values only (the row limit).
    const auto& b = std::get<std::vector<uint8_t>>(v);
    // Bounds the copy before it is made. The reference and the rest of the row count too, so a
    // value of exactly this size is still refused by the check at the end of EncodeRowInto.
    if (b.size() > kMaxRowSize) return row.Fail(c, "long value too large to store in the row");
    uint8_t ref[kLongValueRefSize] = {};
    // Size and inline flag share the reference's first four bytes; the rest of the reference stays
    // zero.
    PutU32(ref, static_cast<uint32_t>(b.size()) | kLongValueFlagInline);
    out.insert(out.end(), ref, ref + sizeof ref);
    out.insert(out.end(), b.begin(), b.end());
  } else {
    // Reached by any non-NULL Memo value, by an OLE value that is not bytes, and by other types
    // laid out as variable.
    return row.Fail(c, "only NULL can be stored in this column");
  }
  return Status::Ok();
}

// End of data, the variable columns' offsets in reverse, and their count.
void AppendVariableTail(RowBuilder& row, const std::vector<uint16_t>& offsets) {
  std::vector<uint8_t>& out = row.out;
  // Taken before the resize, because the end of data must not count the tail. With offsets 6 and 9
  // and data ending at 12, the tail reads 12, 9, 6, 2.
  const std::size_t eod = out.size() - row.start;
  out.resize(out.size() + 2 + 2 * offsets.size() + 2);
  // Fetched after the resize, which may move the buffer.
  uint8_t* p = out.data() + row.start + eod;
  PutU16(p, static_cast<uint16_t>(eod));
  p += 2;
  for (std::size_t k = offsets.size(); k-- > 0;) {
    PutU16(p, offsets[k]);
    p += 2;
  }
  PutU16(p, static_cast<uint16_t>(offsets.size()));
}

}  // namespace

namespace internal {

// Columns are placed in declaration order, and indexes only afterwards, since LayOutIndex looks up
// finished column layouts. A Long, a Text and an Integer with default flags get var_index 0, 0 and
// 1; the Long lies at fixed offset 0, the Integer at 4, and fixed_size is 6.
Result<TableLayout> MakeLayout(const TableDef& def) {
  const std::string where = "table " + platform::Excerpt(def.name) + ": ";
  if (def.name.empty()) return Status::InvalidArgument("a table has no name");
  if (def.columns.empty()) return Status::InvalidArgument(where + "no columns");
  if (def.columns.size() > kMaxColumns) {
    return Status::InvalidArgument(where + "more than 255 columns");
  }
  TableLayout layout;
  uint32_t fixed = 0;
  uint16_t vars = 0;
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    Status s = CheckColumn(def, i, where);
    if (!s.ok()) return s;
    auto cl = LayOutColumn(def.columns[i], i, where);
    if (!cl.ok()) return cl.status();
    if (cl->fixed) {
      // A fixed column records how many variable columns precede it and does not advance the
      // count.
      cl->var_index = vars;
      // A Yes/No lives in the null mask alone, so it takes no room in the fixed area.
      if (cl->type != kTypeBoolean) {
        cl->fixed_offset = static_cast<uint16_t>(fixed);
        fixed += cl->length;
      }
    } else {
      cl->var_index = vars++;
      layout.var_columns.push_back(cl->number);
    }
    layout.columns.push_back(std::move(*cl));
  }
  // The sum is kept in 32 bits and tested before it is narrowed. The 16-bit offsets stored in the
  // loop rely on this test too: a layout that passes has none above kMaxRowSize.
  if (fixed > kMaxRowSize) return Status::InvalidArgument(where + "fixed columns too large");
  layout.fixed_size = static_cast<uint16_t>(fixed);
  if (def.indexes.size() > kMaxIndexes) return Status::InvalidArgument(where + "too many indexes");
  for (std::size_t i = 0; i < def.indexes.size(); ++i) {
    auto cols = LayOutIndex(def, layout, i, where);
    if (!cols.ok()) return cols.status();
    layout.index_columns.push_back(std::move(*cols));
  }
  return layout;
}

// Appends one row to `out`: column count, fixed area, variable data, variable tail, null mask.
// Every failure leaves `out` as long as it was, so the caller can go on using it.
Status EncodeRowInto(const TableDef& def, const TableLayout& layout, const RowValues& values,
                     std::vector<uint8_t>& out) {
  const std::size_t ncols = layout.columns.size();
  if (values.size() != ncols) {
    return Status::InvalidArgument("row has " + std::to_string(values.size()) + " values for " +
                                   std::to_string(ncols) + " columns");
  }
  RowBuilder row{out, out.size()};
  // The fixed area is zero-filled, so a NULL fixed column leaves zeros there and is told from a
  // real 0 by its clear mask bit.
  out.resize(row.start + 2 + layout.fixed_size, 0);
  PutU16(out.data() + row.start, static_cast<uint16_t>(ncols));
  for (const ColumnLayout& c : layout.columns) {
    const Value& v = values[c.number];
    if (std::holds_alternative<std::monostate>(v) || !c.fixed) continue;
    bool set = false;
    Status s = EncodeFixedColumn(row, c, v, &set);
    if (!s.ok()) return s;
    if (set) row.SetNotNull(c.number);
  }
  std::vector<uint16_t> offsets;
  offsets.reserve(layout.var_columns.size());
  // This pass must follow the fixed one, because it appends to the row. The offset is noted before
  // the NULL test, so a NULL column still has an entry, equal to the next column's offset or to
  // the end of data: zero bytes long.
  for (uint16_t number : layout.var_columns) {
    const Value& v = values[number];
    offsets.push_back(static_cast<uint16_t>(out.size() - row.start));
    if (std::holds_alternative<std::monostate>(v)) continue;
    Status s = EncodeVariableColumn(row, layout.columns[number], v);
    if (!s.ok()) return s;
    row.SetNotNull(number);
  }
  // A table without variable columns has no tail at all, not even a zero count.
  if (!layout.var_columns.empty()) AppendVariableTail(row, offsets);
  out.insert(out.end(), row.mask, row.mask + NullMaskSize(ncols));
  // Tested once the row is complete. Offsets are narrowed to 16 bits on the way and could wrap in
  // a very long row, but such a row is dropped here.
  if (out.size() - row.start > kMaxRowSize) {
    out.resize(row.start);
    return Status::InvalidArgument("row of table " + def.name + " is longer than " +
                                   std::to_string(kMaxRowSize) + " bytes");
  }
  return Status::Ok();
}

}  // namespace internal

// Works out the layout afresh on each call; code that encodes many rows can call MakeLayout once
// and then EncodeRowInto.
Result<std::vector<uint8_t>> EncodeRow(const TableDef& def, std::span<const Value> values) {
  auto layout = internal::MakeLayout(def);
  if (!layout.ok()) return layout.status();
  std::vector<uint8_t> out;
  Status s = internal::EncodeRowInto(def, *layout, internal::RowValues{values}, out);
  if (!s.ok()) return s;
  return out;
}

}  // namespace jet::writer
