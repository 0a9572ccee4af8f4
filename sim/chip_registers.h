// The baseband chip's register blocks other than the UART: identification, clock and RF
// control (0x80010000), the RF serial interface (0x80020000), chip-select configuration
// (0x80090000) and the interrupt status blocks (0x800A0000, 0x900A0000). Registers are
// plain storage with their power-on values from the chip profile, plus the few
// behaviours the system relies on: RF clock programming and the watchdog-style reset.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/chip_profile.h"

namespace sim {

class ChipRegisters {
 public:
  explicit ChipRegisters(const ChipProfile& profile);

  // Power-on values; the RF clock is locked from the start only on chips that have none
  // to program.
  void Reset();

  uint32_t Read(uint32_t address, unsigned size) const;

  enum class Effect { None, WatchdogReset, ClockLocked, ClockLockFailed };
  // `note` tells what a write did when it did something (for the trace).
  Effect Write(uint32_t address, unsigned size, uint32_t value, std::string& note);

  // Sets a register's value as the hardware would (interrupt status, tests); no trace.
  void Poke(uint32_t address, uint32_t value) { values_[address] = value; }

  // True once the RF clock runs at its programmed frequency (49.107 MHz processor clock).
  bool ClockLocked() const { return clock_locked_; }
  // The bytes of the last complete RF serial transfer (0x80020000 ... 0x80020004).
  const std::vector<uint8_t>& RfTransfer() const { return rf_transfer_; }

  static bool InBlocks(uint32_t address);

 private:
  uint32_t Value(uint32_t address) const;
  bool ReadOnly(uint32_t address) const;
  Effect CheckClockProgramming(std::string& note);

  const ChipProfile& profile_;
  std::map<uint32_t, uint32_t> values_;
  std::vector<uint8_t> rf_bytes_;
  std::vector<uint8_t> rf_transfer_;
  bool watchdog_armed_ = false;
  bool clock_locked_ = false;
};

}  // namespace sim
