/*
 * Shows the engine's message boxes through Windows and keeps the dialog's thread taking messages
 * while it waits. The constructor notes its own thread as the dialog's and installs two callbacks;
 * each compares the calling thread with it to choose between the dialog's behaviour and a
 * worker's. The destructor restores what was installed before, so nested objects must be destroyed
 * in reverse order.
 */
#include "message_boxes.h"

#include <string>

#include "main_dialog.h"

namespace app::win32 {
namespace {

UINT IconStyle(engine::BoxIcon icon) {
  switch (icon) {
    case engine::BoxIcon::kInformation:
      return MB_ICONINFORMATION;
    case engine::BoxIcon::kWarning:
      return MB_ICONWARNING;
    case engine::BoxIcon::kError:
      return MB_ICONERROR;
    case engine::BoxIcon::kNone:
      break;
  }
  return 0;
}

void Show(DWORD dialogThread, const engine::MessageBoxRequest& request) {
  const std::wstring text = Widen(std::string(request.text));
  const std::wstring caption = Widen(std::string(request.caption));
  const bool onDialogThread = GetCurrentThreadId() == dialogThread;
  // The dialog's boxes belong to its window; a worker's box has none.
  const HWND owner = onDialogThread ? GetActiveWindow() : nullptr;
  // Without an owner, a worker's box could open behind other windows.
  const UINT style = MB_OK | IconStyle(request.icon) | (onDialogThread ? 0 : MB_SETFOREGROUND);
  MessageBoxW(owner, text.c_str(), caption.c_str(), style);
}

// On the dialog's thread, takes its messages (sent ones included) until duration has
// passed; elsewhere a plain sleep.
void Wait(DWORD dialogThread, std::chrono::milliseconds duration) {
  const DWORD total = static_cast<DWORD>(duration.count());
  if (GetCurrentThreadId() != dialogThread) {
    Sleep(total);
    return;
  }
  // A fixed end keeps messages from stretching the wait: woken after 120 of 500 ms, the next turn
  // waits 380.
  const ULONGLONG end = GetTickCount64() + total;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG message;
    // PeekMessageW also delivers messages sent from other threads, which frees a worker blocked on
    // one.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // Posted again so that the dialog's own loop sees the quit too.
        PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      HWND dialog = GetAncestor(message.hwnd, GA_ROOT);
      // Handles Tab, Enter and Esc, and has already processed the message when it returns true.
      if (dialog != nullptr && IsDialogMessageW(dialog, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

}  // namespace

WindowsMessageBoxes::WindowsMessageBoxes() {
  const DWORD dialogThread = GetCurrentThreadId();
  previousHandler_ = engine::SetMessageBoxHandler(
      [dialogThread](const engine::MessageBoxRequest& request) { Show(dialogThread, request); });
  previousWaiter_ = engine::SetBoxServingWaiter(
      [dialogThread](std::chrono::milliseconds duration) { Wait(dialogThread, duration); });
}

WindowsMessageBoxes::~WindowsMessageBoxes() {
  engine::SetBoxServingWaiter(std::move(previousWaiter_));
  engine::SetMessageBoxHandler(std::move(previousHandler_));
}

}  // namespace app::win32
