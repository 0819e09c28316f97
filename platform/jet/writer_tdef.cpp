// The table definition page: counts, usage-map pointers, column descriptors and names, index
// blocks and names, the long-value columns' maps, the trailer.
#include <cstring>

#include "platform/jet/writer_internal.h"

namespace jet::writer::internal {

namespace {

// The definition, grown field block by field block.
class DefinitionBytes {
 public:
  // Starts at the size of the fixed part, so WriteFixedPart can set fields in place and the first
  // Append lands right behind them. Fields that are not set stay zero.
  DefinitionBytes() : t_(kTdefRealIndexInfoOffset, 0) {}
  // Room for `n` more bytes, zero-filled; returns where they start.
  std::size_t Append(std::size_t n) {
    t_.resize(t_.size() + n, 0);
    return t_.size() - n;
  }
  void AppendName(std::u16string_view name) {
    // The length prefix counts bytes: a five-character name stores 10, then its ten bytes, with no
    // terminator.
    const std::size_t at = Append(2 + 2 * name.size());
    PutU16(&t_[at], static_cast<uint16_t>(2 * name.size()));
    for (std::size_t i = 0; i < name.size(); ++i) PutU16(&t_[at + 2 + 2 * i], name[i]);
  }
  // Append may move the storage, so keep offsets across it, not these pointers.
  uint8_t* at(std::size_t offset) { return &t_[offset]; }
  std::vector<uint8_t>& bytes() { return t_; }

 private:
  std::vector<uint8_t> t_;
};

void WriteFixedPart(DefinitionBytes& t, const TableDef& def, const TableLayout& layout,
                    const TableDefPage& facts) {
  t.at(0)[0] = kPageTableDef;
  t.at(0)[1] = kPageMarker;
  PutU32(t.at(kTdefMagicOffset), kTdefMagic);
  PutU32(t.at(kTdefRowCountOffset), facts.rows);
  PutU32(t.at(kTdefAutonumberOffset), facts.autonumber);
  *t.at(kTdefAutonumberFlagOffset) = 1;
  *t.at(kTdefTableTypeOffset) = def.system ? kTableTypeSystem : kTableTypeUser;
  const auto ncols = static_cast<uint16_t>(layout.columns.size());
  PutU16(t.at(kTdefMaxColumnsOffset), ncols);
  PutU16(t.at(kTdefVarColumnsOffset), static_cast<uint16_t>(layout.var_columns.size()));
  PutU16(t.at(kTdefColumnCountOffset), ncols);
  // The count comes from the layout while the blocks below are written from facts.indexes, so the
  // two must have the same length.
  const auto nidx = static_cast<uint32_t>(layout.index_columns.size());
  PutU32(t.at(kTdefLogicalIndexCountOffset), nidx);
  PutU32(t.at(kTdefRealIndexCountOffset), nidx);
  // Rows 0 and 1 of the map page belong to the table itself. Index maps follow from row 2 and
  // long-value maps after those, and whoever fills the map page must keep that order.
  PutU32(t.at(kTdefOwnedMapOffset), MakeRowPointer(facts.map_page, 0));
  PutU32(t.at(kTdefFreeMapOffset), MakeRowPointer(facts.map_page, 1));
  for (const BuiltIndex& b : *facts.indexes) {
    const std::size_t at = t.Append(kTdefRealIndexInfoSize);
    PutU32(t.at(at + kTdefRealIndexDistinctOffset), b.distinct);
  }
}

void WriteColumns(DefinitionBytes& t, const TableLayout& layout) {
  for (const ColumnLayout& c : layout.columns) {
    const std::size_t at = t.Append(kColumnDescriptorSize);
    *t.at(at + kColTypeOffset) = c.type;
    PutU32(t.at(at + kColMagicOffset), kTdefMagic);
    PutU16(t.at(at + kColNumberOffset), c.number);
    PutU16(t.at(at + kColVarIndexOffset), c.var_index);
    PutU16(t.at(at + kColNumber2Offset), c.number);
    PutU16(t.at(at + kColSortOrderOffset), c.sort_order);
    *t.at(at + kColFlagsOffset) = c.flags;
    *t.at(at + kColExtFlagsOffset) = c.ext_flags;
    // A variable column has no place in the fixed area and gets 0; it is found through var_index
    // instead.
    PutU16(t.at(at + kColFixedOffsetOffset), c.fixed ? c.fixed_offset : 0);
    PutU16(t.at(at + kColLengthOffset), c.length);
  }
  // A second loop, because the names follow all the descriptors instead of alternating with them.
  for (const ColumnLayout& c : layout.columns) t.AppendName(c.name);
}

// Real index i uses usage-map row 2 + i of the table's map page.
void WriteIndexes(DefinitionBytes& t, const TableDef& def, const TableLayout& layout,
                  const TableDefPage& facts) {
  const std::vector<BuiltIndex>& built = *facts.indexes;
  for (std::size_t ix = 0; ix < built.size(); ++ix) {
    const std::size_t at = t.Append(kRealIndexSize);
    PutU32(t.at(at), kRealIndexMagic);
    // All the slots are written, three bytes apiece: column number, then order. An index on one
    // column fills the first and marks the others with kRealIndexNoColumn, their order byte left
    // zero.
    for (std::size_t k = 0; k < kRealIndexMaxColumns; ++k) {
      uint8_t* slot = t.at(at + kRealIndexColumnsOffset + 3 * k);
      if (k < layout.index_columns[ix].size()) {
        PutU16(slot, layout.index_columns[ix][k]);
        slot[2] = kIndexAscending;
      } else {
        PutU16(slot, kRealIndexNoColumn);
      }
    }
    PutU32(t.at(at + kRealIndexUsageMapOffset),
           MakeRowPointer(facts.map_page, static_cast<uint8_t>(2 + ix)));
    PutU32(t.at(at + kRealIndexRootOffset), built[ix].root);
    *t.at(at + kRealIndexFlagsOffset) = def.indexes[ix].flags;
  }
  // Logical and real indexes pair up one to one, so entry ix carries ix both as its own number and
  // as its real index.
  for (std::size_t ix = 0; ix < built.size(); ++ix) {
    const std::size_t at = t.Append(kLogicalIndexSize);
    PutU32(t.at(at), kTdefMagic);
    PutU32(t.at(at + kLogicalIndexNumberOffset), static_cast<uint32_t>(ix));
    PutU32(t.at(at + kLogicalIndexRealOffset), static_cast<uint32_t>(ix));
    PutU32(t.at(at + kLogicalIndexRelIndexOffset), kNoRelatedIndex);
    *t.at(at + kLogicalIndexCascadeUpOffset) = def.indexes[ix].cascade;
    *t.at(at + kLogicalIndexCascadeDelOffset) = def.indexes[ix].cascade;
    *t.at(at + kLogicalIndexKindOffset) = def.indexes[ix].kind;
  }
  // MakeLayout has already refused names that do not convert, so a checked definition does not
  // reach the "?".
  for (const IndexDef& ix : def.indexes) t.AppendName(Utf8ToUtf16(ix.name).value_or(u"?"));
}

// Long-value column k uses the two usage-map rows after the indexes' rows.
void WriteLongValueColumns(DefinitionBytes& t, const TableLayout& layout,
                           const TableDefPage& facts) {
  // With three indexes first_row is 5: the first long-value column uses rows 5 and 6, the second 7
  // and 8.
  const std::size_t first_row = 2 + facts.indexes->size();
  std::size_t k = 0;
  for (const ColumnLayout& c : layout.columns) {
    // k counts long-value columns alone, so skipped columns take no map rows.
    if (!IsLongValueType(c.type)) continue;
    const std::size_t at = t.Append(kTdefLongValueColumnSize);
    PutU16(t.at(at), c.number);
    PutU32(t.at(at + kTdefLongValueOwnedMapOffset),
           MakeRowPointer(facts.map_page, static_cast<uint8_t>(first_row + 2 * k)));
    PutU32(t.at(at + kTdefLongValueFreeMapOffset),
           MakeRowPointer(facts.map_page, static_cast<uint8_t>(first_row + 2 * k + 1)));
    ++k;
  }
}

}  // namespace

// Each helper appends behind the one before, so the order of these calls is the order on the page.
// The file is touched only after the size test, and a definition that is too large leaves its page
// as it was.
Status WriteTableDefinition(PageFile& file, const TableDef& def, const TableLayout& layout,
                            const TableDefPage& facts) {
  DefinitionBytes t;
  WriteFixedPart(t, def, layout, facts);
  WriteColumns(t, layout);
  WriteIndexes(t, def, layout, facts);
  WriteLongValueColumns(t, layout, facts);
  PutU16(t.at(t.Append(2)), kTdefTrailer);
  std::vector<uint8_t>& bytes = t.bytes();
  if (bytes.size() > kPageSize) {
    return Status::InvalidArgument("table " + def.name +
                                   ": definition does not fit one page (too many columns)");
  }
  // Can be set only now, when the trailer is in and the size is final.
  PutU32(&bytes[kTdefLengthOffset], static_cast<uint32_t>(bytes.size()));
  PutU16(&bytes[kTdefFreeOffset],
         static_cast<uint16_t>(kPageSize - bytes.size() - kTdefPageHeaderSize));
  // Copies the definition's own length; the rest of the page keeps its contents.
  std::memcpy(file.page(facts.page), bytes.data(), bytes.size());
  return Status::Ok();
}

}  // namespace jet::writer::internal
