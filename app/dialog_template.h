// Dialog template 102, the operator dialog, as data: the window's caption, font and
// size, and every control in template order with its id, kind, caption, style and
// place. Sizes and places are in dialog units; a front end converts them to pixels
// with the base units of the dialog font (DialogBaseUnits, ToPixels).
#pragma once

#include <cstdint>
#include <span>

namespace app {

// Control ids. IDOK and IDCANCEL are the Start and Close buttons.
inline constexpr int kIdStart = 1;
inline constexpr int kIdClose = 2;
inline constexpr int kIdBrowse = 3;
inline constexpr int kIdComList = 1000;
inline constexpr int kIdImagePath = 1001;
inline constexpr int kIdStatus = 1002;
inline constexpr int kIdProgress = 1003;
inline constexpr int kIdHiddenEdit1004 = 1004;
inline constexpr int kIdHiddenEdit1005 = 1005;
inline constexpr int kIdHiddenEdit1006 = 1006;
inline constexpr int kIdSpeedList = 1008;
inline constexpr int kIdStatic = -1;  // labels that nothing refers to

inline constexpr int kMainDialogTemplate = 102;

enum class ControlKind { kPushButton, kComboBox, kEdit, kStatic };

// Style bits, named after what they do to the control.
enum ControlStyle : uint32_t {
  kStyleDefaultButton = 1u << 0,  // drawn and acting as the default push button
  kStyleTabStop = 1u << 1,
  kStyleHidden = 1u << 2,         // never shown
  kStyleEditableList = 1u << 3,   // combo box: drop-down with an editable field
  kStyleFixedList = 1u << 4,      // combo box: drop-down list, not editable
  kStyleVerticalScroll = 1u << 5,
  kStyleBorder = 1u << 6,
  kStyleAutoHorizontalScroll = 1u << 7,  // edit: text scrolls sideways as it grows
  kStyleGroup = 1u << 8,                 // starts a group of controls
  kStyleSunken = 1u << 9,                // client edge and static edge
  kStyleLeft = 1u << 10,                 // static: left-aligned text
};

// x, y, width, height in dialog units.
struct DialogRect {
  int x;
  int y;
  int width;
  int height;
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* caption;  // UTF-8
  uint32_t style;
  DialogRect rect;  // for a combo box, the height is that of the dropped-down list
};

struct DialogTemplate {
  int id;
  const char* caption;
  const char* fontFace;  // UTF-8
  int fontPoints;
  int width;  // dialog units
  int height;
  std::span<const ControlTemplate> controls;  // template order (also the tab order)
};

const DialogTemplate& MainDialogTemplate();

// The template entry of a control id; null for an id that is not in it (or for
// kIdStatic, which several labels share).
const ControlTemplate* FindControl(int id);

// Dialog base units: the average width of the dialog font's letters and its height,
// in pixels. One dialog unit is a quarter of the first horizontally and an eighth of
// the second vertically.
struct BaseUnits {
  int x;
  int y;
};

// Base units from the font's measurements: the width of the 52 letters A-Z a-z set in
// it, and its height (ascent plus descent).
BaseUnits DialogBaseUnits(int widthOfLetters, int fontHeight);

struct PixelRect {
  int x;
  int y;
  int width;
  int height;
};

// Dialog units to pixels, each value rounded to the nearest pixel (halves away from 0).
int HorizontalPixels(int dialogUnits, BaseUnits base);
int VerticalPixels(int dialogUnits, BaseUnits base);
PixelRect ToPixels(const DialogRect& rect, BaseUnits base);

}  // namespace app
