/*
 * A 10 ms timer polls the top-level windows from whichever event loop is running. A look calls the
 * test's hook, records message boxes not seen before, hands file dialogs to the test or rejects
 * them, and last clicks OK on at most one box that has been open long enough. Boxes are held by
 * guarded pointers, so one that has been destroyed reads as null and drops out of the list.
 */
#include "gui_test_support.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace app::qt {

StandInOperator::StandInOperator() {
  connect(&timer_, &QTimer::timeout, this, &StandInOperator::Look);
  timer_.start(10);
}

void StandInOperator::AnswerBoxes(bool answer, std::chrono::milliseconds after) {
  answering_ = answer;
  after_ = after;
}

QStringList StandInOperator::BoxTexts() const {
  QStringList texts;
  for (const SeenBox& box : seen_) texts << box.caption + QStringLiteral(": ") + box.text;
  return texts;
}

int StandInOperator::OpenBoxes() const {
  return static_cast<int>(std::count_if(open_.begin(), open_.end(), [](const OpenBox& open) {
    return !open.box.isNull() && open.box->isVisible();
  }));
}

void StandInOperator::Look() {
  if (onLook) onLook();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
      const bool known = std::any_of(open_.begin(), open_.end(), [box](const OpenBox& open) { return open.box == box; });
      if (!known) {
        seen_.push_back({box->windowTitle(), box->text(), box->icon(), box->windowModality() != Qt::NonModal,
                         box->parentWidget() == nullptr, progressText ? progressText() : QString()});
        QElapsedTimer since;
        since.start();
        open_.push_back({box, since});
      }
    } else if (auto* files = qobject_cast<QFileDialog*>(window)) {
      if (onFileDialog) {
        onFileDialog(*files);
      } else {
        files->reject();
      }
    }
  }
  if (!answering_) return;
  for (OpenBox& open : open_) {
    if (open.box.isNull() || !open.box->isVisible()) continue;
    if (open.since.elapsed() < after_.count()) continue;
    // The click may run a nested loop in which Look is entered again and changes open_. So the
    // entry is cleared and the box kept in a local first, and the loop stops after the click
    // because its iterators may no longer be valid.
    QPointer<QMessageBox> box = open.box;
    open.box = nullptr;
    box->button(QMessageBox::Ok)->click();  // may return only when a nested loop ends
    break;
  }
  open_.erase(std::remove_if(open_.begin(), open_.end(), [](const OpenBox& open) { return open.box.isNull(); }),
              open_.end());
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

}  // namespace app::qt
