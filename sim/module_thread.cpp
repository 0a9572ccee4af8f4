// The module's thread: its start and stop, and the tasks other threads hand it (Call).
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <ctime>

#include "sim/module.h"

namespace sim {
namespace {

// The NMEA firmware's first report after power-on (the start).
constexpr uint64_t kPowerOnReportDelayNs = 100'000'000;
// A task waits this long for the running program's next device access before the CPU
// is interrupted to serve it (see Cpu::Interrupt for why that is the last resort).
constexpr int kQuietChecksBeforeInterrupt = 5;
constexpr auto kTaskCheck = std::chrono::milliseconds(10);

}  // namespace

void Module::Start() {
  if (thread_.joinable()) return;
  // The module stood still until now.
  if (options_.realtime) clock_.WaitedUntilNow();
  if (!powered_on_) {
    // A host that opens the port right after the start hears the first report: what the
    // module says before anyone listens is lost.
    nmea_.Restart(Now() + kPowerOnReportDelayNs);
    powered_on_ = true;
  }
  quit_ = false;
  finished_ = false;
  thread_ = std::thread([this] {
    // Realtime mode: the module's sleeps end on time, not up to the default 50 us late.
    if (options_.realtime) prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    Loop();
    finished_ = true;
  });
}

void Module::Stop() {
  if (!thread_.joinable()) return;
  quit_ = true;
  // A running program is halted in its next device access; one that touches no device
  // is interrupted (it is not resumed after a quit).
  while (!finished_) {
    Wake();
    if (!cpu_->InDevice()) cpu_->Interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  thread_.join();
  uart_.FlushToHost(Now());
}

void Module::Wake() {
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof one);
  (void)ignored;
}

void Module::Call(const std::function<void()>& fn) {
  if (!thread_.joinable() || finished_ || std::this_thread::get_id() == thread_.get_id()) {
    fn();
    return;
  }
  Task task{fn};
  std::unique_lock lock(task_mutex_);
  tasks_.push_back(&task);
  tasks_pending_.store(true);
  uint64_t accesses = cpu_->DeviceAccesses();
  int quiet_checks = 0;
  while (!task.done) {
    lock.unlock();
    Wake();
    lock.lock();
    if (task_done_.wait_for(lock, kTaskCheck, [&] { return task.done; })) break;
    // A program busy without any device access for long: interrupt it.
    uint64_t now_accesses = cpu_->DeviceAccesses();
    if (now_accesses != accesses || cpu_->InDevice()) {
      quiet_checks = 0;
    } else if (++quiet_checks >= kQuietChecksBeforeInterrupt) {
      cpu_->Interrupt();
      quiet_checks = 0;
    }
    accesses = now_accesses;
  }
}

void Module::RunTasks() {
  std::unique_lock lock(task_mutex_);
  tasks_pending_.store(false);
  while (!tasks_.empty()) {
    Task* task = tasks_.front();
    tasks_.pop_front();
    lock.unlock();
    task->fn();
    lock.lock();
    task->done = true;
    task_done_.notify_all();
  }
}

double Module::ThreadCpuSeconds() const {
  if (!thread_.joinable()) return 0;
  clockid_t clock;
  // The handle stays valid until join; the caller does not race with Stop.
  if (pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0) return 0;
  timespec spent{};
  clock_gettime(clock, &spent);
  return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

}  // namespace sim
