// marovaleflash-gui-screenshot OUTPUT.png: the dialog in the middle of a run, for the
// README. It flashes an image onto a simulated module (realtime, in this process)
// through the dialog as an operator would, on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise, saves the window while it shows the programming
// percentage, answers the success box and exits 0; 1 when the run went otherwise.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <random>
#include <string>

#include "app_icon.h"
#include "main_dialog.h"
#include "message_boxes.h"
#include "sim/module.h"
#include "window_picture.h"

namespace {

constexpr int kImageSize = 96 * 1024;
// Three minutes in milliseconds, reported as 180 s when they run out.
constexpr int kGiveUpMs = 180'000;

// The COM list entry of a pseudo-terminal: /dev/pts/N is COM(81 + N), entry 80 + N.
int ComEntryOf(const std::string& ptyPath) {
  const std::string prefix = "/dev/pts/";
  if (ptyPath.rfind(prefix, 0) != 0) return -1;
  const int number = std::stoi(ptyPath.substr(prefix.size()));
  // /dev/pts/5 gives entry 85, which is COM86. The last number that fits is 174, with entry 254
  // for COM255; 175 gives -1.
  return number + 81 <= 255 ? number + 80 : -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  // Set before QApplication is constructed, since Qt chooses its platform plugin there. A value
  // from the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setWindowIcon(app::qt::MarovaleFlashIcon());
  app::qt::GuiMessageBoxes boxes;

  sim::ModuleOptions options;
  options.realtime = true;
  options.flash_part = "AM29LV800BB";
  std::string error;
  std::unique_ptr<sim::Module> module = sim::Module::Create(options, error);
  if (!module) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  module->Start();
  const int comEntry = ComEntryOf(module->PortPath());
  if (comEntry < 0) {
    std::fprintf(stderr, "the simulator's port %s has no COM number\n", module->PortPath().c_str());
    return 1;
  }

  const QString folder = QDir::tempPath() + QStringLiteral("/marovaleflash-screenshot");
  QDir().mkpath(folder);
  const QString imagePath = folder + QStringLiteral("/gps-firmware.bin");
  {
    QByteArray bytes(kImageSize, '\0');
    // The fixed seed gives the same image contents in each run.
    std::mt19937 random(2024);
    for (char& byte : bytes) byte = static_cast<char>(random());
    // The file object ends with this block, which flushes and closes the image before the dialog
    // is started on it.
    QFile file(imagePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
      std::fprintf(stderr, "cannot write %s\n", imagePath.toLocal8Bit().constData());
      return 1;
    }
  }

  app::qt::MainDialog dialog;
  dialog.show();
  // SelectEntry rather than setCurrentIndex, so that the choice counts as an entry and not as
  // typed text.
  static_cast<app::qt::ComPortList*>(dialog.Control(app::kIdComList))->SelectEntry(comEntry);
  static_cast<QLineEdit*>(dialog.Control(app::kIdImagePath))->setText(imagePath);
  // The click goes through accept to the logic's OnOK, the same path as an operator's click.
  static_cast<QPushButton*>(dialog.Control(app::kIdStart))->click();

  // Stays 1 unless the success box appears after the picture was saved, so a failed run and a
  // timeout need no status of their own.
  int status = 1;
  bool saved = false;
  // Matches a text such as "Programming..45 %" and captures the 45.
  const QRegularExpression programming(QStringLiteral("^Programming\\.\\.(\\d+) %$"));
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const auto* progress = static_cast<QLabel*>(dialog.Control(app::kIdProgress));
    const QRegularExpressionMatch match = programming.match(progress->text());
    // Takes the first tick between 30 and 70 percent, both included. If saving fails, saved stays
    // false and a later tick in that range tries again.
    if (!saved && match.hasMatch() && match.captured(1).toInt() >= 30 && match.captured(1).toInt() <= 70) {
      saved = app::qt::WindowPicture(dialog).save(output);
      std::fprintf(stderr, "%s %s at \"%s\"\n", saved ? "saved" : "could not save", argv[1],
                   progress->text().toUtf8().constData());
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (box == nullptr || !box->isVisible()) continue;
      // The text is read before the click, because the click closes the box and a worker's box is
      // then deleted.
      const QString text = box->text();
      box->button(QMessageBox::Ok)->click();
      if (text == QLatin1String("Success To Upload Flash..")) {
        status = saved ? 0 : 1;
        if (!saved) std::fprintf(stderr, "the run ended before a tick showed its progress\n");
      } else {
        // Any box with another text counts as a failure, and status keeps its 1.
        std::fprintf(stderr, "the run failed: %s\n", text.toUtf8().constData());
      }
      // The quit is queued, so it runs from the event loop after this tick has finished.
      QTimer::singleShot(0, &application, &QApplication::quit);
    }
  });
  // Checks the progress text and looks for boxes every 50 ms.
  watch.start(50);
  QTimer::singleShot(kGiveUpMs, &application, [&] {
    std::fprintf(stderr, "no verdict after %d s\n", kGiveUpMs / 1000);
    application.quit();
  });
  application.exec();
  return status;
}
