#include "base_thread.h"

#include <chrono>
#include <functional>
#include <system_error>

#include "engine/message_box.h"

namespace job {

CBaseThread::~CBaseThread() {
  if (thread_.joinable()) thread_.join();
}

bool CBaseThread::Start() {
  if (thread_.joinable() || ended_) return false;
  try {
    thread_ = std::thread([this] {
      exitCode_ = Run();
      ended_ = true;
    });
  } catch (const std::system_error&) {
    return false;
  }
  threadId_ = static_cast<uint32_t>(std::hash<std::thread::id>{}(thread_.get_id()));
  return true;
}

bool CBaseThread::IsRunning() {
  if (!thread_.joinable()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(kIsRunningSleepMs));
  return !ended_.load();
}

void CBaseThread::Stop() {
  if (!thread_.joinable()) return;
  StopRequested = 1;
  // The pause between two looks serves pending message boxes: the job may be showing
  // one that only this thread can display (the GUI thread, blocked in Close).
  while (IsRunning()) engine::WaitServingBoxes(std::chrono::milliseconds(kStopPollMs));
  thread_.join();
}

}  // namespace job
