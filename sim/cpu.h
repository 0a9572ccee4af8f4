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

  enum class Stop { Requested, RomEntry, Crashed };
  // Runs until RequestStop, an entry into the boot ROM or a fault; resumes where the
  // last run stopped, in the state (ARM or Thumb) it stopped in.
  Stop Run();
  // Callable from the device callbacks and from other threads.
  void RequestStop();

  uint32_t Register(int uc_register) const;
  const std::string& CrashReason() const { return crash_reason_; }

 private:
  Cpu() = default;
  bool Map(const Layout& layout, std::string& error);

  uc_struct* uc_ = nullptr;
  Devices* devices_ = nullptr;
  uint32_t flash_base_ = 0;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> running_{false};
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
