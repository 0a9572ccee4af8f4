/*
 * Holds the operator dialog's layout as constant data and turns its dialog units into pixels.
 * MainDialogTemplate hands out the whole template, and FindControl searches the same control table
 * by id. For placement, a caller measures the dialog font, passes the result through
 * DialogBaseUnits and gives the base units to ToPixels, whose four values all go through
 * ScaleRounded.
 */
#include "dialog_template.h"

namespace app {
namespace {

constexpr uint32_t kSunkenStatus = kStyleLeft | kStyleGroup | kStyleSunken;

constexpr ControlTemplate kControls[] = {
    {kIdStart, ControlKind::kPushButton, "Start", kStyleDefaultButton | kStyleTabStop, {45, 84, 50, 34}},
    {kIdClose, ControlKind::kPushButton, "Close", kStyleTabStop, {185, 85, 50, 33}},
    {kIdComList, ControlKind::kComboBox, "", kStyleEditableList | kStyleVerticalScroll | kStyleTabStop,
     {7, 7, 44, 54}},
    {kIdImagePath, ControlKind::kEdit, "", kStyleBorder | kStyleAutoHorizontalScroll | kStyleTabStop,
     {118, 7, 107, 14}},
    {kIdStatus, ControlKind::kStatic, "", kSunkenStatus, {7, 33, 214, 16}},
    {kIdProgress, ControlKind::kStatic, "", kSunkenStatus, {7, 59, 213, 16}},
    {kIdBrowse, ControlKind::kPushButton, "...", kStyleDefaultButton | kStyleTabStop, {234, 7, 50, 34}},
    {kIdHiddenEdit1004, ControlKind::kEdit, "", kStyleBorder | kStyleHidden, {19, 54, 117, 14}},
    {kIdHiddenEdit1005, ControlKind::kEdit, "", kStyleBorder | kStyleHidden, {24, 77, 117, 14}},
    {kIdStatic, ControlKind::kStatic, "測試人員 :", kStyleLeft | kStyleHidden, {7, 55, 35, 8}},  // tester
    {kIdStatic, ControlKind::kStatic, "產品序號 :", kStyleLeft | kStyleHidden, {7, 78, 35, 8}},  // serial number
    {kIdStatic, ControlKind::kStatic, "站台 :", kStyleLeft | kStyleHidden, {9, 32, 20, 8}},       // station
    {kIdHiddenEdit1006, ControlKind::kEdit, "", kStyleBorder | kStyleHidden, {152, 76, 117, 14}},
    {kIdSpeedList, ControlKind::kComboBox, "", kStyleFixedList | kStyleVerticalScroll | kStyleTabStop,
     {57, 7, 51, 54}},
};

constexpr DialogTemplate kMainDialog = {
    kMainDialogTemplate, "MarovaleFlash 1.0.0.1", "新細明體", 9, 291, 125, kControls,
};

// a * b / c rounded to the nearest integer, halves away from zero.
int ScaleRounded(int a, int b, int c) {
  // Multiplied in 64 bits, so two large int values cannot overflow before the division.
  const long long product = static_cast<long long>(a) * b;
  const long long half = c / 2;
  // Integer division drops the fraction towards zero, so half the divisor is first added away from
  // zero. 45 units at base 6 give (270 + 2) / 4 = 68 for 67.5, and -45 gives -68. This needs a
  // positive c.
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

const DialogTemplate& MainDialogTemplate() { return kMainDialog; }

const ControlTemplate* FindControl(int id) {
  // Without this, the search would return the first of the labels that share the id.
  if (id == kIdStatic) return nullptr;
  for (const ControlTemplate& control : kControls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

// With 338 pixels for the 52 letters, 338 / 26 = 13 and (13 + 1) / 2 = 7, the rounded 6.5.
BaseUnits DialogBaseUnits(int widthOfLetters, int fontHeight) {
  // The average letter width, rounded: half of the width of 26 letters, plus one, halved.
  return {(widthOfLetters / 26 + 1) / 2, fontHeight};
}

int HorizontalPixels(int dialogUnits, BaseUnits base) { return ScaleRounded(dialogUnits, base.x, 4); }

int VerticalPixels(int dialogUnits, BaseUnits base) { return ScaleRounded(dialogUnits, base.y, 8); }

// Position and size are rounded separately, so a right edge can lie a pixel off its own
// conversion. At base 6, x 7 and width 213 become 11 + 320 = 331, while 220 units become 330.
PixelRect ToPixels(const DialogRect& rect, BaseUnits base) {
  return {HorizontalPixels(rect.x, base), VerticalPixels(rect.y, base), HorizontalPixels(rect.width, base),
          VerticalPixels(rect.height, base)};
}

}  // namespace app
