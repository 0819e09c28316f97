// The window's pictures in the form the build stores them: a header of four 32-bit words
// (kRawArtMagic, width, height, bytes per line) and then the rows as premultiplied ARGB words,
// all in the byte order of the machine that built the program. Showing one is a copy: no
// image decoder runs, so start-up neither decodes a PNG nor makes Qt load and probe every
// image-format plugin it has.
#pragma once

#include <cstdint>

class QByteArray;
class QPixmap;
class QString;

inline constexpr std::uint32_t kRawArtMagic = 0x5452414B;  // "KART" read little-endian

namespace ui {

// The picture stored at `resource` (":/kelmora/banner.argb"); a null pixmap when the resource
// is missing or ArtPixmapFromBytes refuses it.
QPixmap ArtPixmap(const QString& resource);

// The picture in `bytes`; a null pixmap when they are short or not in this form (e.g. written
// on a machine of the other byte order).
QPixmap ArtPixmapFromBytes(const QByteArray& bytes);

}  // namespace ui
