// Inline bodies of database.h: the calls a scan makes for every row. Included by database.h
// only; read that header for what they do.
#pragma once

namespace jet {

inline bool RowView::IsNull(std::size_t column) const {
  const Column& col = info_->columns[column];
  if (col.number >= column_count_) return true;  // added after this row was written
  // Mask bits run from the low end of each byte, and a set bit means the value is present: column
  // number 10 tests bit 2 of byte 1. The test above keeps the index inside the mask.
  return (row_[mask_at_ + col.number / 8] & (1u << (col.number % 8))) == 0;
}

inline bool RowView::Locate(std::size_t column, std::span<const std::uint8_t>* out,
                            bool* is_null) const {
  const Column& col = info_->columns[column];
  *out = {};
  *is_null = IsNull(column);
  if (*is_null) return true;
  if (col.fixed()) {
    // A nonzero size for the type overrides the length declared in the definition.
    const std::size_t size = FixedLength(col.type) != 0 ? FixedLength(col.type) : col.length;
    // Fixed offsets count from after the two-byte column count that opens the row.
    const std::size_t at = 2 + std::size_t{col.fixed_offset};
    if (at + size > fixed_limit_) return false;
    *out = row_.subspan(at, size);
    return true;
  }
  if (col.var_index >= var_count_) {
    *is_null = true;  // the row predates this variable column
    return true;
  }
  // Offsets are stored downwards, so a column ends where the next lower entry begins; for the last
  // one that entry is the end of data. Parse made room for var_count_ + 1 entries, which keeps
  // both reads inside the row.
  const std::size_t at = var_table_at_ - 2 * std::size_t{col.var_index};
  const std::size_t start = GetU16(row_.data() + at);
  const std::size_t end = GetU16(row_.data() + at - 2);
  if (start > end || end > var_limit_) return false;
  *out = row_.subspan(start, end - start);
  return true;
}

inline bool Table::Parse(RowId id, std::span<const std::uint8_t> row, RowView* view) const {
  // Set before any check can fail, because Scan hands a rejected view to ParseFailed.
  view->info_ = &info_;
  view->row_ = row;
  view->id_ = id;
  if (row.size() < 2) return false;
  const std::uint16_t columns = GetU16(row.data());
  const std::size_t mask = NullMaskSize(columns);
  if (2 + mask > row.size()) return false;
  view->column_count_ = columns;
  view->mask_at_ = row.size() - mask;
  view->var_count_ = 0;
  view->fixed_limit_ = view->mask_at_;
  // With var_count_ left at 0, Locate never touches the offset table.
  if (info_.var_columns == 0) return true;
  // Below the mask: var count, then offset[0], offset[1].. downwards, and the end of data.
  if (view->mask_at_ < 2 + 2 + 2) return false;
  const std::size_t count_at = view->mask_at_ - 2;
  const std::uint16_t vars = GetU16(row.data() + count_at);
  // Must precede the subtraction below, which would otherwise wrap. With the mask at 28 and two
  // variable columns, count_at is 26, the offsets sit at 24 and 22, and eod_at is 20.
  if (2 + 2 * std::size_t{vars} + 2 > count_at) return false;
  const std::size_t eod_at = count_at - 2 - 2 * std::size_t{vars};
  const std::size_t eod = GetU16(row.data() + eod_at);
  if (eod > eod_at) return false;
  view->var_count_ = vars;
  view->var_table_at_ = count_at - 2;
  view->var_limit_ = eod;
  view->fixed_limit_ = eod_at;
  return true;
}

template <typename Fn>
platform::Status Table::Scan(Fn&& fn) const {
  std::uint64_t rows = 0;
  std::vector<std::uint8_t> chunk;
  std::unique_ptr<Page> scratch;
  for (std::size_t i = 0; i < pages_.size();) {
    const std::uint32_t first = pages_[i];
    std::size_t j = i + 1;
    // Pages 10, 11, 14, 40 give a run of 10 to 14: five pages in one read, with 12 and 13 ignored.
    // The unsigned differences rely on ascending page numbers.
    while (j < pages_.size() && pages_[j] - first < kChunkPages &&
           pages_[j] - pages_[j - 1] <= kChunkGap) {
      ++j;
    }
    const std::uint32_t span = pages_[j - 1] - first + 1;
    if (chunk.size() < std::size_t{span} * kPageSize) chunk.resize(std::size_t{span} * kPageSize);
    platform::Status s = ReadPages(first, span, chunk.data());
    if (!s.ok()) return s;
    for (; i < j; ++i) {
      const std::uint32_t page = pages_[i];
      const std::uint8_t* p = chunk.data() + std::size_t{page - first} * kPageSize;
      s = CheckDataPage(p, page);
      if (!s.ok()) return s;
      const std::size_t count = GetU16(p + kDataRowCountOffset);
      for (std::uint32_t slot = 0; slot < count; ++slot) {
        const RowSlot at = ReadRowSlot(p, slot);
        std::span<const std::uint8_t> row;
        if (!at.deleted() && !at.lookup() && at.InPage(count)) {
          row = std::span<const std::uint8_t>(p + at.start, at.end - at.start);  // plain, live
        } else {
          bool skip = false;
          // The row may point into scratch, which therefore has to outlive the callback.
          s = LocateRow(p, page, slot, &row, &skip, &scratch);
          if (!s.ok()) return s;
          if (skip) continue;
        }
        RowView view;
        if (!Parse(MakeRowPointer(page, static_cast<std::uint8_t>(slot)), row, &view)) {
          return ParseFailed(view);
        }
        ++rows;
        bool more = true;
        platform::Status visited = fn(view, &more);
        if (!visited.ok()) return visited;
        // An early stop bypasses the row count comparison, which only holds for a full scan.
        if (!more) return platform::Status::Ok();
      }
    }
  }
  if (rows != info_.row_count) return CountMismatch(rows);
  return platform::Status::Ok();
}

}  // namespace jet
