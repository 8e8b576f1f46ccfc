// Build-time picture tool: renders an SVG to PNG, ICO or GIF, or recolours an SVG for the day-light theme.
//   svg_raster render <in.svg> <out.png|out.ico|out.gif> <width> <height>
//   svg_raster recolour <in.svg> <out.svg>
#include <QByteArray>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QVector>

#include <cstdio>

namespace {

// Dark-theme colours and their day-light counterparts; replaced in one pass.
const QHash<QString, QString>& dayLightColours() {
  // Keys must stay lower case, because recolour() lowers each match before looking it up. Some
  // values are keys too: #cbd7dd becomes #02202d, which itself maps to #d0e7e6, so a second pass
  // over the result would corrupt it.
  static const QHash<QString, QString> map{
      {"#cbd7dd", "#02202d"}, {"#4ed0c0", "#0e7d71"}, {"#50e3c2", "#139c8d"}, {"#4a6878", "#7d9090"},
      {"#02202d", "#d0e7e6"}, {"#203e4d", "#a3bdbc"}, {"#112836", "#daeceb"}, {"#1b3645", "#bcd6d5"},
      {"#74cdc0", "#0e7d71"}, {"#8aa4b0", "#4b6470"}, {"#f2b84b", "#b7791f"}, {"#3ecf8e", "#1f9d62"},
      {"#e5534b", "#c8322b"}};
  return map;
}

// A short write counts as failure, and the callers turn false into exit code 1.
bool writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
    std::fprintf(stderr, "svg_raster: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

int recolour(const QString& in, const QString& out) {
  QFile f(in);
  if (!f.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "svg_raster: cannot read %s\n", qPrintable(in));
    return 1;
  }
  const QString text = QString::fromUtf8(f.readAll());
  // The word boundary rejects longer runs such as #1234567, and three-digit colours do not match
  // at all.
  static const QRegularExpression hex(QStringLiteral("#[0-9a-fA-F]{6}\\b"));
  QString result;
  // End offset of the previous match; the text from here to the next match is copied unchanged.
  int last = 0;
  auto it = hex.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    result += text.midRef(last, m.capturedStart() - last);
    const QString key = m.captured().toLower();
    // The fallback is the captured text, not the key, so colours outside the map keep their
    // original letter case.
    result += dayLightColours().value(key, m.captured());
    last = m.capturedEnd();
  }
  result += text.midRef(last);
  return writeFile(out, result.toUtf8()) ? 0 : 1;
}

// ICO with one embedded PNG image.
QByteArray toIco(const QImage& img) {
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  QByteArray ico;
  // ICO fields are little-endian, so the low byte goes first.
  auto u16 = [&ico](quint16 v) { ico.append(char(v & 0xff)).append(char(v >> 8)); };
  auto u32 = [&](quint32 v) { u16(quint16(v & 0xffff)); u16(quint16(v >> 16)); };
  u16(0); u16(1); u16(1);
  // The size fields are one byte wide, and 0 stands for 256.
  ico.append(char(img.width() >= 256 ? 0 : img.width())).append(char(img.height() >= 256 ? 0 : img.height()));
  ico.append(char(0)).append(char(0));
  u16(1); u16(32);
  // The PNG data starts at offset 22, after the 6-byte header and a single 16-byte directory
  // entry.
  u32(quint32(png.size())); u32(6 + 16);
  return ico + png;
}

// GIF89a with a 6x6x6 colour cube, index 255 transparent; LZW kept at 9-bit codes by frequent clear codes.
QByteArray toGif(const QImage& src) {
  const QImage img = src.convertToFormat(QImage::Format_ARGB32);
  const int w = img.width(), h = img.height();
  QByteArray g("GIF89a");
  auto u16 = [&g](int v) { g.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
  u16(w); u16(h);
  // The low three bits of 0xF7 are 7, declaring 2^8 = 256 palette entries, so the loop below must
  // write all of them.
  g.append(char(0xF7)).append(char(0)).append(char(0));
  for (int i = 0; i < 256; ++i) {
    // Inverse of the index formula used for pixels: 37 gives 1, 0, 1, hence the colour (51, 0,
    // 51). Entries from 216 up are padding.
    if (i < 216) {
      g.append(char((i / 36) * 51)).append(char(((i / 6) % 6) * 51)).append(char((i % 6) * 51));
    } else {
      g.append(char(0)).append(char(0)).append(char(0));
    }
  }
  // The explicit length is needed because the literal contains zero bytes.
  g.append("\x21\xF9\x04\x01\x00\x00\xFF\x00", 8);  // transparency: index 255
  g.append(char(0x2C)); u16(0); u16(0); u16(w); u16(h); g.append(char(0));
  g.append(char(8));
  QByteArray codes;
  quint32 acc = 0;
  int bits = 0;
  auto put = [&](int code) {
    // Codes are packed lowest bit first. At most 7 bits are left over between calls, so acc never
    // holds more than 16.
    acc |= quint32(code) << bits;
    bits += 9;
    while (bits >= 8) { codes.append(char(acc & 0xff)); acc >>= 8; bits -= 8; }
  };
  const int clear = 256, end = 257;
  int run = 0;
  put(clear);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const QRgb p = img.pixel(x, y);
      int idx = 255;
      if (qAlpha(p) >= 128) {
        // Rounds to the nearest of six levels: 128 gives 153 / 51 = 3, which the palette shows as
        // 153.
        auto q = [](int c) { return (c + 25) / 51; };
        idx = q(qRed(p)) * 36 + q(qGreen(p)) * 6 + q(qBlue(p));
      }
      put(idx);
      // A decoder adds one table entry per code after the first, starting at 258. After 250 codes
      // it has reached 506, still below 512, where codes would widen to ten bits.
      if (++run == 250) { put(clear); run = 0; }
    }
  }
  put(end);
  if (bits > 0) codes.append(char(acc & 0xff));
  // Each data block is preceded by a one-byte length, hence the limit of 255; a zero length ends
  // the list.
  for (int i = 0; i < codes.size(); i += 255) {
    const QByteArray block = codes.mid(i, 255);
    g.append(char(block.size())).append(block);
  }
  g.append(char(0)).append(char(0x3B));
  return g;
}

int render(const QString& in, const QString& out, int w, int h) {
  QSvgRenderer svg(in);
  // toInt() gives 0 for text that is not a number, so bad sizes are caught here as well.
  if (!svg.isValid() || w <= 0 || h <= 0) {
    std::fprintf(stderr, "svg_raster: cannot render %s\n", qPrintable(in));
    return 1;
  }
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  svg.render(&p);
  p.end();
  if (out.endsWith(".ico")) return writeFile(out, toIco(img)) ? 0 : 1;
  if (out.endsWith(".gif")) return writeFile(out, toGif(img)) ? 0 : 1;
  return img.save(out, "PNG") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the application object is built, since that picks the platform plugin;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList a = app.arguments();
  if (a.size() == 6 && a[1] == "render") return render(a[2], a[3], a[4].toInt(), a[5].toInt());
  if (a.size() == 4 && a[1] == "recolour") return recolour(a[2], a[3]);
  std::fprintf(stderr, "usage: svg_raster render IN OUT W H | recolour IN OUT\n");
  return 2;
}
