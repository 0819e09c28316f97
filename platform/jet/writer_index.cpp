// Index trees: keys, leaf and node pages, and the tree over a table's sorted entries.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/jet/writer_internal.h"

namespace jet::writer::internal {

namespace {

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

// One page of a tree level before it is written: which entries of the level's list it holds.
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

// Allocates the pages of one level, left to right, then writes them linked to their
// neighbours; appends them to `pages`.
void WriteLevel(PageFile& file, uint8_t type, uint32_t owner, const EntryList& list,
                std::vector<PendingPage>& level, std::vector<uint32_t>& pages) {
  for (PendingPage& pp : level) {
    pp.page = file.Allocate();
    pages.push_back(pp.page);
  }
  for (std::size_t i = 0; i < level.size(); ++i) {
    WriteIndexPage(file.page(level[i].page), type, owner, list, level[i],
                   i == 0 ? 0 : level[i - 1].page, i + 1 < level.size() ? level[i + 1].page : 0);
  }
}

// Leaves filled left to right; an empty index is one empty leaf.
std::vector<PendingPage> PackLeaves(const EntryList& leaves, bool prefix) {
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
  return level;
}

// A node entry per child: the last leaf entry under it, then its page (u32 big-endian).
EntryList NodeEntries(const std::vector<PendingPage>& children) {
  EntryList list;
  for (const PendingPage& child : children) {
    list.Add(child.last);
    uint8_t ptr[kIndexChildPointerSize];
    PutU32BE(ptr, child.page);
    list.bytes.insert(list.bytes.end(), ptr, ptr + sizeof ptr);
    list.ends.back() += sizeof ptr;
  }
  return list;
}

// Children grouped so that each group's entries (all but its last child, which becomes the
// node's tail) fit one page.
std::vector<std::vector<std::size_t>> GroupChildren(const EntryList& list, bool prefix) {
  std::vector<std::vector<std::size_t>> groups(1);
  PagePacker packer(prefix);
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto& g = groups.back();
    const auto e = list.at(i);
    if (!g.empty() && packer.SizeWith(list.at(g.front()), e) > kIndexEntrySpace) {
      g.push_back(i);  // the page is full: child i becomes its tail
      groups.emplace_back();
      packer.Reset();
      continue;
    }
    packer.Add(list.at(g.empty() ? i : g.front()), e);
    g.push_back(i);
  }
  if (groups.back().empty()) groups.pop_back();
  // A group of one child would be a node with no entries; take one from its neighbour.
  if (groups.size() > 1 && groups.back().size() == 1) {
    auto& prev = groups[groups.size() - 2];
    groups.back().insert(groups.back().begin(), prev.back());
    prev.pop_back();
  }
  return groups;
}

std::vector<PendingPage> PackNodes(const std::vector<PendingPage>& children, const EntryList& list,
                                   bool prefix) {
  std::vector<PendingPage> parents;
  for (const auto& g : GroupChildren(list, prefix)) {
    PendingPage pp;
    pp.first = g.front();
    pp.count = g.size() - 1;
    pp.tail = children[g.back()].page;
    pp.last = children[g.back()].last;
    PagePacker sizer(prefix);
    for (std::size_t k = 0; k < pp.count; ++k) sizer.Add(list.at(pp.first), list.at(pp.first + k));
    pp.prefix_len = sizer.prefix_len();
    parents.push_back(std::move(pp));
  }
  return parents;
}

// Builds the tree over sorted leaf entries; returns the root page and appends every page of
// the tree to `pages`. A node lists all children but its last, which it names only as its
// tail; the entry for a node in its parent carries the key of the node's last leaf entry.
uint32_t BuildIndexTree(PageFile& file, uint32_t owner, const EntryList& leaves, bool prefix,
                        std::vector<uint32_t>& pages) {
  std::vector<PendingPage> level = PackLeaves(leaves, prefix);
  WriteLevel(file, kPageIndexLeaf, owner, leaves, level, pages);
  while (level.size() > 1) {
    const EntryList list = NodeEntries(level);
    std::vector<PendingPage> parents = PackNodes(level, list, prefix);
    WriteLevel(file, kPageIndexNode, owner, list, parents, pages);
    level = std::move(parents);
  }
  return level.front().page;
}

}  // namespace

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

BuiltIndex WriteIndex(PageFile& file, uint32_t owner, const std::vector<uint8_t>& pool,
                      std::vector<IndexEntry>& entries, const std::vector<uint32_t>& data_pages,
                      bool prefix_compress) {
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
  BuiltIndex built;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const IndexEntry& e = entries[i];
    if (i == 0 || key(entries[i - 1]) != key(e)) ++built.distinct;
    const uint8_t* k = pool.data() + e.key_offset;
    leaves.bytes.insert(leaves.bytes.end(), k, k + e.key_length);
    // The row pointer, big-endian: 3 bytes of page, then the slot.
    uint8_t row[kIndexRowPointerSize];
    PutU32BE(row, MakeRowPointer(data_pages[e.page_index], static_cast<uint8_t>(e.slot)));
    leaves.bytes.insert(leaves.bytes.end(), row, row + sizeof row);
    leaves.ends.push_back(static_cast<uint32_t>(leaves.bytes.size()));
  }
  built.root = BuildIndexTree(file, owner, leaves, prefix_compress, built.pages);
  return built;
}

}  // namespace jet::writer::internal
