#include "platform/ado/search.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/jet/format.h"
#include "platform/jet/text.h"

namespace ado {

using platform::Result;
using platform::Status;

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::size_t Hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

bool IsIntegerType(std::uint8_t type) {
  return type == jet::kTypeLong || type == jet::kTypeInteger || type == jet::kTypeByte;
}

// Appends the column's text for ROW (nothing for NULL) and says whether it was NULL.
Status AppendColumnText(const jet::RowView& row, std::size_t column, const jet::Column& col,
                        std::string* out, bool* is_null) {
  if (col.type == jet::kTypeText) {
    std::span<const std::uint8_t> raw;
    Status s = row.RawText(column, &raw, is_null);
    if (!s.ok() || *is_null) return s;
    s = jet::DecodeStoredText(raw, col.compressed, out);
    return s.ok() ? s : row.Corruption("column " + col.name + ": " + s.message());
  }
  auto value = row.Get(column);
  if (!value.ok()) return value.status();
  *is_null = value->is_null();
  if (value->kind == jet::Value::Kind::kInteger) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value->integer).ptr;
    out->append(digits, end);
  } else {
    out->append(value->text);
  }
  return Status::Ok();
}

// The definition's row count, trusted only as far as the pages could hold it.
std::size_t ExpectedRows(const jet::Table& table) {
  return std::min<std::size_t>(table.def().row_count, table.pages().size() * 256);
}

}  // namespace

bool IsSearchable(const jet::Column& column) {
  return column.type == jet::kTypeText || column.type == jet::kTypeMemo ||
         IsIntegerType(column.type);
}

Result<std::unique_ptr<ColumnIndex>> ColumnIndex::Build(const jet::Table& table,
                                                        std::size_t column) {
  std::unique_ptr<ColumnIndex> index(new ColumnIndex());
  const jet::Column& col = table.def().columns[column];
  const std::size_t expected = ExpectedRows(table);
  index->rows_.reserve(expected);
  index->offsets_.reserve(expected + 1);
  index->offsets_.push_back(0);
  Status s = table.ScanRows([&](const jet::RowView& row, bool*) -> Status {
    bool is_null = false;
    const std::size_t before = index->arena_.size();
    Status t = AppendColumnText(row, column, col, &index->arena_, &is_null);
    if (!t.ok()) return t;
    // Columns tend to hold values of one size: size the arena once from the first value
    // instead of copying it at every doubling.
    if (before == 0 && !is_null) {
      index->arena_.reserve(std::min<std::size_t>(expected * (index->arena_.size() + 1), kNone));
    }
    if (index->arena_.size() >= kNone) {
      return Status::NotSupported("column too large to keep in memory");
    }
    index->max_size_ = std::max(index->max_size_, index->arena_.size() - before);
    index->rows_.push_back(row.id());
    index->null_.push_back(is_null);
    index->offsets_.push_back(static_cast<std::uint32_t>(index->arena_.size()));
    return Status::Ok();
  });
  if (!s.ok()) return s;

  const std::size_t n = index->rows_.size();
  std::size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  index->slots_.assign(capacity, Slot{});
  index->next_equal_.assign(n, kNone);
  const std::size_t mask = capacity - 1;
  // From the last row to the first, so each chain ends up in storage order. Each slot keeps
  // the value's hash, so a probe compares texts only when the hashes agree.
  for (std::size_t k = n; k-- > 0;) {
    if (index->null_[k]) continue;
    const std::string_view text = index->Text(static_cast<std::uint32_t>(k));
    const std::size_t hash = Hash(text);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t h = hash & mask;; h = (h + 1) & mask) {
      Slot& slot = index->slots_[h];
      if (slot.ordinal != 0 && (slot.tag != tag || index->Text(slot.ordinal - 1) != text)) {
        continue;
      }
      index->next_equal_[k] = slot.ordinal == 0 ? kNone : slot.ordinal - 1;
      slot.ordinal = static_cast<std::uint32_t>(k + 1);
      slot.tag = tag;
      break;
    }
  }
  return index;
}

std::uint32_t ColumnIndex::FirstEqual(std::string_view value) const {
  const std::size_t mask = slots_.size() - 1;
  const std::size_t hash = Hash(value);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t h = hash & mask;; h = (h + 1) & mask) {
    const Slot slot = slots_[h];
    if (slot.ordinal == 0) return kNone;
    if (slot.tag == tag && Text(slot.ordinal - 1) == value) return slot.ordinal - 1;
  }
}

std::vector<std::uint32_t> ColumnIndex::Find(std::string_view needle) const {
  std::vector<std::uint32_t> found;
  const auto n = static_cast<std::uint32_t>(rows_.size());
  if (needle.empty()) {
    for (std::uint32_t k = 0; k < n; ++k) {
      if (!null_[k]) found.push_back(k);
    }
    return found;
  }
  if (needle.size() > max_size_) return found;
  if (needle.size() == max_size_) {
    // No value is longer than the needle, so containing it means being equal to it.
    for (std::uint32_t k = FirstEqual(needle); k != kNone; k = next_equal_[k]) found.push_back(k);
    return found;
  }
  const char* base = arena_.data();
  std::size_t pos = 0;
  while (pos + needle.size() <= arena_.size()) {
    const void* hit = memmem(base + pos, arena_.size() - pos, needle.data(), needle.size());
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    const auto k = static_cast<std::uint32_t>(
        std::upper_bound(offsets_.begin(), offsets_.end(), at) - offsets_.begin() - 1);
    if (at + needle.size() <= offsets_[k + 1]) {
      found.push_back(k);
      pos = offsets_[k + 1];
    } else {
      pos = at + 1;  // straddles two values: no match here
    }
  }
  return found;
}

Result<std::vector<jet::RowId>> TableSearch::ScanStored(int column, std::string_view needle) const {
  std::vector<jet::RowId> ids;
  Status s;
  if (column < 0) {
    ids.reserve(ExpectedRows(table_));
    s = table_.ScanRows([&](const jet::RowView& row, bool*) -> Status {
      ids.push_back(row.id());
      return Status::Ok();
    });
  } else if (const auto c = static_cast<std::size_t>(column);
             table_.def().columns[c].type == jet::kTypeText) {
    // Text is matched in its stored form: most rows are rejected without being decoded.
    const jet::StoredTextMatcher matcher(needle);
    const bool compressed = table_.def().columns[c].compressed;
    s = table_.ScanRows([&](const jet::RowView& row, bool*) -> Status {
      std::span<const std::uint8_t> raw;
      bool is_null = false;
      if (!row.Locate(c, &raw, &is_null)) return row.RawText(c, &raw, &is_null);
      if (is_null) return Status::Ok();
      const int fast = matcher.MatchInline(raw, compressed);
      if (fast == 1) ids.push_back(row.id());
      if (fast >= 0) return Status::Ok();
      auto hit = matcher.Contains(raw, compressed);
      if (!hit.ok()) {
        return row.Corruption("column " + table_.def().columns[c].name + ": " +
                              hit.status().message());
      }
      if (*hit) ids.push_back(row.id());
      return Status::Ok();
    });
  } else {
    const jet::Column& col = table_.def().columns[c];
    std::string text;
    s = table_.ScanRows([&](const jet::RowView& row, bool*) -> Status {
      bool is_null = false;
      text.clear();
      Status t = AppendColumnText(row, c, col, &text, &is_null);
      if (!t.ok()) return t;
      if (!is_null && text.find(needle) != std::string::npos) ids.push_back(row.id());
      return Status::Ok();
    });
  }
  if (!s.ok()) return s;
  return ids;
}

Result<std::vector<jet::RowId>> TableSearch::Run(int column, std::string_view needle) {
  ++statements_;
  if (column < 0) {
    if (!indexes_.empty()) return indexes_.begin()->second->rows();
    return ScanStored(column, needle);
  }
  auto it = indexes_.find(column);
  if (it == indexes_.end() && statements_ > 1) {
    auto built = ColumnIndex::Build(table_, static_cast<std::size_t>(column));
    if (built.ok()) {
      it = indexes_.emplace(column, std::move(*built)).first;
    } else if (built.status().code() != platform::Status::Code::kNotSupported) {
      return built.status();
    }
  }
  if (it == indexes_.end()) return ScanStored(column, needle);
  const ColumnIndex& index = *it->second;
  std::vector<jet::RowId> ids;
  for (const std::uint32_t k : index.Find(needle)) ids.push_back(index.rows()[k]);
  return ids;
}

}  // namespace ado
