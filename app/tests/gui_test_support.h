// Helpers for tests that drive the real widgets on the offscreen platform: a stand-in
// operator that looks at the top-level windows while any event loop runs (the
// application's, a modal box's, or the one that Close's wait runs), records every
// message box once and answers it, and handles file dialogs.
#pragma once

#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <ostream>
#include <vector>

// Test messages show Qt's texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace app::qt {

struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon;
  bool modal;       // blocks the other windows
  bool ownerless;   // a window of its own, no parent
  QString shownWhileProgress;  // status line 2 of the dialog when the box came up, if asked for
};

class StandInOperator : public QObject {
 public:
  StandInOperator();

  // Answer boxes (OK) once they have been open this long; or leave them open.
  void AnswerBoxes(bool answer, std::chrono::milliseconds after = std::chrono::milliseconds(0));
  // Called for every file dialog that comes up (it runs modally).
  std::function<void(QFileDialog&)> onFileDialog;
  // Called at every look, e.g. to sample the dialog.
  std::function<void()> onLook;
  // Filled in SeenBox::shownWhileProgress.
  std::function<QString()> progressText;

  const std::vector<SeenBox>& Boxes() const { return seen_; }
  QStringList BoxTexts() const;
  int OpenBoxes() const;

 private:
  void Look();

  struct OpenBox {
    QPointer<QMessageBox> box;
    QElapsedTimer since;
  };
  QTimer timer_;
  std::vector<OpenBox> open_;
  std::vector<SeenBox> seen_;
  bool answering_ = true;
  std::chrono::milliseconds after_{0};
};

// Runs the event loop until done() or the time is up; done()'s last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace app::qt
