// AMD-style command set: unlock cycles, autoselect, program, sector erase, erase
// suspend/resume, reset, and the DQ7/DQ6/DQ5/DQ3/DQ2 status read while busy.
//
// Like the x16 parts it models, the chip decodes the low 11 word-address bits of the
// unlock cycles (0x555, 0x2AA) and the low byte of every command. A sector erase
// command erases one sector; the chip does not wait for further sectors.
#pragma once

#include "flash_chip.h"

namespace sim {

class AmdFlashChip final : public FlashChip {
 public:
  AmdFlashChip(const FlashDescriptor& part, const FlashTiming& timing);

  uint16_t Read(uint32_t word, uint64_t now_ns) override;
  ChipCycle Write(uint32_t word, uint16_t value, uint64_t now_ns) override;
  void Reset() override;
  bool ReadsArray() const override;

  // Status bits.
  static constexpr uint8_t kDq7 = 0x80;  // data polling: complement of the data while programming
  static constexpr uint8_t kDq6 = 0x40;  // toggles on every read while busy
  static constexpr uint8_t kDq5 = 0x20;  // exceeded timing limits
  static constexpr uint8_t kDq3 = 0x08;  // sector erase under way
  static constexpr uint8_t kDq2 = 0x04;  // toggles on reads within the erasing/suspended sector

 private:
  // Progress through a command sequence.
  enum class Cycle { Idle, Unlocked1, Unlocked2, ProgramSetup, EraseSetup, EraseUnlocked1,
                     EraseUnlocked2 };

  void Finish() override;
  uint16_t BusyStatus(uint32_t word);
  uint16_t SuspendedStatus();
  uint16_t Identifier(uint32_t word) const;
  ChipCycle Command(uint32_t word, uint8_t command, uint16_t value, uint64_t now_ns);
  ChipCycle Abort(uint8_t command);
  ChipCycle Expect(bool expected, Cycle next, const char* name, uint8_t command);
  ChipCycle Named(Cycle next, const char* name);
  bool Toggle();

  Cycle cycle_ = Cycle::Idle;
  bool autoselect_ = false;
  bool toggle_ = false;
};

}  // namespace sim
