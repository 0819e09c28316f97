// kelmora-art OUTPUT_DIR: draws the window's artwork so that it is made from source, not by
// hand. Writes
//   banner.png   649x75, 8-bit RGBA: a phone beside the product title in red, the maker's site
//                name and address small at the lower right (the window shows the top 73 rows)
//   icon.png     32x32, 8-bit RGBA (32 bits per pixel): a magnifying glass
//   kelmora.ico  the icon for the Windows resource script: PNG-coded entries of 16 to 256
//                pixels, so that a window at any screen scale shows one drawn at its size
//   icon-N.png   the icon at N = 16, 20, 22, 24, 32, 40, 48, 64, 96, 128 and 256 pixels (the
//                desktop's icon theme sizes and the Windows icon's), icon.svg the same drawing
//                as vector graphics
//   banner.argb, icon.argb  the same pictures as the window loads them (ui/art.h): a 16-byte
//                header and the pixels as premultiplied ARGB words in this machine's order, so
//                that start-up copies them instead of decoding a PNG
//   banner-D.argb the banner drawn for a screen of D dots per inch (D = 120, 144, 168, 192,
//                240, 288: 125 % to 300 %), the Windows window's banner at that scale
// Run it with QT_QPA_PLATFORM=offscreen; the result depends only on this code and the fonts.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPair>
#include <QRadialGradient>
#include <QTextStream>
#include <cstdio>
#include <exception>

#include "build_settings.h"
#include "ui/art.h"

namespace {

constexpr int kBannerWidth = 649;
constexpr int kBannerHeight = 75;
constexpr int kIconSize = 32;

const QColor kTitleRed(0xC8, 0x10, 0x1E);
const QColor kInk(0x3A, 0x46, 0x5A);

QFont CjkFont(int pixel_size, int weight) {
  QFont font;
  font.setFamilies(
      {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC", "Droid Sans Fallback"});
  font.setPixelSize(pixel_size);
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

// A handset seen from the front, its top-left corner at (x, y).
void DrawPhone(QPainter& p, qreal x, qreal y) {
  QPainterPath body;
  body.addRoundedRect(QRectF(x, y, 30, 52), 6, 6);
  QLinearGradient shade(x, y, x + 30, y + 52);
  shade.setColorAt(0, kTitleRed.lighter(125));
  shade.setColorAt(1, kTitleRed.darker(120));
  p.fillPath(body, shade);
  p.setPen(QPen(kTitleRed.darker(160), 1.2));
  p.drawPath(body);
  p.fillRect(QRectF(x + 4, y + 8, 22, 32), QColor(0xF4, 0xF8, 0xFC));
  p.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
  p.drawLine(QPointF(x + 11, y + 4.5), QPointF(x + 19, y + 4.5));
  p.setBrush(QColor(255, 255, 255, 220));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(x + 15, y + 46), 2.6, 2.6);
  // Signal arcs: the number is being looked up.
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 3; ++i) {
    p.setPen(QPen(QColor(kTitleRed.red(), kTitleRed.green(), kTitleRed.blue(), 220 - 50 * i), 2.2,
                  Qt::SolidLine, Qt::RoundCap));
    const qreal r = 6 + 5 * i;
    p.drawArc(QRectF(x + 34 - r, y + 8 - r, 2 * r, 2 * r), 0 * 16 - 45 * 16, 90 * 16);
  }
}

// A length of the 96-dpi drawing at DPI, rounded down as the Windows window scales its layout.
int AtDpi(int length, int dpi) { return length * dpi / 96; }

// The banner, drawn for a screen of DPI dots per inch (96: its natural 649x75 pixels).
QImage Banner(int dpi = 96) {
  QImage image(AtDpi(kBannerWidth, dpi), AtDpi(kBannerHeight, dpi), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(dpi / 96.0, dpi / 96.0);

  // A pale sheet that fades out to the right, with a thin red rule at its foot.
  QLinearGradient sheet(0, 0, kBannerWidth, 0);
  sheet.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF, 255));
  sheet.setColorAt(0.55, QColor(0xF3, 0xF6, 0xFA, 235));
  sheet.setColorAt(1.0, QColor(0xE3, 0xEA, 0xF3, 150));
  p.fillRect(QRectF(0, 0, kBannerWidth, kBannerHeight - 3), sheet);
  QLinearGradient rule(0, 0, kBannerWidth, 0);
  rule.setColorAt(0.0, QColor(kTitleRed.red(), kTitleRed.green(), kTitleRed.blue(), 230));
  rule.setColorAt(1.0, QColor(kTitleRed.red(), kTitleRed.green(), kTitleRed.blue(), 0));
  p.fillRect(QRectF(0, kBannerHeight - 5, kBannerWidth, 2), rule);

  DrawPhone(p, 18, 10);

  p.setPen(kTitleRed);
  p.setFont(CjkFont(30, QFont::Bold));
  p.drawText(QPointF(74, 42), QString::fromUtf8("Kelmora 手机号码归属地查询"));
  p.setPen(kInk);
  p.setFont(CjkFont(12, QFont::Normal));
  p.drawText(QPointF(76, 60), QString::fromUtf8("离线查询 · 卡类型 · 省份城市 · 邮编区号"));

  // The site name and address, small, at the lower right.
  QString site = QString::fromUtf8(build_settings::kUrlMaker);
  site.remove(QStringLiteral("https://")).remove(QStringLiteral("http://"));
  p.setFont(CjkFont(11, QFont::Normal));
  p.setPen(kInk);
  const QRectF corner(kBannerWidth - 330, kBannerHeight - 26, 320, 16);
  p.drawText(corner, Qt::AlignRight | Qt::AlignVCenter, QString::fromUtf8("Halvoret网  ") + site);
  p.end();
  return image;
}

// The icon drawn on a 32-unit grid, at `size` pixels square.
QImage Icon(int size = kIconSize) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / qreal(kIconSize), size / qreal(kIconSize));
  // Handle first, so that the rim covers its end.
  p.setPen(QPen(QColor(0x5B, 0x3A, 0x1E), 6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(19.5, 19.5), QPointF(28, 28));
  p.setPen(QPen(QColor(0x9A, 0x6A, 0x3C), 2.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(21, 21), QPointF(27, 27));
  const QPointF centre(12.5, 12.5);
  QRadialGradient glass(QPointF(10, 9.5), 11);
  glass.setColorAt(0, QColor(0xFF, 0xFF, 0xFF, 235));
  glass.setColorAt(0.6, QColor(0xB8, 0xD8, 0xF0, 200));
  glass.setColorAt(1, QColor(0x6A, 0xA6, 0xD6, 190));
  p.setBrush(glass);
  p.setPen(QPen(QColor(0x2E, 0x3B, 0x4E), 2.6));
  p.drawEllipse(centre, 9.5, 9.5);
  p.setPen(QPen(QColor(255, 255, 255, 210), 1.6, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(6, 6, 13, 13), 100 * 16, 70 * 16);
  p.end();
  return image;
}

// The same drawing as Icon(), as scalable vector graphics for desktops that prefer them.
QByteArray IconSvg() {
  return R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <defs>
    <radialGradient id="glass" gradientUnits="userSpaceOnUse" cx="10" cy="9.5" r="11">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.92"/>
      <stop offset="0.6" stop-color="#b8d8f0" stop-opacity="0.78"/>
      <stop offset="1" stop-color="#6aa6d6" stop-opacity="0.75"/>
    </radialGradient>
  </defs>
  <line x1="19.5" y1="19.5" x2="28" y2="28" stroke="#5b3a1e" stroke-width="6" stroke-linecap="round"/>
  <line x1="21" y1="21" x2="27" y2="27" stroke="#9a6a3c" stroke-width="2.5" stroke-linecap="round"/>
  <circle cx="12.5" cy="12.5" r="9.5" fill="url(#glass)" stroke="#2e3b4e" stroke-width="2.6"/>
  <path d="M 11.37 6.10 A 6.5 6.5 0 0 0 6.10 11.37" fill="none" stroke="#ffffff" stroke-opacity="0.82" stroke-width="1.6" stroke-linecap="round"/>
</svg>
)svg";
}

bool WritePng(const QImage& image, const QString& path) {
  return image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG");
}

bool WriteRaw(const QImage& image, const QString& path) {
  const QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const quint32 header[4] = {kRawArtMagic, quint32(pixels.width()), quint32(pixels.height()),
                             quint32(pixels.bytesPerLine())};
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return false;
  const auto size = static_cast<qint64>(sizeof header);
  return out.write(reinterpret_cast<const char*>(header), size) == size &&
         out.write(reinterpret_cast<const char*>(pixels.constBits()), pixels.sizeInBytes()) ==
             pixels.sizeInBytes() &&
         out.flush();
}

// An .ico of PNG-coded entries (valid since Windows Vista), one per file, in the order given.
bool WriteIco(const QList<QPair<int, QString>>& pngs, const QString& path) {
  QList<QByteArray> images;
  for (const auto& [size, png_path] : pngs) {
    QFile png(png_path);
    if (!png.open(QIODevice::ReadOnly)) return false;
    images.append(png.readAll());
  }
  QByteArray ico;
  auto u16 = [&ico](quint16 v) { ico.append(char(v & 0xFF)).append(char(v >> 8)); };
  auto u32 = [&](quint32 v) {
    u16(quint16(v & 0xFFFF));
    u16(quint16(v >> 16));
  };
  u16(0);  // reserved
  u16(1);  // type: icon
  u16(quint16(images.size()));
  quint32 offset = quint32(6 + 16 * images.size());  // the images follow the directory
  for (qsizetype i = 0; i < images.size(); ++i) {
    const int size = pngs[i].first;
    const char side = char(size >= 256 ? 0 : size);  // 0 stands for 256
    ico.append(side).append(side).append(char(0)).append(char(0));
    u16(1);   // colour planes
    u16(32);  // bits per pixel
    u32(quint32(images[i].size()));
    u32(offset);
    offset += quint32(images[i].size());
  }
  for (const QByteArray& image : images) ico.append(image);
  QFile out(path);
  return out.open(QIODevice::WriteOnly) && out.write(ico) == ico.size() && out.flush();
}

int Run(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelmora-art OUTPUT_DIR\n");
    return 2;
  }
  int qt_argc = 1;
  QGuiApplication app(qt_argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.exists() && !QDir().mkpath(out.path())) {
    std::fprintf(stderr, "kelmora-art: cannot create %s\n", argv[1]);
    return 1;
  }
  const QString icon_png = out.filePath("icon.png");
  const QImage banner = Banner();
  const QImage icon = Icon();
  if (!WritePng(banner, out.filePath("banner.png")) || !WritePng(icon, icon_png) ||
      !WriteRaw(banner, out.filePath("banner.argb")) ||
      !WriteRaw(icon, out.filePath("icon.argb"))) {
    std::fprintf(stderr, "kelmora-art: cannot write the artwork into %s\n", argv[1]);
    return 1;
  }
  for (int dpi : {120, 144, 168, 192, 240, 288}) {
    if (!WriteRaw(Banner(dpi), out.filePath(QStringLiteral("banner-%1.argb").arg(dpi)))) {
      std::fprintf(stderr, "kelmora-art: cannot write the banner for %d dpi\n", dpi);
      return 1;
    }
  }
  // The desktop's icon theme sizes, and the drawing itself; the Windows icon's sizes (its small
  // and large icon at 100 % to 300 %, and the shell's larger views).
  QList<QPair<int, QString>> ico_entries;
  for (int size : {16, 20, 22, 24, 32, 40, 48, 64, 96, 128, 256}) {
    const QString path = out.filePath(QStringLiteral("icon-%1.png").arg(size));
    if (!WritePng(Icon(size), path)) {
      std::fprintf(stderr, "kelmora-art: cannot write the %d-pixel icon\n", size);
      return 1;
    }
    if (size != 22) ico_entries.append({size, path});
  }
  if (!WriteIco(ico_entries, out.filePath("kelmora.ico"))) {
    std::fprintf(stderr, "kelmora-art: cannot write kelmora.ico\n");
    return 1;
  }
  QFile svg(out.filePath("icon.svg"));
  const QByteArray svg_text = IconSvg();
  if (!svg.open(QIODevice::WriteOnly) || svg.write(svg_text) != svg_text.size() || !svg.flush()) {
    std::fprintf(stderr, "kelmora-art: cannot write icon.svg\n");
    return 1;
  }
  return 0;
}

}  // namespace

// Whatever the run does not report itself ends in one line and status 1, never in an abort.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelmora-art: %s\n", e.what());
  } catch (...) {
    std::fputs("kelmora-art: unexpected failure\n", stderr);
  }
  return 1;
}
