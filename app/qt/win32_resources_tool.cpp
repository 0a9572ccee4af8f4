// marovale-win32-resources DIR: writes the native dialog's generated resources into DIR
// (app/win32): dialog102.rc from the dialog template and marovaleflash.ico from the
// icon's drawing. The Windows build compiles them with windres; they are kept in the
// repository because a cross build cannot run this Linux program.
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <string>

#include "dialog_template.h"
#include "icon_file.h"
#include "resource_script.h"

namespace {

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "marovale-win32-resources: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: marovale-win32-resources DIR\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const std::string script = app::DialogResourceScript(app::MainDialogTemplate());
  const bool written = WriteFile(dir + QStringLiteral("/dialog102.rc"), QByteArray::fromStdString(script)) &&
                       WriteFile(dir + QStringLiteral("/marovaleflash.ico"), app::qt::MarovaleFlashIconFile());
  return written ? 0 : 1;
}
