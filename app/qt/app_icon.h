// The application icon, drawn here: a module chip taking in a download arrow under
// a satellite's signal, on a dark teal tile.
#pragma once

#include <QIcon>
#include <QImage>

namespace app::qt {

// The icon at one size (square, in pixels).
QImage MarovaleFlashIconImage(int size);

// The icon at 16, 24, 32, 48, 64, 128 and 256 pixels (16 and 32 are the small and big
// window icons).
QIcon MarovaleFlashIcon();

}  // namespace app::qt
