// The message-box service: one way for every part of the host program, from any
// thread, to show a modal box to the operator.
//
// A front end installs its handler once at start-up; the Qt front end shows the box
// on the GUI thread and blocks the calling thread until the operator closes it. With
// no handler installed, boxes go to standard error, one line each, which is what the
// command-line front end wants.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

namespace engine {

enum class BoxIcon { kNone, kInformation, kWarning, kError };

// The caption of the application's own boxes.
inline constexpr const char* kApplicationName = "MarovaleFlash";

// Every box has a single OK button.
struct MessageBoxRequest {
  std::string_view text;
  std::string_view caption;
  BoxIcon icon;
};

// Called on the thread that shows the box; returns once the box is closed.
using MessageBoxHandler = std::function<void(const MessageBoxRequest&)>;

// Shows the box through the installed handler and returns when it has been closed.
// Safe to call from any thread; boxes from several threads are not serialised here
// (the handler decides), except on the console, where lines never interleave.
void ShowMessageBox(const MessageBoxRequest& request);

// Installs handler for all later boxes and returns the previous one; an empty
// handler restores the console handler. A box being shown keeps its handler.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The application's message box: the text with the application's name as caption,
// no icon, OK.
void ShowApplicationMessage(const char* text);

// The console handler: "<caption>: <text>" on standard error.
void ConsoleMessageBox(const MessageBoxRequest& request);

// Waiting for another thread to end. A front end that shows every box on one thread
// (its GUI thread) must keep serving box requests while that thread waits for a
// worker, or a worker that shows a box meanwhile and the waiting thread would wait
// for each other. Such waits (CBaseThread::Stop) go through WaitServingBoxes; the
// front end installs a waiter that serves pending boxes for the given time on its box
// thread and sleeps elsewhere. Without one, the wait is a plain sleep.
using BoxServingWaiter = std::function<void(std::chrono::milliseconds)>;

// Installs waiter for all later waits and returns the previous one; an empty waiter
// restores the plain sleep.
BoxServingWaiter SetBoxServingWaiter(BoxServingWaiter waiter);

// Waits for about duration, serving box requests meanwhile where a waiter does that.
void WaitServingBoxes(std::chrono::milliseconds duration);

}  // namespace engine
