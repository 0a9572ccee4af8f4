/*
 * Runs the operator dialog and carries calls both ways between Windows and the logic object.
 * DoModal hands this object to DialogProc, which stores it in the window and passes messages to
 * Handle; Handle calls the logic, which acts on the window through the overrides. The control and
 * timer overrides work on window_, which is null until WM_INITDIALOG arrives. Text is UTF-8 on the
 * logic's side and UTF-16 on Windows', converted at this border.
 */
#include "main_dialog.h"

#include <commdlg.h>

#include <vector>

#include "engine/message_box.h"

namespace app::win32 {

// Measures first, then fills a string of exactly that size. The length is passed, so no terminator
// is counted: "站台 :" goes from 8 bytes to 4 units. Empty text returns early because the API treats
// a zero length as an error.
std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  // The last two arguments must be null for CP_UTF8, or the call fails.
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                      nullptr);
  return narrow;
}

std::wstring FilterForOpenDialog(const std::string& filter) {
  std::wstring converted = Widen(filter);
  for (wchar_t& c : converted) {
    if (c == L'|') c = L'\0';
  }
  // With the NUL that c_str() adds, the list ends in two even when the filter lacks its last bar:
  // "A|*.a" becomes A, NUL, *.a, NUL, NUL.
  converted.push_back(L'\0');
  return converted;
}

namespace {

std::wstring WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  // The reported length may exceed the real one, so the text is cut to what was copied; failure
  // gives an empty string.
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

}  // namespace

MainDialog::MainDialog(HINSTANCE instance)
    : instance_(instance),
      m_hIcon(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0))),
      smallIcon_(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0))),
      logic_(*this) {}

// The icons were loaded without LR_SHARED, so this object owns them and must free them.
MainDialog::~MainDialog() {
  if (m_hIcon != nullptr) DestroyIcon(m_hIcon);
  if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
}

INT_PTR MainDialog::DoModal() {
  return DialogBoxParamW(instance_, MAKEINTRESOURCEW(kMainDialogTemplate), nullptr, DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

// Messages sent before WM_INITDIALOG find no stored pointer and get FALSE, the default handling.
INT_PTR CALLBACK MainDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    reinterpret_cast<MainDialog*>(lParam)->window_ = window;
  }
  auto* dialog = reinterpret_cast<MainDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  return dialog == nullptr ? FALSE : dialog->Handle(message, wParam, lParam);
}

INT_PTR MainDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return logic_.OnInitDialog() ? TRUE : FALSE;
    case WM_COMMAND:
      // Enter is IDOK unless another push button has the focus; Esc and the close box
      // are IDCANCEL.
      switch (LOWORD(wParam)) {
        case IDOK:
          logic_.OnOK();
          return TRUE;
        case IDCANCEL:
          logic_.OnCancel();
          return TRUE;
        case kIdBrowse:
          if (HIWORD(wParam) == BN_CLICKED) logic_.OnBrowse();
          return TRUE;
        default:
          return FALSE;
      }
    case WM_TIMER:
      logic_.OnTimer(static_cast<int>(wParam));
      return TRUE;
    case kJobEndedMessage:
      // A dialog procedure's return value here only says whether the message was handled; the
      // answer to the sender goes into DWLP_MSGRESULT.
      SetWindowLongPtrW(window_, DWLP_MSGRESULT, logic_.OnJobEnded());
      return TRUE;
    case WM_PAINT:
      if (!IsIconic(window_)) return FALSE;
      PaintMinimised();
      return TRUE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(m_hIcon);
    default:
      (void)lParam;
      return FALSE;
  }
}

// Minimised, the icon is drawn centred in the client area.
void MainDialog::PaintMinimised() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(window_, &client);
  // The + 1 rounds an odd remainder up: a 32-pixel icon in 37 pixels starts at (37 - 32 + 1) / 2 =
  // 3.
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(window_, &paint);
}

void MainDialog::AddComboEntry(int id, const std::string& text) {
  SendDlgItemMessageW(window_, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

void MainDialog::SelectComboEntry(int id, int index) { SendDlgItemMessageW(window_, id, CB_SETCURSEL, index, 0); }

// Gives CB_ERR, -1, when no entry is selected.
int MainDialog::SelectedComboEntry(int id) {
  return static_cast<int>(SendDlgItemMessageW(window_, id, CB_GETCURSEL, 0, 0));
}

std::string MainDialog::ComboText(int id) { return ControlText(id); }

std::string MainDialog::ControlText(int id) { return Narrow(WindowText(GetDlgItem(window_, id))); }

void MainDialog::SetControlText(int id, const std::string& text) {
  // Unchanged texts are left alone, so a refresh does not move the caret of an edit.
  HWND control = GetDlgItem(window_, id);
  const std::wstring value = Widen(text);
  if (WindowText(control) != value) SetWindowTextW(control, value.c_str());
}

void MainDialog::EnableControl(int id, bool enable) { EnableWindow(GetDlgItem(window_, id), enable ? TRUE : FALSE); }

void MainDialog::SetTimer(int timerId, uint32_t periodMs) {
  ::SetTimer(window_, static_cast<UINT_PTR>(timerId), periodMs, nullptr);
}

// A WM_TIMER already in the queue stays there, so one more tick can follow.
void MainDialog::KillTimer(int timerId) { ::KillTimer(window_, static_cast<UINT_PTR>(timerId)); }

void MainDialog::ShowApplicationBox(const std::string& text) { engine::ShowApplicationMessage(text.c_str()); }

std::optional<std::string> MainDialog::ShowFileOpenDialog(const FileDialogRequest& request) {
  const std::wstring filter = FilterForOpenDialog(request.filter);
  const std::wstring extension = Widen(request.defaultExtension);
  std::vector<wchar_t> file(MAX_PATH * 4, L'\0');
  const std::wstring initial = Widen(request.fileName);
  // copy writes no terminator; the buffer starts zeroed and its last unit is left alone, so at
  // most 1039 of 1040 units are taken.
  initial.copy(file.data(), std::min(initial.size(), file.size() - 1));
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
  dialog.Flags = request.options | OFN_EXPLORER;  // the option bits are the open-file dialog's own
  // False for a cancelled box and for an error alike.
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  return Narrow(file.data());
}

// WM_SETICON passes no ownership, so the handles must outlive the window.
void MainDialog::SetWindowIcons() {
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
}

// Only marks the dialog as ended; Windows closes it after the running handler returns.
void MainDialog::EndDialog(int result) { ::EndDialog(window_, result); }

}  // namespace app::win32
