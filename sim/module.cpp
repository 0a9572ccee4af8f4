#include "sim/module.h"

#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "flash_bank.h"

namespace sim {
namespace {

constexpr uint32_t kBootLoaderRate = 38400;
// A program that reads the UART status this many times in a row without finding a byte
// (and touches nothing else meanwhile) is waiting for the host: the module sleeps in
// poll() inside that status read until a byte arrives.
constexpr unsigned kIdlePolls = 256;
// Between those, the pty is looked at every so many empty status reads.
constexpr unsigned kPumpEvery = 16;
// Longest sleep, so that periodic work (NMEA reports, paced bytes, stop requests)
// is never late by more than this.
constexpr uint64_t kMaxWaitNs = 50'000'000;
// The NMEA firmware's first report after a reset, and after power-on (the start).
constexpr uint64_t kBootReportDelayNs = 200'000'000;
constexpr uint64_t kPowerOnReportDelayNs = 100'000'000;
// A task waits this long for the running program's next device access before the CPU
// is interrupted to serve it (see Cpu::Interrupt for why that is the last resort).
constexpr int kQuietChecksBeforeInterrupt = 5;
constexpr auto kTaskCheck = std::chrono::milliseconds(10);
constexpr uint32_t kPageMask = 0xFFFFF000;

const uint32_t kRegisterPages[] = {0x80010000, 0x80020000, kUartBase, 0x80090000, 0x800A0000, 0x900A0000};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

const char* ModuleModeName(ModuleMode mode) {
  switch (mode) {
    case ModuleMode::Nmea: return "NMEA firmware";
    case ModuleMode::BootLoader: return "boot ROM loader";
    case ModuleMode::Running: return "running";
    case ModuleMode::Crashed: return "crashed";
  }
  return "?";
}

Module::Module(const ModuleOptions& options, const ChipProfile& profile)
    : options_(options),
      profile_(profile),
      line_(trace_),
      uart_(line_, trace_, options.realtime),
      registers_(profile_),
      nmea_(options.access_code),
      boot_loader_(options.ram_size) {}

std::unique_ptr<Module> Module::Create(const ModuleOptions& options, std::string& error) {
  std::optional<ChipProfile> profile = MakeChipProfile(options.chip, error);
  if (!profile) return nullptr;
  if (options.access_code.size() != 3 || options.access_code.find_first_not_of("0123456789") != std::string::npos) {
    error = "the access code must be three decimal digits";
    return nullptr;
  }
  if (options.ram_size < 0x10000 || options.ram_size > 0x1000000) {
    error = "RAM size must be 64 KB to 16 MB";
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module(options, *profile));
  if (!module->Init(error)) return nullptr;
  return module;
}

bool Module::Init(std::string& error) {
  line_.SetTraceBytes(options_.trace_line_bytes);
  if (!options_.flash_part.empty()) {
    FlashTiming timing = options_.realtime ? FlashTiming::Realtime() : FlashTiming::Fast();
    flash_ = FlashBank::Create(options_.flash_part, options_.chip.bus_width, timing, &trace_);
    if (!flash_) {
      error = "flash part \"" + options_.flash_part + "\" is not in the flash part table";
      return false;
    }
  }
  Cpu::Layout layout;
  layout.ram_size = options_.ram_size;
  layout.rom_word = profile_.rom_word;
  layout.register_pages.assign(std::begin(kRegisterPages), std::end(kRegisterPages));
  if (flash_) {
    layout.flash_base = kFlashWindowBase + options_.chip.flash_chip_select * kFlashWindowStride;
    layout.flash_size = flash_->WindowSize();
  }
  layout.clear_block_address = profile_.clear_block_address;
  cpu_ = Cpu::Create(layout, *this, error);
  if (!cpu_) return false;
  if (options_.realtime && !cpu_->KeepTime(clock_, options_.chip.bus_width)) {
    error = "cannot count the emulated core's cycles";
    return false;
  }
  if (!uart_.Open(options_.nmea_speed, error)) return false;
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    error = "cannot create the module's wake-up event";
    return false;
  }
  uart_.SetFirmwareRate(options_.nmea_speed);
  uart_.SetClockLocked(registers_.ClockLocked());
  nmea_.Restart(Now());
  return true;
}

Module::~Module() {
  Stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

uint64_t Module::Now() const { return options_.realtime ? clock_.Now() : clock_.WallNs(); }

void Module::Event(const std::string& text) { trace_.Record({TraceKind::Event, Now(), 0, 0, 0, text}); }

void Module::SetMode(ModuleMode mode) {
  {
    std::lock_guard lock(state_mutex_);
    mode_.store(mode);
  }
  state_changed_.notify_all();
}

bool Module::WaitForMode(ModuleMode mode, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_mutex_);
  return state_changed_.wait_for(lock, timeout, [&] { return mode_.load() == mode; });
}

bool Module::WaitForResets(uint32_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_mutex_);
  return state_changed_.wait_for(lock, timeout, [&] { return resets_.load() >= count; });
}

// --- thread and tasks ---------------------------------------------------------------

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

// --- the module's life ----------------------------------------------------------------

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

// --- API served on the module's thread -------------------------------------------------

std::vector<uint8_t> Module::ReadMemory(uint32_t address, uint32_t length) {
  std::vector<uint8_t> bytes(length);
  Call([&] {
    if (!cpu_->ReadMemory(address, bytes.data(), length)) bytes.clear();
  });
  return bytes;
}

uint32_t Module::ReadChipRegister(uint32_t address, unsigned size) {
  uint32_t value = 0;
  Call([&] { value = registers_.Read(address, size); });
  return value;
}

uint16_t Module::UartDivisor() {
  uint16_t value = 0;
  Call([&] {
    bool empty_poll;
    value = uart_.ReadRegister(regs::kUartDivisor, Now(), empty_poll);
  });
  return value;
}

uint32_t Module::CpuRegister(int uc_register) {
  uint32_t value = 0;
  Call([&] { value = cpu_->Register(uc_register); });
  return value;
}

std::string Module::CrashReason() {
  std::string reason;
  Call([&] { reason = cpu_->CrashReason(); });
  return reason;
}

bool Module::ClockLocked() {
  bool locked = false;
  Call([&] { locked = registers_.ClockLocked(); });
  return locked;
}

std::vector<uint8_t> Module::RfTransfer() {
  std::vector<uint8_t> bytes;
  Call([&] { bytes = registers_.RfTransfer(); });
  return bytes;
}

void Module::SetChipRegister(uint32_t address, uint32_t value) {
  Call([&] { registers_.Poke(address, value); });
}

bool Module::LoadAndStart(const std::vector<uint8_t>& image) {
  if (image.empty() || image.size() > options_.ram_size) return false;
  Call([&] {
    line_.StartFraming();
    if (cpu_running_) {
      pending_image_ = image;  // placed once the running program is halted
    } else {
      StartImage(image);
    }
  });
  return true;
}

void Module::SetAccessCode(const std::string& code) {
  Call([&] {
    nmea_.SetAccessCode(code);
    Event("fault: access code set to \"" + code + "\"");
  });
}

void Module::ResetNow() {
  Call([&] { Reset("requested"); });
}

void Module::ResetAfterHostBytes(uint64_t count) {
  Call([&] { reset_after_host_bytes_ = count; });
}

// --- hardware choke points --------------------------------------------------------------

// Returns true when the module slept: the status must be read again.
bool Module::EmptyPoll(uint64_t now_ns) {
  if (++empty_polls_ % kPumpEvery == 0) {
    uart_.FlushToHost(now_ns);
    uart_.PumpFromHost(now_ns);
  }
  if (empty_polls_ < kIdlePolls) return false;
  empty_polls_ = 0;
  IdleWait(now_ns);
  return true;
}

uint32_t Module::ReadRegister(uint32_t address, unsigned size) {
  uint64_t now = Now();
  uint32_t value;
  if ((address & kPageMask) == kUartBase) {
    bool empty_poll;
    value = uart_.ReadRegister(address, now, empty_poll);
    if (!empty_poll) {
      empty_polls_ = 0;
    } else if (EmptyPoll(now)) {
      now = Now();
      value = uart_.ReadRegister(address, now, empty_poll);
    }
  } else {
    empty_polls_ = 0;
    value = registers_.Read(address, size);
  }
  if (trace_.RegisterReadsEnabled()) trace_.Record({TraceKind::RegisterRead, now, address, value, size, {}});
  ServeWhileRunning();
  return value;
}

// Every register write is traced in order, except UART transmit data, which the trace
// holds as line bytes.
void Module::WriteRegister(uint32_t address, unsigned size, uint32_t value) {
  uint64_t now = Now();
  empty_polls_ = 0;
  if ((address & kPageMask) == kUartBase) {
    if (address != regs::kUartTransmit) trace_.Record({TraceKind::RegisterWrite, now, address, value, size, {}});
    uart_.WriteRegister(address, static_cast<uint16_t>(value), now);
    return ServeWhileRunning();
  }
  std::string note;
  ChipRegisters::Effect effect = registers_.Write(address, size, value, note);
  trace_.Record({TraceKind::RegisterWrite, now, address, value, size, note});
  switch (effect) {
    case ChipRegisters::Effect::None: break;
    case ChipRegisters::Effect::ClockLocked:
    case ChipRegisters::Effect::ClockLockFailed: uart_.SetClockLocked(registers_.ClockLocked()); break;
    case ChipRegisters::Effect::WatchdogReset: pending_reset_ = "watchdog"; break;
  }
  ServeWhileRunning();
}

uint32_t Module::ReadFlash(uint32_t offset, unsigned size) {
  empty_polls_ = 0;
  const uint64_t now = Now();
  // The UART sends and receives on its own while the program polls a busy flash (an
  // erase's seconds, a block's programming): an acknowledgement written just before
  // leaves when it is due, not after the erase, and the host's bytes reach the receiver
  // when they are due, for a program that reads the UART between its flash polls.
  if (++flash_reads_ % kPumpEvery == 0) {
    uart_.FlushToHost(now);
    uart_.PumpFromHost(now);
  }
  uint32_t value = flash_->Read(offset, size, now);
  ServeWhileRunning();
  return value;
}

// The core's status goes with the write into the flash events, so tests can tell
// whether the program wrote with interrupts masked; reading it costs the host, so only
// while the trace records.
void Module::WriteFlash(uint32_t offset, unsigned size, uint32_t value) {
  empty_polls_ = 0;
  flash_->Write(offset, size, value, Now(), trace_.Recording() ? cpu_->Register(UC_ARM_REG_CPSR) : 0);
  ServeWhileRunning();
}

}  // namespace sim
