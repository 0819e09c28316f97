/*
 * Turns a picture stored as a 16-byte header and raw premultiplied ARGB rows into a QPixmap; a
 * missing resource or a header that does not fit its data gives a null pixmap.
 */
#include "ui/art.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QResource>
#include <QString>
#include <cstring>

namespace ui {

QPixmap ArtPixmap(const QString& resource) {
  const QResource stored(resource);
  if (!stored.isValid()) return {};
  // Stored uncompressed (Unit1.qrc), so this is a view of the program's own memory.
  const QByteArray bytes =
      stored.compressionAlgorithm() == QResource::NoCompression
          ? QByteArray::fromRawData(reinterpret_cast<const char*>(stored.data()), stored.size())
          : stored.uncompressedData();
  return ArtPixmapFromBytes(bytes);
}

QPixmap ArtPixmapFromBytes(const QByteArray& bytes) {
  std::uint32_t header[4];
  if (static_cast<std::size_t>(bytes.size()) < sizeof header) return {};
  // Copied out because the bytes need not be aligned for 32-bit reads; the fields are taken in
  // host byte order.
  std::memcpy(header, bytes.constData(), sizeof header);
  const auto [magic, width, height, stride] = header;
  constexpr std::uint32_t kMaxSide = 4096;
  // The side limit, tested first, keeps width * 4 from overflowing. Surplus bytes pass: 100 by 50
  // with stride 400 needs at least 20000 after the header.
  if (magic != kRawArtMagic || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      stride < width * 4 || stride % 4 != 0 ||
      static_cast<std::uint64_t>(bytes.size()) - sizeof header < std::uint64_t{stride} * height) {
    return {};
  }
  const QImage view(reinterpret_cast<const uchar*>(bytes.constData()) + sizeof header,
                    static_cast<int>(width), static_cast<int>(height), static_cast<int>(stride),
                    QImage::Format_ARGB32_Premultiplied);
  return QPixmap::fromImage(view);  // copies: the view does not outlive `bytes`
}

}  // namespace ui
