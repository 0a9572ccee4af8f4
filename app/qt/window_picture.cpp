/*
 * Grabs a widget's contents and paints a border, a title bar with icon and caption, and a close
 * box around them, because grab leaves out the window system's frame.
 */
#include "window_picture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace app::qt {

QImage WindowPicture(QWidget& window) {
  const QImage client = window.grab().toImage();
  const int border = 1;
  const int titleHeight = 26;
  // A client area of 400 by 300 gives a picture of 402 by 328: one border pixel on each side and
  // 26 rows of title.
  QImage picture(client.width() + 2 * border, client.height() + titleHeight + 2 * border,
                 QImage::Format_ARGB32_Premultiplied);
  picture.fill(QColor(0x3c, 0x4a, 0x56));
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);

  const QRect title(border, border, client.width(), titleHeight);
  QLinearGradient shade(title.topLeft(), title.bottomLeft());
  shade.setColorAt(0, QColor(0x2f, 0x5d, 0x7c));
  shade.setColorAt(1, QColor(0x1d, 0x43, 0x5c));
  painter.fillRect(title, shade);
  const int iconSize = 16;
  const int iconTop = title.top() + (titleHeight - iconSize) / 2;
  painter.drawPixmap(title.left() + 6, iconTop, window.windowIcon().pixmap(iconSize, iconSize));

  QFont captionFont = window.font();
  captionFont.setBold(true);
  painter.setFont(captionFont);
  painter.setPen(Qt::white);
  // The caption starts 28 pixels in, past the icon and its margins, and stops 30 before the right
  // edge to keep clear of the close box.
  painter.drawText(title.adjusted(6 + iconSize + 6, 0, -30, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   window.windowTitle());
  // The close box.
  const QRect close(title.right() - 22, title.top() + 5, 16, 16);
  painter.setPen(QPen(QColor(0xe8, 0xee, 0xf2), 2));
  painter.drawLine(close.topLeft() + QPoint(4, 4), close.bottomRight() - QPoint(4, 4));
  painter.drawLine(close.topRight() + QPoint(-4, 4), close.bottomLeft() + QPoint(4, -4));

  painter.drawImage(border, border + titleHeight, client);
  painter.end();
  return picture;
}

}  // namespace app::qt
