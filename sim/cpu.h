// The module's ARM core (ARMv4T, ARM and Thumb states) on Unicorn, with the module's
// memory map: RAM from 0, the boot ROM page at 0x20000000, the register blocks, the
// flash windows and the CS0 clear block. Every register access and every flash access
// of the emulated program goes through the Devices interface: one choke point each.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct uc_struct;

namespace sim {

class ModuleClock;

class Cpu {
 public:
  class Devices {
   public:
    virtual ~Devices() = default;
    virtual uint32_t ReadRegister(uint32_t address, unsigned size) = 0;
    virtual void WriteRegister(uint32_t address, unsigned size, uint32_t value) = 0;
    virtual uint32_t ReadFlash(uint32_t offset, unsigned size) = 0;
    virtual void WriteFlash(uint32_t offset, unsigned size, uint32_t value) = 0;
  };

  struct Layout {
    uint32_t ram_size = 0x20000;
    uint32_t rom_word = 0;                  // at 0x20000020
    std::vector<uint32_t> register_pages;   // 4 KB MMIO pages
    uint32_t flash_base = 0;                // 0: no flash window
    uint32_t flash_size = 0;
    uint32_t clear_block_address = 0;       // RAM-like page holding the CS0 clear block
  };

  static std::unique_ptr<Cpu> Create(const Layout& layout, Devices& devices, std::string& error);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  bool WriteMemory(uint32_t address, const uint8_t* bytes, size_t length);
  bool ReadMemory(uint32_t address, uint8_t* bytes, size_t length) const;

  // Next Run starts at pc: ARM state, supervisor mode, interrupts masked.
  void StartAt(uint32_t pc, uint32_t stack_pointer);

  enum class Stop { Halted, Interrupted, RomEntry, Crashed };
  // Runs until Halt, Interrupt, an entry into the boot ROM or a fault. After Interrupt
  // the next Run resumes where the program stopped, in its state (ARM or Thumb); after
  // Halt, a crash or a boot ROM entry the program is over until the next StartAt.
  Stop Run();
  // Ends the run for good (reset, quit, a new image). Module thread only, from the device
  // callbacks; the program's remaining accesses before Unicorn leaves are ignored.
  void Halt();
  // Last resort for another thread while the program touches no device for a long
  // time: stops the run so the module thread can serve, then Run resumes it.
  //
  // Unicorn 2.0.1 does not resume exactly after any stop taken while a translated block
  // runs: an exit request is checked after every memory access, and the exit puts pc
  // back at the start of the block, so the instructions before that access run twice
  // (the access too). The module therefore serves its work inside the device callbacks
  // and never stops a program it means to resume; Interrupt is only exact for a program
  // that spins without any memory access (a branch to itself, a delay count).
  void Interrupt();
  // Device accesses so far, and whether the module thread is inside a device callback
  // now; other threads use them to decide whether Interrupt is needed.
  uint64_t DeviceAccesses() const { return device_accesses_.load(std::memory_order_relaxed); }
  bool InDevice() const { return in_device_.load(std::memory_order_relaxed); }

  uint32_t Register(int uc_register) const;
  const std::string& CrashReason() const { return crash_reason_; }

  // Realtime mode: every block of code the program runs and every device access it
  // makes advances the module's clock by the timing model, and the clock paces the
  // program to the wall clock. Without it the core runs unpaced, as fast as the host
  // emulates it. Call before the first Run; flash_bus_width is the flash bank's (16, 32).
  bool KeepTime(ModuleClock& clock, unsigned flash_bus_width);

 private:
  Cpu() = default;
  bool Map(const Layout& layout, std::string& error);

  // Cycles of the block at address (size bytes) by the timing model, decoded once and
  // remembered until the program's code is written anew.
  uint32_t BlockCycles(uint64_t address, uint32_t size);
  void CountCycles(uint32_t cycles);

  uc_struct* uc_ = nullptr;
  Devices* devices_ = nullptr;
  // Realtime mode, module thread only: the module's clock and the cycles of the blocks
  // seen, a direct-mapped table by address (key 0: empty).
  ModuleClock* clock_ = nullptr;
  unsigned flash_bus_width_ = 16;
  struct BlockTime {
    uint64_t key = 0;  // address and size
    uint32_t cycles = 0;
  };
  std::vector<BlockTime> block_times_;
  uint32_t flash_base_ = 0;
  std::atomic<bool> running_{false};
  bool halted_ = false;    // module thread: Halt was called during this run
  bool resumable_ = false; // module thread: a started program that Run may resume
  std::atomic<uint64_t> device_accesses_{0};
  std::atomic<bool> in_device_{false};
  std::string crash_reason_;
  uint32_t fault_address_ = 0;
  int fault_type_ = -1;
  struct PageTag {  // the user pointer of one MMIO page
    Cpu* cpu;
    uint32_t base;
  };
  std::vector<std::unique_ptr<PageTag>> page_tags_;
  friend struct CpuCallbacks;
};

}  // namespace sim
