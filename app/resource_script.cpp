#include "resource_script.h"

#include <string>
#include <vector>

namespace app {
namespace {

// The Windows names of a control's class and styles.
struct ControlSpelling {
  const char* windowClass;
  std::vector<const char*> styles;
  std::vector<const char*> extendedStyles;
};

ControlSpelling Spell(const ControlTemplate& control) {
  ControlSpelling spelling;
  const uint32_t style = control.style;
  switch (control.kind) {
    case ControlKind::kPushButton:
      spelling.windowClass = "Button";
      spelling.styles.push_back((style & kStyleDefaultButton) ? "BS_DEFPUSHBUTTON" : "BS_PUSHBUTTON");
      break;
    case ControlKind::kComboBox:
      spelling.windowClass = "ComboBox";
      spelling.styles.push_back((style & kStyleEditableList) ? "CBS_DROPDOWN" : "CBS_DROPDOWNLIST");
      break;
    case ControlKind::kEdit:
      spelling.windowClass = "Edit";
      spelling.styles.push_back("ES_LEFT");
      if (style & kStyleAutoHorizontalScroll) spelling.styles.push_back("ES_AUTOHSCROLL");
      break;
    case ControlKind::kStatic:
      spelling.windowClass = "Static";
      spelling.styles.push_back("SS_LEFT");
      break;
  }
  if (style & kStyleBorder) spelling.styles.push_back("WS_BORDER");
  if (style & kStyleVerticalScroll) spelling.styles.push_back("WS_VSCROLL");
  if (style & kStyleGroup) spelling.styles.push_back("WS_GROUP");
  if (style & kStyleTabStop) spelling.styles.push_back("WS_TABSTOP");
  if (style & kStyleHidden) spelling.styles.push_back("NOT WS_VISIBLE");
  if (style & kStyleSunken) spelling.extendedStyles = {"WS_EX_CLIENTEDGE", "WS_EX_STATICEDGE"};
  return spelling;
}

std::string Joined(const std::vector<const char*>& names) {
  std::string text;
  for (const char* name : names) text += (text.empty() ? "" : " | ") + std::string(name);
  return text;
}

std::string Quoted(const char* text) {
  std::string quoted = "\"";
  for (const char* c = text; *c != '\0'; ++c) quoted += *c == '"' ? std::string("\"\"") : std::string(1, *c);
  return quoted + "\"";
}

}  // namespace

std::string DialogResourceScript(const DialogTemplate& dialog) {
  std::string script =
      "// Generated from app/dialog_template.cpp by marovale-win32-resources (target win32-resources);\n"
      "// do not edit: change the template and generate it again.\n"
      "#pragma code_page(65001)\n\n";
  script += std::to_string(dialog.id) + " DIALOGEX 0, 0, " + std::to_string(dialog.width) + ", " +
            std::to_string(dialog.height) + "\n";
  script += "STYLE DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU\n";
  script += "EXSTYLE WS_EX_APPWINDOW\n";
  script += "CAPTION " + Quoted(dialog.caption) + "\n";
  script += "FONT " + std::to_string(dialog.fontPoints) + ", " + Quoted(dialog.fontFace) + "\n";
  script += "BEGIN\n";
  for (const ControlTemplate& control : dialog.controls) {
    const ControlSpelling spelling = Spell(control);
    script += "  CONTROL " + Quoted(control.caption) + ", " + std::to_string(control.id) + ", \"" +
              spelling.windowClass + "\", " + Joined(spelling.styles) + ", " + std::to_string(control.rect.x) +
              ", " + std::to_string(control.rect.y) + ", " + std::to_string(control.rect.width) + ", " +
              std::to_string(control.rect.height);
    if (!spelling.extendedStyles.empty()) script += ", " + Joined(spelling.extendedStyles);
    script += "\n";
  }
  script += "END\n";
  return script;
}

}  // namespace app
