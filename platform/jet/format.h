// The Jet 4 (Access 2000) on-disk format, as far as Kelmora reads and writes it: page kinds,
// header fields, table definitions, rows, text encoding, usage maps and index pages. Both the
// read-only engine and the database writer take every offset and code from here, so the two
// halves cannot drift apart. The layout itself is described in docs/jet4_format.md.
//
// All multi-byte header integers are little-endian; index entry bytes are big-endian so that
// entries compare as plain byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

// ---------------------------------------------------------------------------------------------
// Byte helpers (little-endian unless named BE)

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU32BE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t GetU32BE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// ---------------------------------------------------------------------------------------------
// Pages

inline constexpr std::size_t kPageSize = 4096;  // every Jet 4 page; page 0 is the header

enum PageType : uint8_t {
  kPageHeader = 0x00,     // page 0 only
  kPageData = 0x01,       // table rows, usage-map rows and long values
  kPageTableDef = 0x02,   // table definition (TDEF)
  kPageIndexNode = 0x03,  // index interior node
  kPageIndexLeaf = 0x04,  // index leaf
  kPageUsageMap = 0x05,   // bitmap page of a reference-type usage map
};
inline constexpr uint8_t kPageMarker = 0x01;  // byte 1 of every page, page 0 included

// A row pointer names one row: low byte = row slot, upper 24 bits = page number.
constexpr uint32_t MakeRowPointer(uint32_t page, uint8_t row) { return (page << 8) | row; }
constexpr uint32_t RowPointerPage(uint32_t pointer) { return pointer >> 8; }
constexpr uint8_t RowPointerRow(uint32_t pointer) { return static_cast<uint8_t>(pointer & 0xFF); }
inline constexpr uint32_t kMaxPageNumber = 0xFFFFFF;  // row pointers hold 24 bits of page
inline constexpr uint32_t kMaxFilePages = 524288;     // 2 GB, the largest file Jet 4 opens

// Pages with a fixed place in every Jet 4 file.
inline constexpr uint32_t kFreePageMapPage = 1;    // the database's free-page map
inline constexpr uint32_t kCatalogPage = 2;        // MSysObjects' definition
inline constexpr uint32_t kAcesPage = 3;           // MSysACEs' definition
inline constexpr uint32_t kQueriesPage = 4;        // MSysQueries' definition
inline constexpr uint32_t kRelationshipsPage = 5;  // MSysRelationships' definition
inline constexpr uint32_t kFirstFreePage = 6;      // pages from here on hold anything

// ---------------------------------------------------------------------------------------------
// Page 0: database header

inline constexpr uint8_t kHeaderLeadBytes[4] = {kPageHeader, kPageMarker, 0x00, 0x00};
inline constexpr std::size_t kHeaderMagicOffset = 0x04;  // "Standard Jet DB", then a 0 byte
inline constexpr std::string_view kHeaderMagic = "Standard Jet DB";
inline constexpr std::string_view kHeaderMagicAce = "Standard ACE DB";  // Access 2007 and later
inline constexpr std::size_t kHeaderVersionOffset = 0x14;               // u32 format version
inline constexpr uint32_t kVersionJet4 = 1;  // 0 = Jet 3, 2+ = ACE formats

// The engine hides 0x18..0x97 under an RC4 keystream with a fixed key; XOR is its own inverse,
// so the same call masks and unmasks.
inline constexpr std::size_t kHeaderMaskOffset = 0x18;
inline constexpr std::size_t kHeaderMaskLength = 128;
inline constexpr uint8_t kHeaderMaskKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
// Offsets of the fields inside the masked area, from the start of the page (plain values).
inline constexpr std::size_t kHeaderCodePageOffset = 0x3C;       // u16
inline constexpr std::size_t kHeaderEncryptionKeyOffset = 0x3E;  // u32, 0 = not encrypted
inline constexpr std::size_t kHeaderPasswordOffset = 0x42;       // 40 bytes, see PasswordMask
inline constexpr std::size_t kHeaderPasswordLength = 40;
inline constexpr std::size_t kHeaderUnknown6AOffset = 0x6A;     // u32, AA 21 00 00 in Access
inline constexpr std::size_t kHeaderSortOrderOffset = 0x6E;     // u16 LCID of the database
inline constexpr std::size_t kHeaderSortVersionOffset = 0x71;   // u8
inline constexpr std::size_t kHeaderCreationDateOffset = 0x72;  // OLE date (double)
inline constexpr std::size_t kHeaderPlainTailOffset = 0x98;     // 8 plain bytes "T\6\0\0" "4.0\0"
// Access's own header ends in a fixed pattern from here (01 at 0xE00, then 01 at every odd
// offset); its meaning is not known.
inline constexpr std::size_t kHeaderPatternOffset = 0xE00;

inline constexpr uint16_t kSortGeneral = 0x0409;     // 1033, General (legacy)
inline constexpr uint16_t kSortChinesePrc = 0x0804;  // 2052, Chinese PRC
inline constexpr uint16_t kCodePageWestern = 1252;
inline constexpr uint16_t kCodePageChinese = 936;

// XORs the 128 masked header bytes of `page0` (at least kPageSize bytes) in place.
void ApplyHeaderMask(std::span<uint8_t> page0);
// The 40-byte password area for `password` (UCS-2, at most 20 characters) under a creation date:
// each byte is XORed with byte i%4 of (int32)creation_date. An empty password is the mask itself.
std::vector<uint8_t> PasswordArea(double creation_date, std::u16string_view password = {});

// ---------------------------------------------------------------------------------------------
// Data pages (type 0x01)

inline constexpr std::size_t kDataFreeSpaceOffset = 2;  // u16
inline constexpr std::size_t kDataOwnerOffset = 4;      // u32 TDEF page, 0 for usage maps
inline constexpr std::size_t kDataRowCountOffset = 12;  // u16
inline constexpr std::size_t kDataRowTableOffset = 14;  // u16 per row, slot 0 first
inline constexpr uint16_t kRowDeletedFlag = 0x8000;
inline constexpr uint16_t kRowLookupFlag = 0x4000;  // row holds a row pointer to its data
inline constexpr uint16_t kRowOffsetMask = 0x1FFF;
inline constexpr std::size_t kMaxRowsPerPage = 255;
inline constexpr std::size_t kMaxRowSize = 4060;
inline constexpr uint32_t kLongValueOwner = 0x4C41564C;  // "LVAL" at offset 4

// Where the row in one slot of a data page lies: its offset word (flags included), its first
// byte and the byte after its last. A row ends where the row of the slot before it begins;
// slot 0 ends at the end of the page.
struct RowSlot {
  uint16_t entry = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  bool deleted() const { return (entry & kRowDeletedFlag) != 0; }
  bool lookup() const { return (entry & kRowLookupFlag) != 0; }
  // True when the row is not empty and lies between the row table of a page holding `rows`
  // rows and the end of the page.
  bool InPage(std::size_t rows) const {
    return start >= kDataRowTableOffset + 2 * rows && start < end && end <= kPageSize;
  }
};
// REQUIRES: `slot` is below the page's row count, whose row table lies inside the page.
inline RowSlot ReadRowSlot(const uint8_t* page, std::size_t slot) {
  RowSlot at;
  at.entry = GetU16(page + kDataRowTableOffset + 2 * slot);
  at.start = at.entry & kRowOffsetMask;
  at.end =
      slot == 0 ? kPageSize : GetU16(page + kDataRowTableOffset + 2 * (slot - 1)) & kRowOffsetMask;
  return at;
}

// ---------------------------------------------------------------------------------------------
// Table definition pages (type 0x02)

inline constexpr std::size_t kTdefFreeOffset = 2;       // u16: 4096 - tdef_len - 8
inline constexpr std::size_t kTdefNextPageOffset = 4;   // u32 continuation page, 0 = none
inline constexpr std::size_t kTdefPageHeaderSize = 8;   // on every TDEF page, also continuations
inline constexpr std::size_t kTdefLengthOffset = 8;     // u32 definition length incl. 8-byte header
inline constexpr std::size_t kTdefMagicOffset = 12;     // u32 kTdefMagic
inline constexpr std::size_t kTdefRowCountOffset = 16;  // u32
inline constexpr std::size_t kTdefAutonumberOffset = 20;         // u32 last autonumber issued
inline constexpr std::size_t kTdefAutonumberFlagOffset = 24;     // u8, 1
inline constexpr std::size_t kTdefTableTypeOffset = 40;          // u8
inline constexpr std::size_t kTdefMaxColumnsOffset = 41;         // u16
inline constexpr std::size_t kTdefVarColumnsOffset = 43;         // u16
inline constexpr std::size_t kTdefColumnCountOffset = 45;        // u16
inline constexpr std::size_t kTdefLogicalIndexCountOffset = 47;  // u32
inline constexpr std::size_t kTdefRealIndexCountOffset = 51;     // u32
inline constexpr std::size_t kTdefOwnedMapOffset = 55;           // u32 row pointer
inline constexpr std::size_t kTdefFreeMapOffset = 59;            // u32 row pointer
inline constexpr std::size_t kTdefRealIndexInfoOffset = 63;      // 12 bytes per real index
inline constexpr std::size_t kTdefRealIndexInfoSize = 12;        // u32 0, u32 distinct keys, u32 0
inline constexpr std::size_t kTdefRealIndexDistinctOffset = 4;   // in the 12 bytes above
inline constexpr uint32_t kTdefMagic = 1625;                     // 0x0659, also in descriptors
inline constexpr uint8_t kTableTypeUser = 0x4E;
inline constexpr uint8_t kTableTypeSystem = 0x53;
inline constexpr uint16_t kTdefTrailer = 0xFFFF;  // ends every definition
// After the index names, per Memo/OLE column: u16 column number, then the row pointers of its
// owned-pages and free-space usage maps.
inline constexpr std::size_t kTdefLongValueColumnSize = 10;
inline constexpr std::size_t kTdefLongValueOwnedMapOffset = 2;
inline constexpr std::size_t kTdefLongValueFreeMapOffset = 6;

// Column descriptor, 25 bytes; offsets from its start.
inline constexpr std::size_t kColumnDescriptorSize = 25;
inline constexpr std::size_t kColTypeOffset = 0;          // u8 ColumnType
inline constexpr std::size_t kColMagicOffset = 1;         // u32 kTdefMagic
inline constexpr std::size_t kColNumberOffset = 5;        // u16 column number
inline constexpr std::size_t kColVarIndexOffset = 7;      // u16
inline constexpr std::size_t kColNumber2Offset = 9;       // u16 column number again (or 0)
inline constexpr std::size_t kColSortOrderOffset = 11;    // u16 LCID (text) / precision, scale
inline constexpr std::size_t kColSortVersionOffset = 14;  // u8
inline constexpr std::size_t kColFlagsOffset = 15;        // u8 ColumnFlags
inline constexpr std::size_t kColExtFlagsOffset = 16;     // u8, kColExtCompressed
inline constexpr std::size_t kColFixedOffsetOffset = 21;  // u16 offset in the fixed area
inline constexpr std::size_t kColLengthOffset = 23;       // u16 length in bytes

enum ColumnType : uint8_t {
  kTypeBoolean = 0x01,
  kTypeByte = 0x02,
  kTypeInteger = 0x03,  // 16-bit
  kTypeLong = 0x04,     // 32-bit; Autonumber is a Long with kColAutonumber
  kTypeMoney = 0x05,
  kTypeSingle = 0x06,
  kTypeDouble = 0x07,
  kTypeDateTime = 0x08,
  kTypeBinary = 0x09,
  kTypeText = 0x0A,
  kTypeOle = 0x0B,
  kTypeMemo = 0x0C,
  kTypeGuid = 0x0F,
  kTypeNumeric = 0x10,
};

enum ColumnFlags : uint8_t {
  kColFixed = 0x01,
  kColCanBeNull = 0x02,  // set on every column Access and Jackcess write
  kColAutonumber = 0x04,
  kColReplication = 0x10,  // seen on the system tables' columns
  kColHyperlink = 0x80,
};
inline constexpr uint8_t kColExtCompressed = 0x01;  // Unicode compression allowed

// Fixed storage length of a column type in bytes; 0 for variable-length types and Boolean
// (which lives in the null mask only).
std::size_t FixedLength(uint8_t type);
// True for types stored in the variable area of a row.
bool IsVariableType(uint8_t type);
// True for Memo/OLE: their row value is a 12-byte long-value reference.
bool IsLongValueType(uint8_t type);

// Real index block (physical index), 52 bytes.
inline constexpr std::size_t kRealIndexSize = 52;
inline constexpr uint32_t kRealIndexMagic = 1923;
inline constexpr std::size_t kRealIndexColumnsOffset = 4;  // 10 x (u16 column, u8 order)
inline constexpr std::size_t kRealIndexMaxColumns = 10;
inline constexpr uint16_t kRealIndexNoColumn = 0xFFFF;
inline constexpr uint8_t kIndexAscending = 0x01;
inline constexpr std::size_t kRealIndexUsageMapOffset = 34;  // u32 row pointer
inline constexpr std::size_t kRealIndexRootOffset = 38;      // u32 first index page
inline constexpr std::size_t kRealIndexFlagsOffset = 46;     // u8
inline constexpr uint8_t kIndexFlagUnique = 0x01;
inline constexpr uint8_t kIndexFlagIgnoreNulls = 0x02;
inline constexpr uint8_t kIndexFlagRequired = 0x08;
inline constexpr uint8_t kIndexFlagAlways = 0x80;  // set on every index Access and Jackcess write

// Logical index block (named index), 28 bytes.
inline constexpr std::size_t kLogicalIndexSize = 28;
inline constexpr std::size_t kLogicalIndexNumberOffset = 4;     // u32
inline constexpr std::size_t kLogicalIndexRealOffset = 8;       // u32 real index used
inline constexpr std::size_t kLogicalIndexRelTypeOffset = 12;   // u8
inline constexpr std::size_t kLogicalIndexRelIndexOffset = 13;  // i32, kNoRelatedIndex
inline constexpr uint32_t kNoRelatedIndex = 0xFFFFFFFF;
inline constexpr std::size_t kLogicalIndexRelTableOffset = 17;    // u32
inline constexpr std::size_t kLogicalIndexCascadeUpOffset = 21;   // u8
inline constexpr std::size_t kLogicalIndexCascadeDelOffset = 22;  // u8
inline constexpr std::size_t kLogicalIndexKindOffset = 23;        // u8
inline constexpr uint8_t kIndexKindNormal = 0;
inline constexpr uint8_t kIndexKindPrimary = 1;
inline constexpr uint8_t kIndexKindForeign = 2;

// ---------------------------------------------------------------------------------------------
// Rows

// Null-mask bytes for `columns` columns; bit (n % 8) of byte n / 8 set = column n NOT NULL.
constexpr std::size_t NullMaskSize(std::size_t columns) { return (columns + 7) / 8; }

// ---------------------------------------------------------------------------------------------
// Long values (Memo, OLE): the row holds a 12-byte reference, u32 length whose top two bits
// say where the data lies, u32 row pointer, u32 0; an inline value follows the reference in the
// row itself. Both flags clear: the data is a chain of rows on long-value pages. The length
// keeps the other 30 bits (Access allows values up to 1 GB), as mdbtools and Jackcess read it.

inline constexpr std::size_t kLongValueRefSize = 12;
inline constexpr uint32_t kLongValueFlagInline = 0x80000000;      // data follows in the row
inline constexpr uint32_t kLongValueFlagSinglePage = 0x40000000;  // data is one row elsewhere
inline constexpr uint32_t kLongValueTypeMask = 0xC0000000;
inline constexpr uint32_t kLongValueLengthMask = 0x3FFFFFFF;

// ---------------------------------------------------------------------------------------------
// Property lists (MSysObjects.LvProp): "MR2\0", then blocks of u32 length (with its 6-byte
// head), u16 type. The names block lists u16 byte length + UCS-2 name; a value block starts
// with u32 length + u16 length + UCS-2 name of what it describes (empty: the object itself),
// then entries: u16 entry length, u8 DDL flag, u8 ColumnType, u16 name index, u16 size, data.

inline constexpr std::string_view kPropertyMapMagic{"MR2\0", 4};
inline constexpr uint16_t kPropertyBlockNames = 0x80;
inline constexpr uint16_t kPropertyBlockObject = 0x00;
inline constexpr uint16_t kPropertyBlockColumn = 0x01;

// ---------------------------------------------------------------------------------------------
// The catalogue (MSysObjects, definition on kCatalogPage): one row per object.

inline constexpr int32_t kObjectTypeTable = 1;              // column Type
inline constexpr int32_t kObjectTypeDatabase = 2;           // MSysDb
inline constexpr int32_t kObjectTypeContainer = 3;          // Tables, Databases, Relationships, ...
inline constexpr int32_t kObjectTypeDocument = -32757;      // property documents under Databases
inline constexpr uint32_t kObjectFlagsEngine = 0x80000000;  // column Flags: the engine's own
inline constexpr uint32_t kObjectFlagsAccess = 0x00000002;  // Access's own, hidden tables
// A table's Id holds its definition page in the low 24 bits.
inline constexpr uint32_t kObjectIdPageMask = 0x00FFFFFF;
inline constexpr int32_t kObjectIdRoot = 0x0F000000;
inline constexpr int32_t kObjectIdTables = 0x0F000001;  // ParentId of every table
inline constexpr int32_t kObjectIdDatabases = 0x0F000002;
inline constexpr int32_t kObjectIdRelationships = 0x0F000003;
inline constexpr int32_t kObjectIdMSysDb = 0x10000000;
inline constexpr uint32_t kObjectIdFirstAccess = 0x80000000;  // Access's containers count up

// ---------------------------------------------------------------------------------------------
// Usage maps

inline constexpr std::size_t kUsageMapRowSize = 69;      // one row on a data page whose owner is 0
inline constexpr std::size_t kUsageMapTypeOffset = 0;    // u8
inline constexpr uint8_t kUsageMapInline = 0;            // u8 0, u32 start page, 64-byte bitmap
inline constexpr uint8_t kUsageMapReference = 1;         // u8 1, 17 x u32 bitmap pages
inline constexpr std::size_t kUsageMapStartOffset = 1;   // inline: u32 first page covered
inline constexpr std::size_t kUsageMapBitmapOffset = 5;  // inline: the bitmap
inline constexpr std::size_t kUsageMapBitmapPagesOffset = 1;  // reference: the page numbers
inline constexpr std::size_t kInlineMapPages = 512;           // 64 bytes x 8 bits
inline constexpr std::size_t kReferenceMapSlots = 17;
inline constexpr std::size_t kUsageMapPageBitmapOffset = 4;  // type-0x05 page: 05 01 00 00
inline constexpr std::size_t kUsageMapPagePages = (kPageSize - 4) * 8;  // 32736 per bitmap page

// ---------------------------------------------------------------------------------------------
// Index pages (0x03 node, 0x04 leaf)

inline constexpr std::size_t kIndexFreeSpaceOffset = 2;      // u16
inline constexpr std::size_t kIndexOwnerOffset = 4;          // u32 TDEF page
inline constexpr std::size_t kIndexPrevPageOffset = 12;      // u32, same level
inline constexpr std::size_t kIndexNextPageOffset = 16;      // u32, same level
inline constexpr std::size_t kIndexTailPageOffset = 20;      // u32 child tail (nodes)
inline constexpr std::size_t kIndexPrefixLengthOffset = 24;  // u16 shared prefix of entries
inline constexpr std::size_t kIndexBitmapOffset = 27;        // entry-end bitmap
inline constexpr std::size_t kIndexBitmapSize = 453;
inline constexpr std::size_t kIndexEntriesOffset = 480;
inline constexpr std::size_t kIndexEntrySpace = kPageSize - kIndexEntriesOffset;  // 3616
// Leaf entry = key + 3-byte data page (BE) + 1-byte row; node entry adds a u32 BE child page.
inline constexpr std::size_t kIndexRowPointerSize = 4;
inline constexpr std::size_t kIndexChildPointerSize = 4;

// Index key of a column value, ascending. Flag byte 0x7F then the value; NULL is a lone 0x00.
inline constexpr uint8_t kKeyFlagAscending = 0x7F;
inline constexpr uint8_t kKeyFlagNullAscending = 0x00;
// Long: 7F + value XOR 0x80000000 big-endian (5 bytes). 1 -> 7F 80 00 00 01.
void AppendLongKey(int32_t value, std::vector<uint8_t>& out);
// 16-bit Integer: 7F + value XOR 0x8000 big-endian.
void AppendIntegerKey(int16_t value, std::vector<uint8_t>& out);
// Text under the General (legacy) sort: 7F, one code per character (case-insensitive), then
// 01 00. Only ASCII letters and digits, which is all a catalogue name of ours holds, have codes
// here; nullopt for any other text.
std::optional<std::vector<uint8_t>> GeneralLegacyTextKey(std::u16string_view text);

// ---------------------------------------------------------------------------------------------
// Text

// Stored form of a text value in a column with or without Unicode compression: compressed as
// FF FE + one byte per character when the value has more than two characters, all in
// U+0001..U+00FF (as Access does); otherwise UCS-2 LE. A value starting with U+FEFF would
// begin with the compression marker and read back wrongly: see StartsWithCompressionMarker.
std::vector<uint8_t> EncodeText(std::u16string_view text, bool compressed_column);
void AppendEncodedText(std::u16string_view text, bool compressed_column, std::vector<uint8_t>& out);
// True when the UCS-2 form of `text` begins with the compression marker FF FE (U+FEFF first).
inline bool StartsWithCompressionMarker(std::u16string_view text) {
  return !text.empty() && text[0] == 0xFEFF;
}
// Reverses EncodeText, including compressed values that toggle modes with 00 bytes. nullopt
// when an uncompressed stretch has an odd number of bytes.
std::optional<std::u16string> DecodeText(std::span<const uint8_t> bytes);

// Expands the body of a compressed value (the bytes after FF FE) to UCS-2 LE bytes, appended
// to `ucs2`: one byte per character to start with, each 00 byte switching between one and two
// bytes per character. False when the bytes end inside a two-byte character.
bool ExpandCompressedText(std::span<const uint8_t> body, std::vector<uint8_t>& ucs2);

// Object, column and index names compare as Jet compares them: ASCII letters without regard
// to case, every other byte as is.
bool NamesEqual(std::string_view a, std::string_view b);

// Appends code point `cp` (at most U+10FFFF, not a surrogate) to `out` in UTF-8.
void AppendUtf8(char32_t cp, std::string* out);

// UTF-8 <-> UTF-16. nullopt on malformed UTF-8 (or unpaired surrogates in UTF-16).
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);
std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16);

}  // namespace jet
