// The module's construction from its options, its mode and reset count for other threads.
#include "sim/module.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "flash_bank.h"

namespace sim {
namespace {

// Init hands these to the CPU as its register pages. ReadRegister and WriteRegister send the
// kUartBase page to the UART and the others to registers_.
const uint32_t kRegisterPages[] = {0x80010000, 0x80020000, kUartBase, 0x80090000, 0x800A0000, 0x900A0000};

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

// Members are built in declaration order, so trace_ exists before line_, and line_ before uart_,
// which take them. Create's profile is a local and is therefore copied, while adapter_ stays a
// reference: the model must outlive the module.
Module::Module(const ModuleOptions& options, const ChipProfile& profile, const AdapterModel& adapter)
    : options_(options),
      profile_(profile),
      adapter_(adapter),
      line_(trace_),
      uart_(line_, trace_, options.realtime, adapter, options.latency_ms),
      registers_(profile_),
      nmea_(options.access_code),
      boot_loader_(options.ram_size) {}

std::unique_ptr<Module> Module::Create(const ModuleOptions& options, std::string& error) {
  std::optional<ChipProfile> profile = MakeChipProfile(options.chip, error);
  if (!profile) return nullptr;
  // Both tests are needed: "58" fails on length, "58a" on its letter, and "007" passes.
  if (options.access_code.size() != 3 || options.access_code.find_first_not_of("0123456789") != std::string::npos) {
    error = "the access code must be three decimal digits";
    return nullptr;
  }
  if (options.ram_size < 0x10000 || options.ram_size > 0x1000000) {
    error = "RAM size must be 64 KB to 16 MB";
    return nullptr;
  }
  const AdapterModel* adapter = FindAdapterModel(options.adapter);
  if (!adapter) {
    error = "no adapter model \"" + options.adapter + "\"";
    return nullptr;
  }
  // Zero skips this check and leaves the model's own latency; 300 is refused on every adapter, 16
  // only where the timer is fixed.
  if (options.latency_ms && (!adapter->latency_settable || options.latency_ms > 255)) {
    error = adapter->latency_settable
                ? "the latency timer takes 1 to 255 ms"
                : std::string("the ") + adapter->name + " adapter's latency timer is not settable";
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module(options, *profile, *adapter));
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
    // Chip select 0 puts the flash at kFlashWindowBase itself, chip select 2 two strides above it.
    // The flash has to be created first, because its window size goes into the layout.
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
  // The first start passes the present time; Reset passes a time 200 ms later.
  nmea_.Restart(Now());
  return true;
}

Module::~Module() {
  // Stop comes before the close because the module's thread polls wake_fd_ in Wait, and a closed
  // descriptor number could be reused for another file.
  Stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

uint64_t Module::Now() const { return options_.realtime ? clock_.Now() : clock_.WallNs(); }

void Module::Event(const std::string& text) { trace_.Record({TraceKind::Event, Now(), 0, 0, 0, text}); }

void Module::SetMode(ModuleMode mode) {
  {
    // The mode is atomic, yet the lock is needed: without it the store and the notify could fall
    // between a waiter's test and its sleep, and the wake-up would be lost.
    std::lock_guard lock(state_mutex_);
    mode_.store(mode);
  }
  state_changed_.notify_all();
}

bool Module::WaitForMode(ModuleMode mode, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_mutex_);
  // Only the present mode counts, so a mode entered and left before the waiter wakes can be
  // missed.
  return state_changed_.wait_for(lock, timeout, [&] { return mode_.load() == mode; });
}

bool Module::WaitForResets(uint32_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_mutex_);
  // The count is a total, not an increment: after two resets, waiting for 2 returns at once, and
  // waiting for the next one takes Resets() + 1.
  return state_changed_.wait_for(lock, timeout, [&] { return resets_.load() >= count; });
}

}  // namespace sim
