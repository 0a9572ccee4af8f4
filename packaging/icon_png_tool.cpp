// marovale-icon-png DIR SIZE...: draws the application icon (app_icon.cpp) at each SIZE
// into DIR/SIZExSIZE/apps/marovaleflash.png, the layout of a hicolor icon theme, for the
// desktop entry of the installed dialog.
#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>

#include "app_icon.h"

int main(int argc, char* argv[]) {
  QGuiApplication application(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: marovale-icon-png DIR SIZE...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
    const QString path = dir + QStringLiteral("/marovaleflash.png");
    if (size <= 0 || !QDir().mkpath(dir) || !app::qt::MarovaleFlashIconImage(size).save(path, "PNG")) {
      std::fprintf(stderr, "marovale-icon-png: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
