// A flash job whose run a test steers: it reads the image as the real job does first,
// waits until the test releases it, then does on the job's thread what the test asked
// for (as the real job sets its state there).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "job/flash_job.h"

namespace app {

struct JobScript {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::function<void(job::CMyThread&)> finish;
  int created = 0;
  int destroyed = 0;

  void Release(std::function<void(job::CMyThread&)> then) {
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
  ScriptedJob(CMarovaleFlashDlg* owner, JobScript& script) : CMyThread(owner), script_(script) { ++script_.created; }
  ~ScriptedJob() override { ++script_.destroyed; }

  uint32_t Run() override {
    uint64_t failedAt = 0;
    job::ReadWholeImage(ImagePath(), Image(), failedAt);
    std::function<void(job::CMyThread&)> finish;
    {
      std::unique_lock lock(script_.mutex);
      script_.changed.wait(lock, [this] { return script_.released; });
      finish = script_.finish;
    }
    if (finish) finish(*this);
    return 0;
  }

 private:
  JobScript& script_;
};

}  // namespace app
