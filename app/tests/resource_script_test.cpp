// The native dialog's resource script: the committed app/win32/dialog102.rc is what the
// template generates now, and the script spells the template's styles as Windows does.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dialog_template.h"
#include "resource_script.h"

namespace {

// Compares the whole text, so a changed space or line ending fails as surely as a changed control.
TEST(ResourceScript, CommittedScriptMatchesTheTemplate) {
  // Binary mode keeps the file's bytes: on Windows, text mode would turn CR LF into LF and hide
  // that difference.
  std::ifstream file(MAROVALE_DIALOG_RC, std::ios::binary);
  // Stops here when the file does not open, or it would be read as empty text and reported as
  // stale.
  ASSERT_TRUE(file) << MAROVALE_DIALOG_RC;
  std::ostringstream committed;
  committed << file.rdbuf();
  EXPECT_EQ(committed.str(), app::DialogResourceScript(app::MainDialogTemplate()))
      << "app/win32/dialog102.rc is stale: cmake --build BUILD --target win32-resources";
}

// Each line is searched for by itself, so order and further lines are left unchecked; the closing
// newline makes a style added at the end of a line a mismatch.
TEST(ResourceScript, SpellsTheWindowAndEveryKindOfControl) {
  const std::string script = app::DialogResourceScript(app::MainDialogTemplate());
  for (const char* line : {
           "102 DIALOGEX 0, 0, 291, 125\n",
           "STYLE DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU\n",
           "EXSTYLE WS_EX_APPWINDOW\n",
           "CAPTION \"MarovaleFlash 1.0.0.1\"\n",
           "FONT 9, \"新細明體\"\n",
           "  CONTROL \"Start\", 1, \"Button\", BS_DEFPUSHBUTTON | WS_TABSTOP, 45, 84, 50, 34\n",
           "  CONTROL \"Close\", 2, \"Button\", BS_PUSHBUTTON | WS_TABSTOP, 185, 85, 50, 33\n",
           "  CONTROL \"\", 1000, \"ComboBox\", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 7, 7, 44, 54\n",
           "  CONTROL \"\", 1001, \"Edit\", ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 118, 7, 107, 14\n",
           "  CONTROL \"\", 1002, \"Static\", SS_LEFT | WS_GROUP, 7, 33, 214, 16, WS_EX_CLIENTEDGE | WS_EX_STATICEDGE\n",
           "  CONTROL \"\", 1004, \"Edit\", ES_LEFT | WS_BORDER | NOT WS_VISIBLE, 19, 54, 117, 14\n",
           "  CONTROL \"站台 :\", -1, \"Static\", SS_LEFT | NOT WS_VISIBLE, 9, 32, 20, 8\n",
           "  CONTROL \"\", 1008, \"ComboBox\", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 57, 7, 51, 54\n",
       }) {
    // An EXPECT goes on after a miss, so one run names each missing line.
    EXPECT_NE(script.find(line), std::string::npos) << line;
  }
}

}  // namespace
