// Intel-style command set: read array, read identifier, read/clear status register,
// word program, block erase, program/erase suspend and resume, and block lock bits
// (locked at power-up on parts with the block-lock option).
//
// Programming only clears bits; a 1 over a 0 stays 0 without an error, as on the
// real parts. Errors are sticky in the status register until clear status.
#pragma once

#include <vector>

#include "flash_chip.h"

namespace sim {

class IntelFlashChip final : public FlashChip {
 public:
  IntelFlashChip(const FlashDescriptor& part, const FlashTiming& timing);

  uint16_t Read(uint32_t word, uint64_t now_ns) override;
  ChipCycle Write(uint32_t word, uint16_t value, uint64_t now_ns) override;
  void Reset() override;
  bool ReadsArray() const override;
  uint8_t LockBits(uint32_t offset) const override;
  uint8_t StatusRegister() const override;

  // Status register bits.
  static constexpr uint8_t kReady = 0x80;             // SR.7
  static constexpr uint8_t kEraseSuspended = 0x40;    // SR.6
  static constexpr uint8_t kEraseError = 0x20;        // SR.5
  static constexpr uint8_t kProgramError = 0x10;      // SR.4
  static constexpr uint8_t kVppError = 0x08;          // SR.3
  static constexpr uint8_t kProgramSuspended = 0x04;  // SR.2
  static constexpr uint8_t kLockError = 0x02;         // SR.1

  // Lock bits of a block.
  static constexpr uint8_t kLocked = 0x01;
  static constexpr uint8_t kLockedDown = 0x02;

 private:
  enum class ReadMode { Array, Identifier, Status };
  enum class Pending { None, Program, Erase, Lock };

  void Finish() override;
  uint16_t Identifier(uint32_t word) const;
  ChipCycle WhileBusy(uint8_t command, uint64_t now_ns);
  ChipCycle Second(Pending pending, uint32_t word, uint8_t command, uint16_t value,
                   uint64_t now_ns);
  ChipCycle First(uint8_t command, uint64_t now_ns);
  ChipCycle Refuse(uint8_t errors, const char* name);
  ChipCycle SetLock(uint32_t word, uint8_t command);

  ReadMode mode_ = ReadMode::Array;
  Pending pending_ = Pending::None;
  uint8_t errors_ = 0;
  std::vector<uint8_t> locks_;  // per block
};

}  // namespace sim
