// A job object with a thread of its own: the owner starts it, asks whether it still
// runs, and stops it (waits for it and releases it). Subclasses put the thread's work
// in Run.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace job {

class CBaseThread {
 public:
  CBaseThread() = default;
  // A thread that was started and not stopped is waited for here: a thread must not
  // outlive the object that it runs on.
  virtual ~CBaseThread();
  CBaseThread(const CBaseThread&) = delete;
  CBaseThread& operator=(const CBaseThread&) = delete;

  // The thread's body; its result is the thread's exit code.
  virtual uint32_t Run() { return 0; }

  // Creates the thread, which runs Run at once. Once per object; true on success.
  bool Start();
  // False at once without a thread; otherwise sleeps kIsRunningSleepMs, then tells
  // whether the thread has not ended yet.
  bool IsRunning();
  // Sets StopRequested, waits until the thread has ended, and releases it. Nothing
  // without a thread. Between its looks it waits through engine::WaitServingBoxes, so
  // a GUI thread blocked here still shows the boxes that the job asks for.
  void Stop();

  uint32_t ExitCode() const { return exitCode_.load(); }
  uint32_t ThreadId() const { return threadId_; }

  static constexpr uint32_t kIsRunningSleepMs = 100;
  static constexpr uint32_t kStopPollMs = 200;

  std::atomic<int32_t> StopRequested{0};

 private:
  std::thread thread_;  // the thread handle: joinable from Start until Stop
  std::atomic<bool> ended_{false};
  std::atomic<uint32_t> exitCode_{0};
  uint32_t threadId_ = 0;
};

}  // namespace job
