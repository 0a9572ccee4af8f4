/*
 * Paints the application icon in code at whatever size is asked for, and bundles several sizes
 * into one QIcon. Shapes are laid down from back to front, so the order of the drawing steps
 * decides what covers what.
 */
#include "app_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace app::qt {

QImage MarovaleFlashIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels; the corners outside the rounded tile would show them.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 256.0, size / 256.0);  // drawn on a 256 x 256 grid
  // Below 32 pixels the signal is left out and the chip gets fewer pins.
  const bool small = size < 32;

  // The tile.
  QLinearGradient tile(0, 0, 0, 256);
  tile.setColorAt(0, QColor(0x1f, 0x7a, 0x8c));
  tile.setColorAt(1, QColor(0x0b, 0x36, 0x45));
  painter.setPen(Qt::NoPen);
  painter.setBrush(tile);
  painter.drawRoundedRect(QRectF(4, 4, 248, 248), 44, 44);

  // The satellite's signal, top right, reaching down towards the module.
  if (!small) {
    painter.setBrush(Qt::NoBrush);
    const QPointF satellite(214, 44);
    for (int ring = 0; ring < 3; ++ring) {
      // Radii 22, 39 and 56, with opacity falling from 230 to 170 and 110 as the rings widen.
      const double radius = 22 + ring * 17;
      QColor colour(0xff, 0xff, 0xff, 230 - ring * 60);
      painter.setPen(QPen(colour, 10, Qt::SolidLine, Qt::RoundCap));
      // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: this is the
      // quarter from nine to six o'clock, facing down and left.
      painter.drawArc(QRectF(satellite.x() - radius, satellite.y() - radius, 2 * radius, 2 * radius), 180 * 16,
                      90 * 16);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(satellite, 10, 10);
  }

  // The module: a chip with its pins.
  const QRectF chip(58, 132, 140, 96);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xb9, 0xc8, 0xcd));
  const int pins = small ? 3 : 5;
  for (int pin = 0; pin < pins; ++pin) {
    // Spreads the pins evenly over the chip's height less 14 at each end; the 5 centres the
    // 10-high pin. Five pins are 68 / 4 = 17 apart, three are 34. Each reaches 2 units under the
    // body, which is drawn afterwards and hides the joint.
    const double y = chip.top() + 14 + pin * (chip.height() - 28) / (pins - 1) - 5;
    painter.drawRect(QRectF(chip.left() - 18, y, 20, 10));
    painter.drawRect(QRectF(chip.right() - 2, y, 20, 10));
  }
  painter.setBrush(QColor(0xe9, 0xef, 0xf1));
  painter.drawRoundedRect(chip, 12, 12);
  painter.setBrush(QColor(0x16, 0x4e, 0x5e));
  painter.drawRoundedRect(chip.adjusted(30, 22, -30, -22), 6, 6);

  // The download arrow, orange, into the chip.
  painter.setBrush(QColor(0xf5, 0x9e, 0x0b));
  const double x = 128;
  painter.drawRoundedRect(QRectF(x - 16, 14, 32, 78), 6, 6);
  painter.drawPolygon(QPolygonF({QPointF(x - 42, 84), QPointF(x + 42, 84), QPointF(x, 138)}));
  painter.end();
  return image;
}

QIcon MarovaleFlashIcon() {
  QIcon icon;
  // QPixmap needs the GUI application object to exist, so call this only after its creation.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(MarovaleFlashIconImage(size)));
  return icon;
}

}  // namespace app::qt
