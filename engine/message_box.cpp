/*
 * Routes message boxes and timed waits through replaceable callbacks, falling back to standard
 * error and a plain sleep. Each callback sits in a shared pointer under its own mutex; callers
 * copy the pointer under the lock and run the callback after releasing it. A swap therefore need
 * not wait for a running callback, which stays alive through the caller's copy.
 */
#include "message_box.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace engine {
namespace {

std::mutex handlerMutex;
std::shared_ptr<const MessageBoxHandler> installedHandler;

std::mutex consoleMutex;

std::mutex waiterMutex;
std::shared_ptr<const BoxServingWaiter> installedWaiter;

}  // namespace

void ConsoleMessageBox(const MessageBoxRequest& request) {
  std::lock_guard lock(consoleMutex);
  // The views need not be NUL-terminated, so the precision bounds each read.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(request.caption.size()), request.caption.data(),
               static_cast<int>(request.text.size()), request.text.data());
  std::fflush(stderr);
}

void ShowMessageBox(const MessageBoxRequest& request) {
  std::shared_ptr<const MessageBoxHandler> handler;
  {
    std::lock_guard lock(handlerMutex);
    handler = installedHandler;
  }
  // The handler runs unlocked: it may block until the operator answers, and other
  // threads must still be able to show their boxes or swap the handler meanwhile.
  if (handler) {
    (*handler)(request);
  } else {
    ConsoleMessageBox(request);
  }
}

void ShowApplicationMessage(const char* text) {
  // Building a string_view from a null pointer is undefined, so null becomes empty text.
  ShowMessageBox({text != nullptr ? text : "", kApplicationName, BoxIcon::kNone});
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::shared_ptr<const MessageBoxHandler> next;
  if (handler) next = std::make_shared<const MessageBoxHandler>(std::move(handler));
  std::lock_guard lock(handlerMutex);
  std::shared_ptr<const MessageBoxHandler> previous = std::exchange(installedHandler, std::move(next));
  // Copied, not moved, since a box still showing may share the old handler.
  return previous ? *previous : MessageBoxHandler{};
}

BoxServingWaiter SetBoxServingWaiter(BoxServingWaiter waiter) {
  std::shared_ptr<const BoxServingWaiter> next;
  // An empty waiter leaves next null, which later waits take as the plain sleep.
  if (waiter) next = std::make_shared<const BoxServingWaiter>(std::move(waiter));
  std::lock_guard lock(waiterMutex);
  std::shared_ptr<const BoxServingWaiter> previous = std::exchange(installedWaiter, std::move(next));
  return previous ? *previous : BoxServingWaiter{};
}

void WaitServingBoxes(std::chrono::milliseconds duration) {
  std::shared_ptr<const BoxServingWaiter> waiter;
  {
    std::lock_guard lock(waiterMutex);
    waiter = installedWaiter;
  }
  if (waiter) {
    (*waiter)(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

}  // namespace engine
