// The module's ARM core (ARMv4T, ARM and Thumb states) on Unicorn, with the module's
// memory map: RAM from 0, the boot ROM page at 0x20000000, the register blocks, the
// flash windows and the CS0 clear block. Every register access and every flash access
// of the emulated program goes through the Devices interface: one choke point each.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct uc_struct;

namespace sim {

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

  // Keeps the program from running faster than a core clocked at cycles_per_second,
  // counted as a cycle per two bytes of code run (one per Thumb instruction, two per ARM
  // instruction). Without it the emulated core runs many times faster than the module's,
  // and delay loops counted in cycles end long before the time they stand for, while
  // the flash takes its datasheet times. Unpaced unless called; call before the first Run.
  bool PaceAt(uint64_t cycles_per_second);

  // Counts the instructions run from now on and the cycles an ARM7TDMI takes for them
  // from memory without wait states: one per instruction, plus the data accesses of
  // loads (two), stores (one), multiple transfers (one a register) and multiplies
  // (three, their longest), plus two for every change of the program's flow (the
  // pipeline refills). A measuring tool for tests: it slows the emulation down a lot.
  struct Counts {
    uint64_t instructions = 0;
    uint64_t cycles = 0;
  };
  bool CountCycles();
  const Counts& Counted() const { return counts_; }

 private:
  Cpu() = default;
  bool Map(const Layout& layout, std::string& error);

  void CatchUpWithPace();

  uc_struct* uc_ = nullptr;
  Devices* devices_ = nullptr;
  // Pacing, module thread only: cycles run in the current slice (kPaceSlice).
  uint64_t pace_slice_cycles_ = 0;  // 0: unpaced
  uint64_t paced_cycles_ = 0;
  std::chrono::steady_clock::time_point pace_slice_start_;
  uint32_t flash_base_ = 0;
  Counts counts_;
  uint32_t next_pc_ = 0;  // where the last counted instruction's successor lies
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
