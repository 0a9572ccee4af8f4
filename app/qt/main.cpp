// marovaleflash-gui: the operator dialog.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "app_icon.h"
#include "main_dialog.h"
#include "marovale_version.h"
#include "message_boxes.h"

// The application object; it keeps no state of its own.
class CMarovaleFlashApp {
 public:
  // Runs the dialog modally; false: the application ends when the dialog closes.
  bool InitInstance();
};

CMarovaleFlashApp theApp;

bool CMarovaleFlashApp::InitInstance() {
  app::qt::MainDialog dialog;
  dialog.exec();
  return false;
}

int main(int argc, char* argv[]) {
  // Answered before Qt starts, so that it works without a display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("marovaleflash-gui %s\n", MAROVALE_VERSION);
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("MarovaleFlash"));
  QApplication::setApplicationVersion(QStringLiteral(MAROVALE_VERSION));
  QApplication::setWindowIcon(app::qt::MarovaleFlashIcon());
  app::qt::GuiMessageBoxes boxes;  // every box on this thread, also while Close waits
  theApp.InitInstance();
  return 0;
}
