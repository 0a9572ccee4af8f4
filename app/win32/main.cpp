// MarovaleFlash.exe: the operator dialog as a native Windows program.
#include <windows.h>

#include "main_dialog.h"
#include "message_boxes.h"

// The application object; it keeps no state of its own.
class CMarovaleFlashApp {
 public:
  // Runs the dialog modally; false: the application ends when the dialog closes.
  bool InitInstance(HINSTANCE instance);
};

CMarovaleFlashApp theApp;

bool CMarovaleFlashApp::InitInstance(HINSTANCE instance) {
  app::win32::MainDialog dialog(instance);
  dialog.DoModal();
  return false;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  app::win32::WindowsMessageBoxes boxes;  // every box through MessageBox, also while Close waits
  theApp.InitInstance(instance);
  return 0;
}
