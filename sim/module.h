// The simulated GPS module: an ARMv4T core with its RAM and chip registers, a UART on a
// pseudo-terminal, NOR flash on one chip select, and the module's own firmware modeled
// in C++ (NMEA firmware, boot ROM loader). It runs on its own thread.
//
// Use from a test:
//
//   sim::ModuleOptions options;            // chip 0x22, 26 MHz RF clock, NMEA at 57600
//   options.flash_part = "AM29LV800BB";    // optional
//   std::string error;
//   auto module = sim::Module::Create(options, error);   // nullptr: error says why
//   module->Start();
//   int fd = open(module->PortPath().c_str(), O_RDWR | O_NOCTTY);  // the host's side
//   // set the host's speed with termios (the module compares it with its own), send
//   // "$PSRF105,583*hh\r\n", then at 38400 the initial-load frame with an ARM image:
//   module->WaitForMode(sim::ModuleMode::Running, std::chrono::seconds(2));
//   module->ReadMemory(0, 16);  module->trace().Snapshot();  ...
//   module->Stop();                        // also done by the destructor
//
// What the module sends while no host has the port open is lost, as on a real line; the
// NMEA firmware's first report comes 100 ms after the start.
//
// Or skip the NMEA switch and the initial load: module->LoadAndStart(image) places an
// image at 0 and starts it in ARM state, as the boot ROM loader would.
//
// Modes: fast (default) runs the line unpaced and the flash with short busy times;
// realtime keeps the module's own time (sim/module_clock.h): the program's cycles by the
// timing model, bytes at the line rate and datasheet flash times, all on one clock held
// within a few milliseconds of the wall clock.
//
// Resets: the CPU entering the boot ROM at 0x20000000, the watchdog-style write pair
// 0x0CCC -> 0x80010070, 0x0001 -> 0x80010074, ResetNow() or ResetAfterHostBytes(). The
// module comes back in its NMEA firmware at the configured speed; RAM and flash keep
// their contents (a warm reset), registers take their power-on values and the RF clock
// must be programmed again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/boot_rom_loader.h"
#include "sim/chip_profile.h"
#include "sim/chip_registers.h"
#include "sim/cpu.h"
#include "sim/line.h"
#include "sim/module_clock.h"
#include "sim/nmea_firmware.h"
#include "sim/trace.h"
#include "sim/uart.h"

namespace sim {

class FlashBank;

enum class ModuleMode { Nmea, BootLoader, Running, Crashed };
const char* ModuleModeName(ModuleMode mode);

struct ModuleOptions {
  ChipOptions chip;
  std::string flash_part;  // a part of the flash part table; empty: no flash
  bool realtime = false;
  uint32_t nmea_speed = 57600;
  std::string access_code = "583";
  uint32_t ram_size = 0x20000;
  bool trace_line_bytes = true;  // one trace event per line byte
  // The USB-serial adapter between the pty and the UART (sim/adapter.h), and its latency
  // timer in ms (0: the model's own; only where the model lets the host set it, 1..255).
  std::string adapter = "pty";
  uint32_t latency_ms = 0;
  // Every sleep of the module's thread ends this much later than it should, as on a
  // loaded host (for tests: a late wake-up on demand).
  uint64_t late_wake_ns = 0;
};

class Module final : private Cpu::Devices {
 public:
  static std::unique_ptr<Module> Create(const ModuleOptions& options, std::string& error);
  ~Module() override;

  void Start();
  void Stop();

  const std::string& PortPath() const { return uart_.SlavePath(); }
  Trace& trace() { return trace_; }
  const ChipProfile& profile() const { return profile_; }
  const AdapterModel& adapter() const { return adapter_; }

  ModuleMode Mode() const { return mode_.load(); }
  bool WaitForMode(ModuleMode mode, std::chrono::milliseconds timeout);
  uint32_t Resets() const { return resets_.load(); }
  bool WaitForResets(uint32_t count, std::chrono::milliseconds timeout);

  // Inspection; safe while the module runs. Served on the module's thread while the
  // program stands still in one of its device accesses (registers r0-r14 are exact
  // there; pc tells the start of the translated block that makes the access).
  std::vector<uint8_t> ReadMemory(uint32_t address, uint32_t length);
  uint32_t ReadChipRegister(uint32_t address, unsigned size);
  uint16_t UartDivisor();
  uint32_t CpuRegister(int uc_register);
  std::string CrashReason();
  bool ClockLocked();
  std::vector<uint8_t> RfTransfer();
  uint64_t LineBytes(Direction direction) const { return line_.Count(direction); }
  // Realtime mode: host bytes the running program lost because its receive register
  // still held an unread byte when they arrived (sim/uart.h).
  uint64_t ReceiveOverruns() const { return uart_.ReceiveOverruns(); }
  // Processor time the module's thread has used so far.
  double ThreadCpuSeconds() const;
  // Realtime mode: the module's clock beside the wall clock, as of its last look at it.
  ModuleClock::Sample ClockSample() const { return clock_.Sampled(); }

  // Sets a register as the hardware would, e.g. an interrupt status register.
  void SetChipRegister(uint32_t address, uint32_t value);
  // Places an image at 0 and starts it in ARM state, as the boot ROM loader does.
  bool LoadAndStart(const std::vector<uint8_t>& image);
  // Runs fn on the module's thread while the CPU stands still, e.g. to use the flash:
  // between runs of the CPU or inside the program's next device access.
  void Call(const std::function<void()>& fn);
  FlashBank* flash() { return flash_.get(); }

  // Faults.
  void AddLineFault(const LineFault& fault) { line_.AddFault(fault); }
  void CorruptFrame(Direction direction, uint32_t number) { line_.CorruptFrame(direction, number); }
  void SetRandomLineFaults(const RandomLineFaults& faults) { line_.SetRandomFaults(faults); }
  void SetAccessCode(const std::string& code);
  void ResetNow();
  // Resets the module once the host has sent that many line bytes in all.
  void ResetAfterHostBytes(uint64_t count);

 private:
  Module(const ModuleOptions& options, const ChipProfile& profile, const AdapterModel& adapter);
  bool Init(std::string& error);

  uint64_t Now() const;
  void SetMode(ModuleMode mode);
  void Loop();
  void ServeNmea();
  void ServeBootLoader();
  void ServeCpu();
  void ServeCrashed();
  void EndStep(uint64_t now_ns, uint64_t deadline_ns);
  void Wait(uint64_t deadline_ns);
  void Wake();
  void RunTasks();
  void ServeWhileRunning();
  void IdleWait(uint64_t now_ns);
  void Event(const std::string& text);

  void EnterBootLoader();
  void StartImage(const std::vector<uint8_t>& image);
  void Reset(std::string reason);
  bool ResetDue();

  // Cpu::Devices: the choke points of the emulated program's hardware accesses.
  uint32_t ReadRegister(uint32_t address, unsigned size) override;
  void WriteRegister(uint32_t address, unsigned size, uint32_t value) override;
  uint32_t ReadFlash(uint32_t offset, unsigned size) override;
  void WriteFlash(uint32_t offset, unsigned size, uint32_t value) override;
  bool EmptyPoll(uint64_t now_ns);

  ModuleOptions options_;
  ChipProfile profile_;
  const AdapterModel& adapter_;
  Trace trace_;
  Line line_;
  Uart uart_;
  ChipRegisters registers_;
  NmeaFirmware nmea_;
  BootRomLoader boot_loader_;
  std::unique_ptr<FlashBank> flash_;
  std::unique_ptr<Cpu> cpu_;
  // The module's time: the wall clock in fast mode, the modelled clock in realtime mode.
  ModuleClock clock_;

  std::atomic<ModuleMode> mode_{ModuleMode::Nmea};
  std::atomic<uint32_t> resets_{0};
  std::mutex state_mutex_;
  std::condition_variable state_changed_;

  std::thread thread_;
  bool powered_on_ = false;  // started once
  std::atomic<bool> quit_{false};
  std::atomic<bool> finished_{false};
  int wake_fd_ = -1;
  struct Task {
    std::function<void()> fn;
    bool done = false;
  };
  std::deque<Task*> tasks_;
  std::atomic<bool> tasks_pending_{false};
  std::mutex task_mutex_;
  std::condition_variable task_done_;

  // Module-thread state.
  unsigned empty_polls_ = 0;
  unsigned flash_reads_ = 0;  // the UART is flushed every kPumpEvery of them
  bool cpu_running_ = false;  // inside Cpu::Run: device callbacks may serve tasks
  std::optional<std::vector<uint8_t>> pending_image_;  // LoadAndStart while the CPU runs
  std::optional<std::string> pending_reset_;
  std::optional<uint64_t> reset_after_host_bytes_;
};

}  // namespace sim
