// Data pages and usage maps of the file being built.
#include <cassert>
#include <cstring>

#include "platform/jet/writer_internal.h"

namespace jet::writer::internal {

Status TooLarge() {
  return Status::InvalidArgument("the database would pass 2 GB, the most a Jet 4 file holds");
}

void InitPage(uint8_t* p, uint8_t type) {
  p[0] = type;
  p[1] = kPageMarker;
}

// Rows are packed down from the page's end while their offsets grow up from the row table: rows of
// 100 and 50 bytes start at kPageSize - 100 and kPageSize - 150. Nothing is checked here, so the
// rows must already fit, as RowFits tests.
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

// The + 1 counts the new row's own two-byte entry in the row table; a row that fills the page
// exactly still fits.
bool RowFits(std::size_t rows_on_page, std::size_t bytes_on_page, std::size_t row_size) {
  return rows_on_page < kMaxRowsPerPage &&
         kDataRowTableOffset + 2 * (rows_on_page + 1) + bytes_on_page + row_size <= kPageSize;
}

// `pages` must be in ascending order, since its first and last entries give the span. The
// reference form allocates bitmap pages, so the call can lengthen the file.
std::vector<uint8_t> MakeUsageMap(PageFile& file, const std::vector<uint32_t>& pages) {
  std::vector<uint8_t> row(kUsageMapRowSize, 0);
  if (pages.empty()) return row;  // inline, start 0, nothing set
  if (pages.back() - pages.front() < kInlineMapPages) {
    row[kUsageMapTypeOffset] = kUsageMapInline;
    const uint32_t start = pages.front();
    // Bits count from `start`: with start 1000, page 1011 is bit 3 of byte 1.
    PutU32(row.data() + kUsageMapStartOffset, start);
    for (uint32_t pg : pages)
      row[kUsageMapBitmapOffset + (pg - start) / 8] |=
          static_cast<uint8_t>(1u << ((pg - start) % 8));
    return row;
  }
  row[kUsageMapTypeOffset] = kUsageMapReference;
  // 0 means no bitmap page yet; page 0 is the database header, so it cannot be one. Slots that
  // stay 0 are written to the row as 0.
  std::vector<uint32_t> bitmap_pages(kReferenceMapSlots, 0);
  for (uint32_t pg : pages) {
    const std::size_t slot = pg / kUsageMapPagePages;
    assert(slot < kReferenceMapSlots);  // callers stay below kMaxFilePages
    if (bitmap_pages[slot] == 0) {
      bitmap_pages[slot] = file.Allocate();
      InitPage(file.page(bitmap_pages[slot]), kPageUsageMap);
    }
    const std::size_t bit = pg % kUsageMapPagePages;
    file.page(bitmap_pages[slot])[kUsageMapPageBitmapOffset + bit / 8] |=
        static_cast<uint8_t>(1u << (bit % 8));
  }
  for (std::size_t i = 0; i < kReferenceMapSlots; ++i)
    PutU32(row.data() + kUsageMapBitmapPagesOffset + 4 * i, bitmap_pages[i]);
  return row;
}

}  // namespace jet::writer::internal
