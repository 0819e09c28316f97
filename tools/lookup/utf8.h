// UTF-8 as the records of kelmora-lookup are checked against it, by the reader (which may see a
// sequence cut by the end of a piece) and by the writers (which replace what is no UTF-8).
#pragma once

#include <cstddef>

namespace lookup::cli {

// The length of a valid UTF-8 sequence at `p` (1 to 4), 0 when the bytes are no UTF-8 (an
// overlong form, a surrogate, beyond U+10FFFF, a stray continuation byte), -1 when the `n`
// bytes end inside a sequence that may still turn out valid.
inline int Utf8Length(const unsigned char* p, std::size_t n) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= n) return -1;
    const unsigned char c = p[i];
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

}  // namespace lookup::cli
