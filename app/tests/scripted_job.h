// A flash job whose run a test steers: it reads the image as the real job does first,
// waits until the test releases it, then does on the job's thread what the test asked
// for (as the real job reports its events there).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "job/flash_job.h"

namespace app {

class ScriptedJob;

struct JobScript {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::function<void(ScriptedJob&)> finish;
  int created = 0;
  int destroyed = 0;

  void Release(std::function<void(ScriptedJob&)> then) {
    std::lock_guard lock(mutex);
    finish = std::move(then);
    released = true;
    changed.notify_all();
  }
  void Rearm() {
    std::lock_guard lock(mutex);
    released = false;
    finish = {};
  }
};

class ScriptedJob : public job::CMyThread {
 public:
  explicit ScriptedJob(JobScript& script) : script_(script) { ++script_.created; }
  ~ScriptedJob() override { ++script_.destroyed; }

  uint32_t Run() override {
    uint64_t failedAt = 0;
    job::ReadWholeImage(ImagePath(), Image(), failedAt);
    std::function<void(ScriptedJob&)> finish;
    {
      std::unique_lock lock(script_.mutex);
      script_.changed.wait(lock, [this] { return script_.released; });
      finish = script_.finish;
    }
    if (finish) finish(*this);
    return 0;
  }

  // Hands event over as the real job does.
  void Emit(const job::JobEvent& event) { Report(event); }

 private:
  JobScript& script_;
};

}  // namespace app
