// main of the widget tests: a QApplication on the offscreen platform (unless
// QT_QPA_PLATFORM says otherwise) with the message-box service of the dialog.
#include <gtest/gtest.h>

#include <QApplication>

#include "app_icon.h"
#include "message_boxes.h"

int main(int argc, char* argv[]) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no window system
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setWindowIcon(app::qt::MarovaleFlashIcon());
  app::qt::GuiMessageBoxes boxes;
  return RUN_ALL_TESTS();
}
