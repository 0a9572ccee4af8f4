// The application icon as a Windows icon file, for the native dialog's resource 128:
// the drawing of app_icon.cpp at 32 by 32 and 16 by 16 pixels in the 16 colours of the
// standard Windows palette, with a transparency mask.
#pragma once

#include <QByteArray>

namespace app::qt {

QByteArray MarovaleFlashIconFile();

}  // namespace app::qt
