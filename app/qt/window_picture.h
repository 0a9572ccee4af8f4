// A picture of a top-level window for the documentation: its client area as it is
// drawn now, under a plain title bar with the window's icon and caption (drawn here,
// since platforms without a window manager, such as offscreen, have no frame).
#pragma once

#include <QImage>
#include <QWidget>

namespace app::qt {

QImage WindowPicture(QWidget& window);

}  // namespace app::qt
