// A deliberately small, independent reader of the structures the writer lays out, for checks
// at the level of pages: rows of a data page, usage maps, index trees and table definitions.
// It trusts the file (tests feed it only what the writer made) and asserts with GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "platform/jet/format.h"

namespace jet::testing {

using Bytes = std::vector<uint8_t>;

class PageReader {
 public:
  explicit PageReader(std::span<const uint8_t> file) : file_(file) {}

  uint32_t page_count() const { return static_cast<uint32_t>(file_.size() / kPageSize); }
  const uint8_t* page(uint32_t n) const { return file_.data() + std::size_t{n} * kPageSize; }

  // Rows of a data page, slot 0 first.
  std::vector<std::span<const uint8_t>> Rows(uint32_t pg) const {
    const uint8_t* p = page(pg);
    const uint16_t n = GetU16(p + kDataRowCountOffset);
    std::vector<std::span<const uint8_t>> rows;
    std::size_t end = kPageSize;
    for (uint16_t i = 0; i < n; ++i) {
      const uint16_t off = GetU16(p + kDataRowTableOffset + 2 * i) & kRowOffsetMask;
      rows.emplace_back(p + off, end - off);
      end = off;
    }
    return rows;
  }

  std::span<const uint8_t> RowAt(uint32_t pointer) const {
    return Rows(RowPointerPage(pointer)).at(RowPointerRow(pointer));
  }

  // Pages a usage-map row lists, ascending.
  std::vector<uint32_t> MapPages(uint32_t pointer) const {
    const auto row = RowAt(pointer);
    std::vector<uint32_t> pages;
    if (row[0] == kUsageMapInline) {
      const uint32_t start = GetU32(row.data() + 1);
      for (std::size_t i = 0; i < (row.size() - 5) * 8; ++i) {
        if (row[5 + i / 8] & (1u << (i % 8))) pages.push_back(start + static_cast<uint32_t>(i));
      }
    } else {
      for (std::size_t slot = 0; slot < kReferenceMapSlots; ++slot) {
        const uint32_t bp = GetU32(row.data() + 1 + 4 * slot);
        if (bp == 0) continue;
        EXPECT_EQ(page(bp)[0], kPageUsageMap);
        for (std::size_t i = 0; i < kUsageMapPagePages; ++i) {
          if (page(bp)[kUsageMapPageBitmapOffset + i / 8] & (1u << (i % 8))) {
            pages.push_back(static_cast<uint32_t>(slot * kUsageMapPagePages + i));
          }
        }
      }
    }
    return pages;
  }

  // Entries of one index page, prefix compression undone; node entries keep their child page.
  std::vector<Bytes> Entries(uint32_t pg) const {
    const uint8_t* p = page(pg);
    const uint16_t prefix = GetU16(p + kIndexPrefixLengthOffset);
    std::vector<Bytes> out;
    std::size_t start = 0;
    for (std::size_t pos = 1; pos <= kIndexEntrySpace; ++pos) {
      if (!(p[kIndexBitmapOffset + pos / 8] & (1u << (pos % 8)))) continue;
      Bytes e;
      if (!out.empty()) e.assign(out.front().begin(), out.front().begin() + prefix);
      e.insert(e.end(), p + kIndexEntriesOffset + start, p + kIndexEntriesOffset + pos);
      out.push_back(std::move(e));
      start = pos;
    }
    EXPECT_EQ(GetU16(p + kIndexFreeSpaceOffset), kIndexEntrySpace - start) << "page " << pg;
    return out;
  }

  // Leaf entries reached from `root` by descending every node's entries and its tail, in order;
  // also checks that each node entry carries the last entry of its child's subtree. Every page
  // visited is added to `pages`.
  std::vector<Bytes> TreeEntries(uint32_t root, std::set<uint32_t>& pages) const {
    std::vector<Bytes> out;
    Descend(root, out, pages);
    return out;
  }

  // Leaf entries along the leaf chain starting at the leftmost leaf under `root`.
  std::vector<Bytes> LeafChain(uint32_t root) const {
    uint32_t pg = root;
    while (page(pg)[0] == kPageIndexNode) {
      const auto entries = Entries(pg);
      pg = entries.empty() ? GetU32(page(pg) + kIndexTailPageOffset)
                           : GetU32BE(entries.front().data() + entries.front().size() - 4);
    }
    std::vector<Bytes> out;
    uint32_t prev = 0;
    while (pg != 0) {
      EXPECT_EQ(page(pg)[0], kPageIndexLeaf);
      EXPECT_EQ(GetU32(page(pg) + kIndexPrevPageOffset), prev);
      for (Bytes& e : Entries(pg)) out.push_back(std::move(e));
      prev = pg;
      pg = GetU32(page(pg) + kIndexNextPageOffset);
    }
    return out;
  }

 private:
  void Descend(uint32_t pg, std::vector<Bytes>& out, std::set<uint32_t>& pages) const {
    EXPECT_TRUE(pages.insert(pg).second) << "index page " << pg << " reached twice";
    const uint8_t* p = page(pg);
    if (p[0] == kPageIndexLeaf) {
      for (Bytes& e : Entries(pg)) out.push_back(std::move(e));
      return;
    }
    ASSERT_EQ(p[0], kPageIndexNode) << "page " << pg;
    for (const Bytes& e : Entries(pg)) {
      const uint32_t child = GetU32BE(e.data() + e.size() - 4);
      Descend(child, out, pages);
      EXPECT_EQ(Bytes(e.begin(), e.end() - 4), out.back()) << "node " << pg;
    }
    const uint32_t tail = GetU32(p + kIndexTailPageOffset);
    ASSERT_NE(tail, 0u) << "node " << pg << " has no tail";
    Descend(tail, out, pages);
  }

  std::span<const uint8_t> file_;
};

}  // namespace jet::testing

namespace jet::testing {

struct TdefInfo {
  uint32_t rows = 0;
  uint32_t autonumber = 0;
  uint8_t table_type = 0;
  uint32_t owned_map = 0;
  uint32_t free_map = 0;
  struct Col {
    uint8_t type;
    uint16_t number;
    uint16_t fixed_offset;
    uint16_t length;
    uint8_t flags;
    std::u16string name;
  };
  std::vector<Col> columns;
  struct Index {
    uint32_t distinct;
    std::vector<uint16_t> columns;
    uint32_t map;
    uint32_t root;
    uint8_t flags;
    std::size_t offset;  // of the real-index block in the page
  };
  std::vector<Index> indexes;
  std::vector<std::u16string> index_names;
};

inline TdefInfo ParseTdef(const PageReader& r, uint32_t pg) {
  const uint8_t* p = r.page(pg);
  TdefInfo t;
  EXPECT_EQ(p[0], kPageTableDef);
  const uint32_t len = GetU32(p + kTdefLengthOffset);
  EXPECT_EQ(GetU16(p + kTdefFreeOffset), kPageSize - len - kTdefPageHeaderSize);
  EXPECT_EQ(GetU16(p + len - 2), kTdefTrailer);
  t.rows = GetU32(p + kTdefRowCountOffset);
  t.autonumber = GetU32(p + kTdefAutonumberOffset);
  t.table_type = p[kTdefTableTypeOffset];
  t.owned_map = GetU32(p + kTdefOwnedMapOffset);
  t.free_map = GetU32(p + kTdefFreeMapOffset);
  const uint16_t ncols = GetU16(p + kTdefColumnCountOffset);
  const uint32_t nreal = GetU32(p + kTdefRealIndexCountOffset);
  const uint32_t nlogical = GetU32(p + kTdefLogicalIndexCountOffset);
  std::size_t at = kTdefRealIndexInfoOffset;
  std::vector<uint32_t> distinct;
  for (uint32_t i = 0; i < nreal; ++i, at += kTdefRealIndexInfoSize) {
    distinct.push_back(GetU32(p + at + 4));
  }
  for (uint16_t i = 0; i < ncols; ++i, at += kColumnDescriptorSize) {
    t.columns.push_back({p[at + kColTypeOffset],
                         GetU16(p + at + kColNumberOffset),
                         GetU16(p + at + kColFixedOffsetOffset),
                         GetU16(p + at + kColLengthOffset),
                         p[at + kColFlagsOffset],
                         {}});
  }
  auto name = [&] {
    const uint16_t n = GetU16(p + at);
    std::u16string s;
    for (uint16_t k = 0; k < n; k += 2) s.push_back(static_cast<char16_t>(GetU16(p + at + 2 + k)));
    at += 2 + n;
    return s;
  };
  for (auto& c : t.columns) c.name = name();
  for (uint32_t i = 0; i < nreal; ++i, at += kRealIndexSize) {
    TdefInfo::Index ix;
    ix.distinct = distinct[i];
    for (std::size_t k = 0; k < kRealIndexMaxColumns; ++k) {
      const uint16_t c = GetU16(p + at + kRealIndexColumnsOffset + 3 * k);
      if (c != kRealIndexNoColumn) ix.columns.push_back(c);
    }
    ix.map = GetU32(p + at + kRealIndexUsageMapOffset);
    ix.root = GetU32(p + at + kRealIndexRootOffset);
    ix.flags = p[at + kRealIndexFlagsOffset];
    ix.offset = at;
    t.indexes.push_back(ix);
  }
  at += kLogicalIndexSize * nlogical;
  for (uint32_t i = 0; i < nlogical; ++i) t.index_names.push_back(name());
  return t;
}

// Table definition pages named in MSysObjects (page 2): name -> page.
inline std::map<std::u16string, uint32_t> Catalogue(const PageReader& r) {
  const TdefInfo objects = ParseTdef(r, 2);
  std::map<std::u16string, uint32_t> out;
  for (uint32_t pg : r.MapPages(objects.owned_map)) {
    for (auto row : r.Rows(pg)) {
      // Id at fixed offset 0, Type at 8; Name is the first variable column.
      const uint32_t id = GetU32(row.data() + 2);
      const int16_t type = static_cast<int16_t>(GetU16(row.data() + 2 + 8));
      const std::size_t mask = (objects.columns.size() + 7) / 8;
      const std::size_t nvar_at = row.size() - mask - 2;
      const uint16_t nvar = GetU16(row.data() + nvar_at);
      const uint16_t start = GetU16(row.data() + nvar_at - 2);
      const uint16_t end =
          nvar > 1 ? GetU16(row.data() + nvar_at - 4) : GetU16(row.data() + nvar_at - 2 * nvar - 2);
      std::u16string name;
      for (uint16_t k = start; k + 1 < end; k += 2) {
        name.push_back(static_cast<char16_t>(GetU16(row.data() + k)));
      }
      if (type == 1) out[name] = id;
    }
  }
  return out;
}

}  // namespace jet::testing
