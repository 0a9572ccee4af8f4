// The message-box service on Win32.
//
// A box is a MessageBox call on the thread that asks for it: the dialog's own boxes
// are owned by the dialog and modal to it; the job's boxes, asked for on the worker
// thread, have no owner window, as the job's error boxes must. A Win32 box runs its
// own message loop, so the worker needs nothing from the dialog's thread to show it,
// except that Windows sends the dialog activation messages as the box comes and goes,
// and a thread that sends to another waits until that one takes the message. So while
// the dialog's thread waits in CBaseThread::Stop (Close during a run), the waiter
// installed here keeps taking its messages, and Close cannot deadlock with a job that
// shows a box.
#pragma once

#include <windows.h>

#include "engine/message_box.h"

namespace app::win32 {

class WindowsMessageBoxes {
 public:
  // On the dialog's thread, before the dialog runs. The destructor puts the previous
  // handler and waiter back.
  WindowsMessageBoxes();
  ~WindowsMessageBoxes();
  WindowsMessageBoxes(const WindowsMessageBoxes&) = delete;
  WindowsMessageBoxes& operator=(const WindowsMessageBoxes&) = delete;

 private:
  engine::MessageBoxHandler previousHandler_;
  engine::BoxServingWaiter previousWaiter_;
};

}  // namespace app::win32
