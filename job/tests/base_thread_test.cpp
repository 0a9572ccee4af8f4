// The job's thread: start, the zero-wait test, stop.
#include "base_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace job {
namespace {

using Clock = std::chrono::steady_clock;

// Sleeps for the given time and then sets finished, so a test can tell whether Stop returned
// before Run was done.
class Sleeper : public CBaseThread {
 public:
  explicit Sleeper(int ms) : ms_(ms) {}
  uint32_t Run() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
    finished = true;
    return 42;
  }
  std::atomic<bool> finished{false};

 private:
  int ms_;
};

// The object is not started, so even a repeated Stop has to return at once.
TEST(BaseThread, WithoutAThreadNothingWaits) {
  Sleeper never(0);
  const auto start = Clock::now();
  EXPECT_FALSE(never.IsRunning());
  never.Stop();
  never.Stop();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));
}

TEST(BaseThread, StopWaitsForRunToFinish) {
  // 400 ms leave time for the second Start and IsRunning to meet a thread that is still in Run.
  Sleeper job(400);
  ASSERT_TRUE(job.Start());
  EXPECT_FALSE(job.Start()) << "one thread per object";
  EXPECT_TRUE(job.IsRunning());
  job.Stop();
  EXPECT_TRUE(job.finished);
  EXPECT_EQ(job.StopRequested, 1);
  EXPECT_EQ(job.ExitCode(), 42u);
  EXPECT_FALSE(job.IsRunning());
  job.Stop();  // released: nothing more
}

}  // namespace
}  // namespace job
