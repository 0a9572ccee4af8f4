// What the operator dialog's logic needs of a window toolkit, as operations on the
// controls of template 102 (by id) and on the dialog window. The Qt front end
// implements it with real widgets; the logic tests with a recording stand-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace app {

// Results of a dialog.
inline constexpr int kResultOk = 1;
inline constexpr int kResultCancel = 2;

// Options of the file-open dialog (the values of the Windows open-file dialog's bits).
enum FileDialogOption : uint32_t {
  kFileOverwritePrompt = 0x0002,
  kFileHideReadOnly = 0x0004,
  kFilePathMustExist = 0x0800,
  kFileMustExist = 0x1000,
};

struct FileDialogRequest {
  std::string defaultExtension;  // empty: none
  std::string fileName;          // initial file name; empty: none
  // Pairs of description and pattern, each followed by '|', e.g. "BIN File (*.bin)|*.bin|".
  std::string filter;
  uint32_t options;
};

class DialogToolkit {
 public:
  virtual ~DialogToolkit() = default;

  // Combo boxes: entries are added at the end (the lists are not sorted); an index of
  // -1 means no entry selected.
  virtual void AddComboEntry(int id, const std::string& text) = 0;
  virtual void SelectComboEntry(int id, int index) = 0;
  virtual int SelectedComboEntry(int id) = 0;
  // The text that the combo box shows (for an editable one, what its field holds).
  virtual std::string ComboText(int id) = 0;

  // The text of an edit or a static control, read or written (data exchange).
  virtual std::string ControlText(int id) = 0;
  virtual void SetControlText(int id, const std::string& text) = 0;

  virtual void EnableControl(int id, bool enable) = 0;

  // A window timer that calls the dialog's OnTimer with its id every periodMs.
  virtual void SetTimer(int timerId, uint32_t periodMs) = 0;
  virtual void KillTimer(int timerId) = 0;

  // The application's message box (caption: the application's name, OK); returns when
  // the operator has closed it.
  virtual void ShowApplicationBox(const std::string& text) = 0;

  // The file-open dialog; the chosen file's full path, or nothing when cancelled.
  virtual std::optional<std::string> ShowFileOpenDialog(const FileDialogRequest& request) = 0;

  // Gives the window the application icon, big and small.
  virtual void SetWindowIcons() = 0;

  // Ends the modal dialog with this result.
  virtual void EndDialog(int result) = 0;
};

}  // namespace app
