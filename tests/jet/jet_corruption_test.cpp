// Damaged files: every damage gives a clear error (never a crash, a hang or a made-up row),
// and the moved and deleted rows a real engine leaves behind read as that engine reads them.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/jet/database.h"
#include "platform/jet/format.h"
#include "tests/jet/jet_test_util.h"
#include "tests/jet/sample_db.h"
#include "tests/jet/testdata.h"

namespace jet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Code = platform::Status::Code;
using kelmora_test::ReadEverything;

// Where the pages of one table lie, found by reading the intact file.
struct Layout {
  std::uint32_t tdef = 0;
  std::uint32_t data = 0;  // first data page
  std::uint32_t map_page = 0, map_slot = 0;
  std::vector<std::uint32_t> index_pages;
};

Layout Find(const Bytes& bytes, const std::string& table_name) {
  Layout l;
  auto db = Database::Open(MemoryFile::Borrow(bytes.data(), bytes.size()));
  if (!db.ok()) return l;
  auto table = (*db)->OpenTable(table_name);
  if (!table.ok()) return l;
  l.tdef = table->info().page;
  l.data = table->pages().empty() ? 0 : table->pages()[0];
  const std::uint32_t map = GetU32(&bytes[l.tdef * kPageSize + kTdefOwnedMapOffset]);
  l.map_page = RowPointerPage(map);
  l.map_slot = RowPointerRow(map);
  for (std::uint32_t p = 0; p < bytes.size() / kPageSize; ++p) {
    const std::uint8_t type = bytes[p * kPageSize];
    if ((type == kPageIndexLeaf || type == kPageIndexNode) &&
        GetU32(&bytes[p * kPageSize + kIndexOwnerOffset]) == l.tdef) {
      l.index_pages.push_back(p);
    }
  }
  return l;
}

std::size_t At(std::uint32_t page, std::size_t offset) { return page * kPageSize + offset; }
void Put16(Bytes& b, std::size_t at, std::uint16_t v) { PutU16(&b[at], v); }
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { PutU32(&b[at], v); }
std::uint16_t Get16(const Bytes& b, std::size_t at) { return GetU16(&b[at]); }
std::size_t RowStart(const Bytes& b, std::uint32_t page, int slot) {
  return At(page, Get16(b, At(page, kDataRowTableOffset + 2 * slot)) & kRowOffsetMask);
}

struct Damage {
  const char* name;
  std::function<void(Bytes&, const Layout&)> apply;
  Code expected;
};

const Damage kDamages[] = {
    {"magic", [](Bytes& b, const Layout&) { b[5] = 'X'; }, Code::kCorruption},
    {"version Jet 3", [](Bytes& b, const Layout&) { Put32(b, kHeaderVersionOffset, 0); },
     Code::kNotSupported},
    {"version ACE", [](Bytes& b, const Layout&) { Put32(b, kHeaderVersionOffset, 2); },
     Code::kNotSupported},
    {"empty", [](Bytes& b, const Layout&) { b.clear(); }, Code::kCorruption},
    {"truncated to half",
     [](Bytes& b, const Layout&) { b.resize(b.size() / kPageSize / 2 * kPageSize); },
     Code::kCorruption},
    {"truncated inside a page",
     [](Bytes& b, const Layout&) { b.resize(b.size() > 100 ? b.size() - 100 : 0); },
     Code::kCorruption},
    {"garbage",
     [](Bytes& b, const Layout&) {
       std::mt19937 rng(1);
       b.assign(8192, 0);
       for (auto& x : b) x = static_cast<std::uint8_t>(rng());
     },
     Code::kCorruption},
    {"catalogue definition page type", [](Bytes& b, const Layout&) { b[At(2, 0)] = kPageData; },
     Code::kCorruption},
    {"table definition page type", [](Bytes& b, const Layout& l) { b[At(l.tdef, 0)] = kPageData; },
     Code::kCorruption},
    {"column count",
     [](Bytes& b, const Layout& l) { Put16(b, At(l.tdef, kTdefColumnCountOffset), 0xFFFF); },
     Code::kCorruption},
    {"real index count",
     [](Bytes& b, const Layout& l) { Put32(b, At(l.tdef, kTdefRealIndexCountOffset), 0xFFFFFFFF); },
     Code::kCorruption},
    {"definition continues on itself",
     [](Bytes& b, const Layout& l) { Put32(b, At(l.tdef, kTdefNextPageOffset), l.tdef); },
     Code::kCorruption},
    {"definition continues past the end",
     [](Bytes& b, const Layout& l) { Put32(b, At(l.tdef, kTdefNextPageOffset), 0x00FFFFFF); },
     Code::kCorruption},
    {"definition continues on a data page",
     [](Bytes& b, const Layout& l) { Put32(b, At(l.tdef, kTdefNextPageOffset), l.data); },
     Code::kCorruption},
    {"usage map pointer past the end",
     [](Bytes& b, const Layout& l) { Put32(b, At(l.tdef, kTdefOwnedMapOffset), 0xFFFFFF00u); },
     Code::kCorruption},
    {"usage map kind",
     [](Bytes& b, const Layout& l) { b[RowStart(b, l.map_page, l.map_slot)] = 7; },
     Code::kCorruption},
    {"usage map lists pages past the end",
     [](Bytes& b, const Layout& l) {
       const std::size_t row = RowStart(b, l.map_page, l.map_slot);
       if (b[row] == kUsageMapInline) {
         b[row + 5 + 63] = 0xFF;
         Put32(b, row + 1, 0x00FFFF00);
       } else {
         Put32(b, row + 1 + 4 * 16, 0x00FFFFF0);
       }
     },
     Code::kCorruption},
    {"data page type", [](Bytes& b, const Layout& l) { b[At(l.data, 0)] = kPageTableDef; },
     Code::kCorruption},
    {"data page owner",
     [](Bytes& b, const Layout& l) { Put32(b, At(l.data, kDataOwnerOffset), l.tdef - 1); },
     Code::kCorruption},
    {"data page row count",
     [](Bytes& b, const Layout& l) { Put16(b, At(l.data, kDataRowCountOffset), 0xFFFF); },
     Code::kCorruption},
    {"row offset past the page",
     [](Bytes& b, const Layout& l) { Put16(b, At(l.data, kDataRowTableOffset + 2 * 3), 5000); },
     Code::kCorruption},
    {"deleted row's offset past the page ends the next row",
     [](Bytes& b, const Layout& l) {
       Put16(b, At(l.data, kDataRowTableOffset), kRowDeletedFlag | 0x1F00);
     },
     Code::kCorruption},
    {"row offsets overlap",
     [](Bytes& b, const Layout& l) {
       Put16(b, At(l.data, kDataRowTableOffset + 2), Get16(b, At(l.data, kDataRowTableOffset)) + 2);
     },
     Code::kCorruption},
    {"row column count",
     [](Bytes& b, const Layout& l) { Put16(b, RowStart(b, l.data, 0), 0xFFFF); },
     Code::kCorruption},
    {"row variable-column count",
     [](Bytes& b, const Layout& l) {
       const std::size_t start = RowStart(b, l.data, 0);
       const std::size_t end = At(l.data, kPageSize);  // slot 0 ends the page
       const std::size_t mask = NullMaskSize(Get16(b, start));
       Put16(b, end - mask - 2, 0x7FFF);
     },
     Code::kCorruption},
    {"row variable-column offset",
     [](Bytes& b, const Layout& l) {
       const std::size_t start = RowStart(b, l.data, 0);
       const std::size_t mask = NullMaskSize(Get16(b, start));
       Put16(b, At(l.data, kPageSize) - mask - 4, 0x0FFF);
     },
     Code::kCorruption},
    {"definition row count plus one",
     [](Bytes& b, const Layout& l) {
       Put32(b, At(l.tdef, kTdefRowCountOffset), GetU32(&b[At(l.tdef, kTdefRowCountOffset)]) + 1);
     },
     Code::kCorruption},
    {"moved row points nowhere",
     [](Bytes& b, const Layout& l) {
       const std::size_t slot = At(l.data, kDataRowTableOffset);
       Put16(b, slot, Get16(b, slot) | kRowLookupFlag);
       Put32(b, RowStart(b, l.data, 0), 0xFFFFFF00u);
     },
     Code::kCorruption},
    {"moved row points to itself",
     [](Bytes& b, const Layout& l) {
       const std::size_t slot = At(l.data, kDataRowTableOffset);
       Put16(b, slot, Get16(b, slot) | kRowLookupFlag);
       Put32(b, RowStart(b, l.data, 0), MakeRowPointer(l.data, 0));
     },
     Code::kCorruption},
};

class JetCorruptionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sample_ = new Bytes(kelmora_test::BuildSampleDb(40)); }
  static void TearDownTestSuite() { delete sample_; }
  void ExpectDamages(const Bytes& intact, const std::string& table) {
    const Layout layout = Find(intact, table);
    ASSERT_NE(layout.tdef, 0u);
    ASSERT_TRUE(ReadEverything(intact).ok());
    for (const Damage& d : kDamages) {
      SCOPED_TRACE(d.name);
      Bytes bytes = intact;
      d.apply(bytes, layout);
      const platform::Status s = ReadEverything(bytes);
      EXPECT_EQ(s.code(), d.expected) << s.ToString();
      EXPECT_FALSE(s.message().empty());
    }
  }
  static Bytes* sample_;
};
Bytes* JetCorruptionTest::sample_ = nullptr;

TEST_F(JetCorruptionTest, DamageToOurWritersFile) { ExpectDamages(*sample_, "Attribution"); }

TEST_F(JetCorruptionTest, DamageToJackcessFile) {
  if (!kelmora_test::HaveFixtures()) GTEST_SKIP() << "shared fixtures absent";
  auto file = OpenReadOnlyFile(kelmora_test::FixturesDir() + "/attribution.mdb");
  ASSERT_TRUE(file.ok());
  Bytes bytes((*file)->size());
  ASSERT_TRUE((*file)->Read(0, bytes.size(), bytes.data()).ok());
  ExpectDamages(bytes, "Attribution");
}

// Index pages are never read: a damaged index leaves the rows readable and unchanged.
TEST_F(JetCorruptionTest, DamagedIndexPageDoesNotChangeRows) {
  Bytes bytes = *sample_;
  const Layout l = Find(bytes, "Phone");
  ASSERT_FALSE(l.index_pages.empty());
  bytes[At(l.index_pages[0], 0)] = kPageData;
  auto db = Database::Open(MemoryFile::Borrow(bytes.data(), bytes.size()));
  ASSERT_TRUE(db.ok());
  auto intact = Database::Open(MemoryFile::Borrow(sample_->data(), sample_->size()));
  EXPECT_EQ(kelmora_test::DumpTable(**db, "Phone").value(),
            kelmora_test::DumpTable(**intact, "Phone").value());
}

// Every single byte of a table's definition, usage map and data page (and the head of the
// catalogue's definition), inverted in turn: any
// answer but a crash (under the sanitizers) or a hang will do.
TEST_F(JetCorruptionTest, EveryByteOfATableInverted) {
  const Layout l = Find(*sample_, "Attribution");
  for (const std::uint32_t page : {l.tdef, l.map_page, l.data, 2u}) {
    const std::size_t bytes_to_try = page == 2 ? 1024 : kPageSize;  // catalogue: its columns
    for (std::size_t i = 0; i < bytes_to_try; ++i) {
      Bytes bytes = *sample_;
      bytes[At(page, i)] ^= 0xFF;
      (void)ReadEverything(bytes);
    }
  }
}

// --- What a real engine leaves behind -------------------------------------------------------

class JetRowStatesTest : public JetCorruptionTest {
 protected:
  void SetUp() override {
    bytes_ = *sample_;
    layout_ = Find(bytes_, "Attribution");
  }
  void SetRowCount(std::uint32_t n) { Put32(bytes_, At(layout_.tdef, kTdefRowCountOffset), n); }
  void Flag(int slot, std::uint16_t flag) {
    const std::size_t at = At(layout_.data, kDataRowTableOffset + 2 * slot);
    Put16(bytes_, at, Get16(bytes_, at) | flag);
  }
  std::vector<std::string> AttrIds() {
    auto db = Database::Open(MemoryFile::Borrow(bytes_.data(), bytes_.size()));
    EXPECT_TRUE(db.ok()) << db.status().ToString();
    if (!db.ok()) return {};
    auto rows = kelmora_test::DumpTable(**db, "Attribution");
    EXPECT_TRUE(rows.ok()) << rows.status().ToString();
    std::vector<std::string> ids;
    if (!rows.ok()) return ids;
    for (std::size_t i = 1; i < rows->size(); ++i) {
      const std::string& line = (*rows)[i];
      const std::size_t tab = line.find('\t');
      ids.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    return ids;
  }
  Bytes bytes_;
  Layout layout_;
};

TEST_F(JetRowStatesTest, DeletedRowsAreSkipped) {
  Flag(1, kRowDeletedFlag);
  SetRowCount(4);
  EXPECT_EQ(AttrIds(), (std::vector<std::string>{"1", "101", "281", "\\N"}));
}

// Jackcess keeps a moved row's data under a deleted slot: the row reads at its pointer's place.
TEST_F(JetRowStatesTest, MovedRowWithDeletedDataReadsAtItsPointer) {
  Flag(0, kRowLookupFlag);
  Put32(bytes_, RowStart(bytes_, layout_.data, 0), MakeRowPointer(layout_.data, 2));
  Flag(2, kRowDeletedFlag);
  SetRowCount(4);
  EXPECT_EQ(AttrIds(), (std::vector<std::string>{"101", "11", "281", "\\N"}));
}

// Data under a live slot is met where it lies; the pointer is not a second copy of the row.
TEST_F(JetRowStatesTest, MovedRowWithLiveDataReadsWhereItLies) {
  Flag(0, kRowLookupFlag);
  Put32(bytes_, RowStart(bytes_, layout_.data, 0), MakeRowPointer(layout_.data, 2));
  SetRowCount(4);
  EXPECT_EQ(AttrIds(), (std::vector<std::string>{"11", "101", "281", "\\N"}));
}

// A definition too long for one page continues on another: made here by declaring more
// real-index entries (12 bytes each, before the columns), so that the column descriptors
// straddle the two pages.
TEST_F(JetRowStatesTest, DefinitionContinuedOnAnotherPage) {
  const std::vector<std::string> before = AttrIds();
  const std::size_t tdef = At(layout_.tdef, 0);
  const std::uint32_t length = GetU32(&bytes_[tdef + kTdefLengthOffset]);
  const std::uint32_t real = GetU32(&bytes_[tdef + kTdefRealIndexCountOffset]);
  const std::size_t columns_at = kTdefRealIndexInfoOffset + kTdefRealIndexInfoSize * real;
  const std::uint32_t extra = (kPageSize - length) / kTdefRealIndexInfoSize + 20;
  Bytes def(bytes_.begin() + tdef, bytes_.begin() + tdef + length);
  def.insert(def.begin() + columns_at, extra * kTdefRealIndexInfoSize, 0xAB);
  PutU32(&def[kTdefRealIndexCountOffset], real + extra);
  PutU32(&def[kTdefLengthOffset], static_cast<std::uint32_t>(def.size()));
  ASSERT_GT(def.size(), kPageSize + 100);
  const auto next = static_cast<std::uint32_t>(bytes_.size() / kPageSize);
  Bytes second(kPageSize, 0);
  second[0] = kPageTableDef;
  second[1] = kPageMarker;
  std::copy(def.begin() + kPageSize, def.end(), second.begin() + kTdefPageHeaderSize);
  std::copy(def.begin(), def.begin() + kPageSize, bytes_.begin() + tdef);
  Put32(bytes_, tdef + kTdefNextPageOffset, next);
  bytes_.insert(bytes_.end(), second.begin(), second.end());
  EXPECT_EQ(AttrIds(), before);
}

}  // namespace
}  // namespace jet
