// The operator dialog as a native Win32 dialog: template 102 from the program's
// resources, run modally, its handlers calling the toolkit-free logic
// (CMarovaleFlashDlg), and the window operations that the logic drives.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "dialog_toolkit.h"
#include "marovale_flash_dlg.h"

namespace app::win32 {

// The job-ended notice. Nothing sends it; the tick is how the dialog learns that a job
// has ended.
inline constexpr UINT kJobEndedMessage = WM_USER + 2;
inline constexpr int kIconResource = 128;

class MainDialog : public DialogToolkit {
 public:
  explicit MainDialog(HINSTANCE instance);
  ~MainDialog() override;
  MainDialog(const MainDialog&) = delete;
  MainDialog& operator=(const MainDialog&) = delete;

  // Runs the dialog modally; its result (kResultOk or kResultCancel).
  INT_PTR DoModal();

  // DialogToolkit.
  void AddComboEntry(int id, const std::string& text) override;
  void SelectComboEntry(int id, int index) override;
  int SelectedComboEntry(int id) override;
  std::string ComboText(int id) override;
  std::string ControlText(int id) override;
  void SetControlText(int id, const std::string& text) override;
  void EnableControl(int id, bool enable) override;
  void SetTimer(int timerId, uint32_t periodMs) override;
  void KillTimer(int timerId) override;
  void ShowApplicationBox(const std::string& text) override;
  std::optional<std::string> ShowFileOpenDialog(const FileDialogRequest& request) override;
  void SetWindowIcons() override;
  void EndDialog(int result) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void PaintMinimised();

  HINSTANCE instance_;
  HWND window_ = nullptr;
  HICON m_hIcon;
  HICON smallIcon_;
  CMarovaleFlashDlg logic_;
};

// UTF-8 and the UTF-16 of Windows' wide functions.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// "BIN File (*.bin)|*.bin|" as the open-file dialog takes it: each part ended by a
// NUL, and a NUL after the last.
std::wstring FilterForOpenDialog(const std::string& filter);

}  // namespace app::win32
