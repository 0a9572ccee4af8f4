// The message-box service on Qt: every box is shown on the GUI thread.
//
// A box asked for on the GUI thread (the dialog's own) is modal and returns when
// closed. A box asked for by a worker (the job's) is handed to the GUI thread, shown
// without an owner window (the dialog stays usable), and the worker waits until the
// operator has closed it. The GUI thread serves those hand-overs from its event loop,
// and also while it is blocked in CBaseThread::Stop: the waiter installed here runs
// the event loop during Stop's pauses, so Close during a run cannot deadlock with a
// job that waits for its box.
#pragma once

#include <memory>

#include "engine/message_box.h"

namespace app::qt {

class GuiMessageBoxes {
 public:
  // On the GUI thread, once the QApplication exists. Installs the box handler and the
  // waiter; the destructor puts the previous ones back.
  GuiMessageBoxes();
  ~GuiMessageBoxes();
  GuiMessageBoxes(const GuiMessageBoxes&) = delete;
  GuiMessageBoxes& operator=(const GuiMessageBoxes&) = delete;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  engine::MessageBoxHandler previousHandler_;
  engine::BoxServingWaiter previousWaiter_;
};

}  // namespace app::qt
