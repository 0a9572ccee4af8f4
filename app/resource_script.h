// Template 102 as a Windows resource script: the DIALOGEX statement that windres
// compiles into the native dialog of MarovaleFlash.exe, written from the template's
// data so that the two cannot drift apart. app/win32/dialog102.rc is this text; a test
// compares the two, and the target win32-resources writes it again.
#pragma once

#include <string>

#include "dialog_template.h"

namespace app {

// The resource script (UTF-8, with its code-page pragma) of the dialog: caption, font,
// window styles and every control with its id, class, style and place in dialog units.
std::string DialogResourceScript(const DialogTemplate& dialog);

}  // namespace app
