/*
 * Routes the engine's message boxes and timed waits according to the calling thread. On the GUI
 * thread Show runs a modal box; on a worker it registers a PendingBox, queues ShowForWorker to the
 * GUI thread and blocks until Finish is called. The handlers and queued calls share ownership of
 * Shared, so it outlives the service object while one of them still holds it. The destructor
 * restores the previous handlers, then releases the waiting workers.
 */
#include "message_boxes.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace app::qt {
namespace {

QMessageBox::Icon ToQtIcon(engine::BoxIcon icon) {
  switch (icon) {
    case engine::BoxIcon::kInformation:
      return QMessageBox::Information;
    case engine::BoxIcon::kWarning:
      return QMessageBox::Warning;
    case engine::BoxIcon::kError:
      return QMessageBox::Critical;
    case engine::BoxIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

QString FromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A worker's box: the worker waits until it is closed (or the service goes).
struct PendingBox {
  std::mutex mutex;
  std::condition_variable closed;
  // Finish can come before Wait, and more than once for one box. The flag is kept under the mutex
  // and never reset, so neither case leaves the worker waiting.
  bool done = false;

  void Finish() {
    std::lock_guard lock(mutex);
    done = true;
    closed.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex);
    closed.wait(lock, [this] { return done; });
  }
};

}  // namespace

struct GuiMessageBoxes::Shared {
  QThread* guiThread = nullptr;
  std::unique_ptr<QObject> context;  // lives on the GUI thread; hand-overs run in its name

  // Guards the three members below. Where both locks are needed, this one is taken before a
  // PendingBox's mutex.
  std::mutex mutex;
  bool ended = false;
  std::vector<std::shared_ptr<PendingBox>> pending;
  std::vector<QPointer<QMessageBox>> open;  // the workers' boxes still on screen
};

namespace {

void ShowModal(const engine::MessageBoxRequest& request) {
  QMessageBox box(ToQtIcon(request.icon), FromView(request.caption), FromView(request.text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

// On the GUI thread: the worker's box, without an owner; closing it lets the worker go.
void ShowForWorker(const std::shared_ptr<GuiMessageBoxes::Shared>& shared, const std::shared_ptr<PendingBox>& pending,
                   const QString& caption, const QString& text, QMessageBox::Icon icon) {
  // Allocated on the heap because show returns at once and the box has to outlive this function.
  auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  QObject::connect(box, &QMessageBox::finished, box, [pending, box] {
    pending->Finish();
    box->deleteLater();
  });
  // Covers a box that is deleted without being closed, as the destructor does; the worker is
  // released then too.
  QObject::connect(box, &QObject::destroyed, [pending] { pending->Finish(); });
  {
    std::lock_guard lock(shared->mutex);
    // QPointer turns null when its box is deleted, so boxes that have gone are swept out before
    // the new one is added.
    shared->open.erase(std::remove_if(shared->open.begin(), shared->open.end(),
                                      [](const QPointer<QMessageBox>& gone) { return gone.isNull(); }),
                       shared->open.end());
    shared->open.emplace_back(box);
  }
  box->show();
  box->raise();
  box->activateWindow();
}

void Show(const std::shared_ptr<GuiMessageBoxes::Shared>& shared, const engine::MessageBoxRequest& request) {
  if (QThread::currentThread() == shared->guiThread) {
    ShowModal(request);
    return;
  }
  auto pending = std::make_shared<PendingBox>();
  {
    std::lock_guard lock(shared->mutex);
    // The test and the registration share one lock: either the destructor finds this entry and
    // releases it, or the worker sees ended and uses the console.
    if (shared->ended) {
      engine::ConsoleMessageBox(request);
      return;
    }
    shared->pending.push_back(pending);
  }
  // The texts are copied into the closure, because a released worker may return before the queued
  // call has run.
  QMetaObject::invokeMethod(
      shared->context.get(),
      [shared, pending, caption = FromView(request.caption), text = FromView(request.text),
       icon = ToQtIcon(request.icon)] { ShowForWorker(shared, pending, caption, text, icon); },
      Qt::QueuedConnection);
  // Called without the shared mutex, which the GUI thread needs to show the box and to end the
  // service.
  pending->Wait();
  std::lock_guard lock(shared->mutex);
  shared->pending.erase(std::remove(shared->pending.begin(), shared->pending.end(), pending), shared->pending.end());
}

// Stop's pauses on the GUI thread run its event loop: hand-overs are shown, and the
// operator can answer them.
void Wait(const std::shared_ptr<GuiMessageBoxes::Shared>& shared, std::chrono::milliseconds duration) {
  if (QThread::currentThread() != shared->guiThread) {
    std::this_thread::sleep_for(duration);
    return;
  }
  QEventLoop loop;
  // The timer ends the local loop after the duration; events are handled until then.
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

GuiMessageBoxes::GuiMessageBoxes() : shared_(std::make_shared<Shared>()) {
  shared_->guiThread = QThread::currentThread();
  // Created on the GUI thread, so calls queued to it run there.
  shared_->context = std::make_unique<QObject>();
  previousHandler_ = engine::SetMessageBoxHandler([shared = shared_](const engine::MessageBoxRequest& request) {
    Show(shared, request);
  });
  previousWaiter_ =
      engine::SetBoxServingWaiter([shared = shared_](std::chrono::milliseconds duration) { Wait(shared, duration); });
}

GuiMessageBoxes::~GuiMessageBoxes() {
  // Restored before ended is set, so later requests already go to the previous handler.
  engine::SetBoxServingWaiter(std::move(previousWaiter_));
  engine::SetMessageBoxHandler(std::move(previousHandler_));
  std::vector<QPointer<QMessageBox>> open;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->ended = true;
    for (const std::shared_ptr<PendingBox>& pending : shared_->pending) pending->Finish();
    open.swap(shared_->open);
  }
  // Boxes closed earlier are null here, and deleting null does nothing.
  for (const QPointer<QMessageBox>& box : open) delete box.data();
  shared_->context.reset();  // drops hand-overs not shown yet
}

}  // namespace app::qt
