// marovaleflash-gui: the operator dialog.
#include <QApplication>

#include "app_icon.h"
#include "main_dialog.h"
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
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("MarovaleFlash"));
  QApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
  QApplication::setWindowIcon(app::qt::MarovaleFlashIcon());
  app::qt::GuiMessageBoxes boxes;  // every box on this thread, also while Close waits
  theApp.InitInstance();
  return 0;
}
