// The module's life on its thread: the loop over its modes (NMEA firmware, boot ROM
// loader, running program, crashed), its sleeps, and the moves between the modes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <thread>

#include "flash_bank.h"
#include "sim/module.h"

namespace sim {
namespace {

constexpr uint32_t kBootLoaderRate = 38400;
// Longest sleep, so that periodic work (NMEA reports, paced bytes, stop requests)
// is never late by more than this.
constexpr uint64_t kMaxWaitNs = 50'000'000;
// The NMEA firmware's first report after a reset.
constexpr uint64_t kBootReportDelayNs = 200'000'000;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

void Module::Loop() {
  while (!quit_) {
    RunTasks();
    if (quit_) break;
    switch (mode_.load()) {
      case ModuleMode::Nmea: ServeNmea(); break;
      case ModuleMode::BootLoader: ServeBootLoader(); break;
      case ModuleMode::Running: ServeCpu(); break;
      case ModuleMode::Crashed: ServeCrashed(); break;
    }
  }
}

// The deadline is module time; the sleep ends when the wall clock reaches it. What the
// module waited for came from outside it, so in realtime mode its clock resumes at the
// wall clock's time if that is later, up to the deadline.
void Module::Wait(uint64_t deadline_ns) {
  trace_.FlushLog();
  uint64_t now = clock_.WallNs();
  uint64_t wait_ns = deadline_ns > now ? deadline_ns - now : 0;
  if (wait_ns > kMaxWaitNs) wait_ns = kMaxWaitNs;
  // Without a host the master reports a hang-up at once: the longest sleep then passes
  // before the pty is looked at again.
  int master = uart_.HostPresent() ? uart_.MasterFd() : -1;
  pollfd fds[2] = {{master, static_cast<short>(POLLIN | (uart_.WireBacklog() ? POLLOUT : 0)), 0},
                   {wake_fd_, POLLIN, 0}};
  // Realtime mode sleeps to the nanosecond (a byte time at the line rate is well under a
  // millisecond); fast mode in whole milliseconds.
  if (!options_.realtime) wait_ns = (wait_ns + 999'999) / 1'000'000 * 1'000'000;
  const timespec timeout{static_cast<time_t>(wait_ns / 1'000'000'000), static_cast<long>(wait_ns % 1'000'000'000)};
  if (ppoll(fds, 2, &timeout, nullptr) > 0 && (fds[1].revents & POLLIN)) {
    uint64_t count;
    ssize_t ignored = read(wake_fd_, &count, sizeof count);
    (void)ignored;
  }
  if (options_.late_wake_ns) std::this_thread::sleep_for(std::chrono::nanoseconds(options_.late_wake_ns));
  if (options_.realtime) clock_.WaitedUntilNow(deadline_ns);
}

bool Module::ResetDue() {
  if (reset_after_host_bytes_ && line_.Count(Direction::FromHost) >= *reset_after_host_bytes_) {
    pending_reset_ = "after " + std::to_string(*reset_after_host_bytes_) + " host bytes";
    reset_after_host_bytes_.reset();
  }
  return pending_reset_.has_value();
}

void Module::ServeNmea() {
  uint64_t now = Now();
  uart_.PumpFromHost(now);
  uint8_t byte;
  while (uart_.Receive(byte, now)) {
    std::string note;
    bool switched = nmea_.Feed(byte, note);
    if (!note.empty()) Event(note);
    if (switched) {
      EnterBootLoader();
      return;
    }
  }
  if (now >= nmea_.NextReportNs()) {
    for (char c : nmea_.TakeReport()) uart_.Send(static_cast<uint8_t>(c), now);
  }
  EndStep(now, nmea_.NextReportNs());
}

// The end of one step of the firmware behaviours: output to the host, a reset that
// came due, or sleep until the next thing to do.
void Module::EndStep(uint64_t now_ns, uint64_t deadline_ns) {
  uart_.FlushToHost(now_ns);
  if (ResetDue()) return Reset(*pending_reset_);
  uint64_t next = uart_.NextDueNs(now_ns);
  Wait(next < deadline_ns ? next : deadline_ns);
}

void Module::ServeBootLoader() {
  uint64_t now = Now();
  uart_.PumpFromHost(now);
  uint8_t byte;
  while (uart_.Receive(byte, now)) {
    std::string reason;
    switch (boot_loader_.Feed(byte, now, reason)) {
      case BootRomLoader::Outcome::Pending: break;
      case BootRomLoader::Outcome::Rejected: Event(reason); break;
      case BootRomLoader::Outcome::Loaded: return StartImage(boot_loader_.Image());
    }
  }
  EndStep(now, UINT64_MAX);
}

void Module::ServeCrashed() {
  uint64_t now = Now();
  uart_.PumpFromHost(now);
  uint8_t byte;
  while (uart_.Receive(byte, now)) {
  }
  EndStep(now, UINT64_MAX);
}

// The program runs until it is over (reset, crash, quit, a new image) or, rarely, until
// another thread interrupts it; waiting for the host and serving tasks happen inside its
// device accesses (ServeWhileRunning, IdleWait), so it is never stopped to be resumed.
void Module::ServeCpu() {
  empty_polls_ = 0;
  cpu_running_ = true;
  Cpu::Stop stop = cpu_->Run();
  cpu_running_ = false;
  uart_.FlushToHost(Now());
  if (pending_image_) {
    std::vector<uint8_t> image = std::move(*pending_image_);
    pending_image_.reset();
    return StartImage(image);
  }
  if (stop == Cpu::Stop::RomEntry) return Reset("boot ROM entered at " + Hex(kBootRomBase));
  if (stop == Cpu::Stop::Crashed) {
    Event(cpu_->CrashReason());
    SetMode(ModuleMode::Crashed);
    return;
  }
  if (ResetDue()) return Reset(*pending_reset_);
  // Halted for a quit or by a task that reset the module, or interrupted: the loop
  // serves what is pending and comes back.
}

// After every device access of the running program: serve tasks, and end the run when
// the program is over.
void Module::ServeWhileRunning() {
  if (tasks_pending_.load(std::memory_order_relaxed)) RunTasks();
  if (quit_ || mode_.load() != ModuleMode::Running || pending_image_ || ResetDue()) cpu_->Halt();
}

// The program waits for the host: sleep until a byte arrives, output or input becomes
// due, a task comes, or the longest sleep has passed.
void Module::IdleWait(uint64_t now_ns) {
  uart_.FlushToHost(now_ns);
  uart_.PumpFromHost(now_ns);
  if (uart_.RxWaiting(now_ns) || tasks_pending_ || quit_ || ResetDue()) return;
  Wait(uart_.NextDueNs(now_ns));
  const uint64_t now = Now();
  uart_.FlushToHost(now);
  uart_.PumpFromHost(now);
}

void Module::EnterBootLoader() {
  Event("switch sentence accepted: boot ROM loader at 38400 bit/s");
  uart_.SetFirmwareRate(kBootLoaderRate);
  boot_loader_.Restart();
  line_.StartFraming();
  SetMode(ModuleMode::BootLoader);
}

void Module::StartImage(const std::vector<uint8_t>& image) {
  cpu_->WriteMemory(0, image.data(), image.size());
  uart_.ResetRegisters();
  uart_.SetFirmwareRate(std::nullopt);
  uart_.SetClockLocked(registers_.ClockLocked());
  cpu_->StartAt(0, options_.ram_size);
  Event("boot ROM loader: " + std::to_string(image.size()) + " bytes placed at 0, started in ARM state");
  SetMode(ModuleMode::Running);
}

void Module::Reset(std::string reason) {
  pending_reset_.reset();
  registers_.Reset();
  uart_.ResetRegisters();
  uart_.SetFirmwareRate(options_.nmea_speed);
  uart_.SetClockLocked(registers_.ClockLocked());
  line_.StopFraming();
  boot_loader_.Restart();
  if (flash_) flash_->Reset();
  nmea_.Restart(Now() + kBootReportDelayNs);
  Event("reset (" + reason + "): NMEA firmware at " + std::to_string(options_.nmea_speed) +
        " bit/s, RAM and flash kept");
  {
    std::lock_guard lock(state_mutex_);
    resets_.fetch_add(1);
    mode_.store(ModuleMode::Nmea);
  }
  state_changed_.notify_all();
}

}  // namespace sim
