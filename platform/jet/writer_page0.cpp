// Page 0, the database header, and page 1, the database's free-page map.
#include <cstring>

#include "platform/jet/writer_internal.h"

namespace jet::writer::internal {

namespace {

// The first 24 bytes of the masked area as every Access 2000 header holds them; their meaning
// is not known.
constexpr uint8_t kHeaderMaskedStart[] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
                                          0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                                          0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
// Copied in before the mask is applied, unlike kHeaderPlainTail, which goes in after it.
constexpr uint8_t kHeaderUnknown6A[] = {0xAA, 0x21, 0x00, 0x00};
constexpr uint8_t kHeaderPlainTail[] = {0x54, 0x06, 0x00, 0x00, 0x34, 0x2E, 0x30, 0x00};

}  // namespace

// Most fields are written in clear, then ApplyHeaderMask runs over the page, then the parts that
// must stay plain go in; moving a write across that call changes the bytes in the file. Bytes that
// nothing here sets keep what the buffer held.
void WriteHeaderPage(uint8_t* h, const WriterOptions& opt) {
  std::memcpy(h, kHeaderLeadBytes, sizeof kHeaderLeadBytes);
  std::memcpy(h + kHeaderMagicOffset, kHeaderMagic.data(), kHeaderMagic.size());
  PutU32(h + kHeaderVersionOffset, kVersionJet4);
  std::memcpy(h + kHeaderMaskOffset, kHeaderMaskedStart, sizeof kHeaderMaskedStart);
  PutU16(h + kHeaderCodePageOffset, opt.code_page);
  PutU32(h + kHeaderEncryptionKeyOffset, 0);
  const std::vector<uint8_t> password = PasswordArea(opt.creation_date);
  std::memcpy(h + kHeaderPasswordOffset, password.data(), password.size());
  std::memcpy(h + kHeaderUnknown6AOffset, kHeaderUnknown6A, sizeof kHeaderUnknown6A);
  PutU16(h + kHeaderSortOrderOffset, opt.sort_order);
  // The double goes out bit for bit, low word first: for 1.0, 0 is written and then 0x3FF00000.
  uint64_t date_bits = 0;
  std::memcpy(&date_bits, &opt.creation_date, sizeof date_bits);
  PutU32(h + kHeaderCreationDateOffset, static_cast<uint32_t>(date_bits));
  PutU32(h + kHeaderCreationDateOffset + 4, static_cast<uint32_t>(date_bits >> 32));
  ApplyHeaderMask(std::span<uint8_t>(h, kPageSize));
  std::memcpy(h + kHeaderPlainTailOffset, kHeaderPlainTail, sizeof kHeaderPlainTail);
  h[kHeaderPatternOffset] = 0x01;
  // The loop starts one byte after the first 01, so the first two are adjacent and the later ones
  // alternate with untouched bytes.
  for (std::size_t i = kHeaderPatternOffset + 1; i < kPageSize; i += 2) h[i] = 0x01;
}

void WriteFreePageMap(PageFile& file) {
  std::vector<uint8_t> free_map(kUsageMapRowSize, 0);
  // Marks the pages past the current end as free, so pages must not be added afterwards. With 21
  // pages in the file the first bit set is bit 5 of byte 2.
  for (std::size_t pg = file.page_count(); pg < kInlineMapPages; ++pg) {
    free_map[kUsageMapBitmapOffset + pg / 8] |= static_cast<uint8_t>(1u << (pg % 8));
  }
  // A second map follows, empty.
  std::vector<uint8_t> second(kUsageMapRowSize, 0);
  WriteDataPage(file.page(kFreePageMapPage), kFreePageMapPage, {free_map, second});
}

}  // namespace jet::writer::internal
