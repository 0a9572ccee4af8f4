/*
 * Builds a Windows icon file in memory from the drawn icon, with a 32 and a 16 pixel image in 16
 * colours. Each image is rendered, reduced to the palette and packed into 4-bit colour rows plus a
 * 1-bit transparency mask. MarovaleFlashIconFile then writes the directory, whose entries need the
 * finished images' lengths, and appends the images in the same order.
 */
#include "icon_file.h"

#include <QImage>
#include <QtEndian>

#include <array>
#include <vector>

#include "app_icon.h"

namespace app::qt {
namespace {

// The 16 colours of the standard Windows palette, in palette order.
constexpr std::array<QRgb, 16> kPalette = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// Picks the palette entry with the smallest squared distance in red, green and blue, ignoring
// alpha. On a tie the lower index wins, since only a strictly smaller distance replaces the best.
int Nearest(QRgb colour) {
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < static_cast<int>(kPalette.size()); ++i) {
    const long dr = qRed(colour) - qRed(kPalette[i]);
    const long dg = qGreen(colour) - qGreen(kPalette[i]);
    const long db = qBlue(colour) - qBlue(kPalette[i]);
    const long distance = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

void PutU16(QByteArray& out, uint16_t value) {
  const uint16_t le = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&le), 2);
}

void PutU32(QByteArray& out, uint32_t value) {
  const uint32_t le = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&le), 4);
}

// Bitmap rows are padded to whole 32-bit words: 16 mask bits take 4 bytes, 32 pixels of 4 bits
// take 16.
int RowBytes(int bits) { return (bits + 31) / 32 * 4; }

// One image of the file: header, palette, colour rows and mask rows, both bottom-up.
QByteArray IconImage(int size) {
  const QImage image = MarovaleFlashIconImage(size).convertToFormat(QImage::Format_ARGB32);
  const int colourRow = RowBytes(size * 4);
  const int maskRow = RowBytes(size);
  QByteArray out;
  // The length of this header itself, whose fields follow in fixed order.
  PutU32(out, 40);
  PutU32(out, static_cast<uint32_t>(size));
  PutU32(out, static_cast<uint32_t>(2 * size));  // colour and mask
  PutU16(out, 1);
  PutU16(out, 4);
  PutU32(out, 0);
  // For size 32 this is (16 + 4) * 32 = 640 bytes, palette not counted.
  PutU32(out, static_cast<uint32_t>((colourRow + maskRow) * size));
  PutU32(out, 0);
  PutU32(out, 0);
  PutU32(out, 16);
  PutU32(out, 0);
  for (QRgb colour : kPalette) {
    out.append(static_cast<char>(qBlue(colour)));
    out.append(static_cast<char>(qGreen(colour)));
    out.append(static_cast<char>(qRed(colour)));
    out.append('\0');
  }
  QByteArray colours(colourRow * size, '\0');
  QByteArray mask(maskRow * size, '\0');
  for (int y = 0; y < size; ++y) {
    const int row = size - 1 - y;
    for (int x = 0; x < size; ++x) {
      const QRgb pixel = image.pixel(x, y);
      // Pixels less than half opaque become fully transparent: the mask bit is set and the colour
      // stays 0, black, so that the background shows unchanged. The leftmost pixel is the highest
      // bit; x = 10 sets 0x20 in byte 1.
      if (qAlpha(pixel) < 128) {
        mask[row * maskRow + x / 8] = static_cast<char>(mask[row * maskRow + x / 8] | (0x80 >> (x % 8)));
        continue;
      }
      const int index = Nearest(pixel);
      // Two pixels share a byte, the left one in the high half: x = 5 goes to the low half of byte
      // 2.
      char& pair = colours[row * colourRow + x / 2];
      pair = static_cast<char>(pair | (x % 2 == 0 ? index << 4 : index));
    }
  }
  return out + colours + mask;
}

}  // namespace

QByteArray MarovaleFlashIconFile() {
  const std::vector<int> sizes = {32, 16};
  std::vector<QByteArray> images;
  for (int size : sizes) images.push_back(IconImage(size));
  QByteArray out;
  PutU16(out, 0);
  PutU16(out, 1);  // an icon
  PutU16(out, static_cast<uint16_t>(sizes.size()));
  // Image data starts behind the 6-byte header and the 16-byte entries, here at 38. The first
  // image takes 40 + 64 + 640 = 744 bytes, so the second starts at 782.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Width and height have one byte each, so a size above 255 would not fit as it stands.
    out.append(static_cast<char>(sizes[i]));
    out.append(static_cast<char>(sizes[i]));
    out.append(static_cast<char>(16));  // colours
    out.append('\0');
    PutU16(out, 1);
    PutU16(out, 4);
    PutU32(out, static_cast<uint32_t>(images[i].size()));
    PutU32(out, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const QByteArray& image : images) out += image;
  return out;
}

}  // namespace app::qt
