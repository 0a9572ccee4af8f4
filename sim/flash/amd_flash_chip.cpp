/*
 * Turns bus writes into command sequences and bus reads into array data, identifier codes or
 * status for one simulated chip. Read and Write first call Advance with the current time, so an
 * operation ends or a suspend takes effect at the next access, not by a timer. Writes step cycle_
 * through the unlock cycles until a program or erase starts in op_; a suspended erase waits in
 * parked_ while programs run in op_. Reads pick their answer from op_, parked_ and autoselect_, in
 * that order.
 */
#include "amd_flash_chip.h"

namespace sim {

namespace {

// Higher address bits are ignored, so a write to word 0x8555 still counts as 0x555 (0x8555 &
// 0x7FF).
constexpr uint32_t kUnlockDecode = 0x7FF;  // word-address bits the unlock cycles decode
constexpr uint32_t kUnlock1 = 0x555;
constexpr uint32_t kUnlock2 = 0x2AA;

constexpr uint8_t kUnlockData1 = 0xAA;
constexpr uint8_t kUnlockData2 = 0x55;
constexpr uint8_t kAutoselect = 0x90;
constexpr uint8_t kProgram = 0xA0;
constexpr uint8_t kEraseSetup = 0x80;
constexpr uint8_t kSectorErase = 0x30;
constexpr uint8_t kEraseSuspend = 0xB0;
// Same code as kSectorErase; Command tells them apart by cycle_, taking a resume only in Idle and
// a sector erase only after the second pair of unlock cycles.
constexpr uint8_t kEraseResume = 0x30;
constexpr uint8_t kReset = 0xF0;

constexpr const char* kIgnored = "ignored";

}  // namespace

AmdFlashChip::AmdFlashChip(const FlashDescriptor& part, const FlashTiming& timing)
    : FlashChip(part, timing.amd_program_ns, timing.amd_erase_ns, timing.suspend_latency_ns) {}

void AmdFlashChip::Reset() {
  FlashChip::Reset();
  cycle_ = Cycle::Idle;
  autoselect_ = false;
}

bool AmdFlashChip::ReadsArray() const {
  return op_.kind == OpKind::None && !autoselect_;
}

// A failed operation leaves DQ5 up until a reset, on parts that have DQ5; the others
// just stop, with the array as far as it got.
void AmdFlashChip::Finish() {
  if (op_.fails && !HasOption(kOptionNoDq5)) {
    // With op_ still set, Read goes on returning status and Write lets only a reset through.
    op_.timed_out = true;
    return;
  }
  FlashChip::Finish();
}

bool AmdFlashChip::Toggle() {
  toggle_ = !toggle_;
  return toggle_;
}

uint16_t AmdFlashChip::Read(uint32_t word, uint64_t now_ns) {
  Advance(now_ns);
  if (op_.kind != OpKind::None) {
    return BusyStatus(word);
  }
  if (parked_.kind == OpKind::Erase && SectorOfWord(word).offset == parked_.sector.offset) {
    return SuspendedStatus();
  }
  if (autoselect_) {
    return Identifier(word);
  }
  return ArrayWord(word);
}

uint16_t AmdFlashChip::BusyStatus(uint32_t word) {
  // One flip per status read, shared by DQ6 and DQ2. Pollers look for a difference between
  // successive reads, so a second flip here would make both bits stand still.
  const bool toggled = Toggle();
  uint8_t status = toggled ? kDq6 : 0;
  if (op_.kind == OpKind::Program) {
    // Data with bit 7 set, such as 0x00F0, reads DQ7 as 0 until the program ends; the erase branch
    // leaves DQ7 at 0.
    status |= ~op_.data & kDq7;
  } else {
    status |= kDq3;
    if (toggled && SectorOfWord(word).offset == op_.sector.offset) {
      status |= kDq2;
    }
  }
  if (op_.timed_out || spurious_dq5_) {
    status |= kDq5;
  }
  return status;
}

// Within the suspended sector: DQ7 reads 1, DQ6 stands still, DQ2 toggles.
uint16_t AmdFlashChip::SuspendedStatus() {
  return kDq7 | (Toggle() ? kDq2 : 0);
}

uint16_t AmdFlashChip::Identifier(uint32_t word) const {
  switch (word & 0xFF) {
    case 0: return MakerId();
    case 1: return DeviceId();
    default: return 0;  // sector protection: no sector is protected
  }
}

ChipCycle AmdFlashChip::Write(uint32_t word, uint16_t value, uint64_t now_ns) {
  Advance(now_ns);
  const uint8_t command = static_cast<uint8_t>(value);
  if (op_.kind != OpKind::None && !op_.timed_out) {
    if (op_.kind == OpKind::Erase && command == kEraseSuspend && HasOption(kOptionEraseSuspend)) {
      RequestSuspend(now_ns);
      return {"erase suspend"};
    }
    return {"ignored (busy)"};
  }
  if (op_.timed_out) {
    // Only a reset leaves the failed state; unlock cycles before it are harmless.
    if (command == kReset) {
      // Only op_ is cleared, so an erase parked behind a failed program can still be resumed.
      op_ = {};
      return Named(Cycle::Idle, "reset");
    }
    return {kIgnored};
  }
  return Command(word, command, value, now_ns);
}

ChipCycle AmdFlashChip::Named(Cycle next, const char* name) {
  cycle_ = next;
  return {name};
}

ChipCycle AmdFlashChip::Expect(bool expected, Cycle next, const char* name, uint8_t command) {
  return expected ? Named(next, name) : Abort(command);
}

// A cycle that does not fit drops the whole sequence, and the unlock cycles must start again: a
// second 0xAA at 0x555 in Unlocked1 is not taken as a new first one.
ChipCycle AmdFlashChip::Abort(uint8_t command) {
  cycle_ = Cycle::Idle;
  if (command == kReset) {
    autoselect_ = false;
    return {"reset"};
  }
  return {kIgnored};
}

ChipCycle AmdFlashChip::Command(uint32_t word, uint8_t command, uint16_t value, uint64_t now_ns) {
  const uint32_t unlock = word & kUnlockDecode;
  const bool unlock1 = command == kUnlockData1 && unlock == kUnlock1;
  const bool unlock2 = command == kUnlockData2 && unlock == kUnlock2;
  switch (cycle_) {
    case Cycle::Idle:
      if (unlock1) {
        return Named(Cycle::Unlocked1, "unlock 1");
      }
      if (command == kEraseResume && parked_.kind == OpKind::Erase) {
        ResumeParked(now_ns);
        return {"erase resume"};
      }
      return Abort(command);
    case Cycle::Unlocked1:
      return Expect(unlock2, Cycle::Unlocked2, "unlock 2", command);
    case Cycle::Unlocked2:
      if (unlock == kUnlock1) {
        if (command == kAutoselect && parked_.kind == OpKind::None) {
          autoselect_ = true;
          return Named(Cycle::Idle, "autoselect");
        }
        if (command == kProgram) {
          return Named(Cycle::ProgramSetup, "program setup");
        }
        // parked_ holds a single operation, so no second erase may start while one is suspended;
        // programs may.
        if (command == kEraseSetup && parked_.kind == OpKind::None) {
          return Named(Cycle::EraseSetup, "erase setup");
        }
      }
      return Abort(command);
    case Cycle::ProgramSetup:
      // The data cycle ends the sequence whether or not the program is accepted.
      cycle_ = Cycle::Idle;
      if (parked_.kind == OpKind::Erase && SectorOfWord(word).offset == parked_.sector.offset) {
        return {"ignored (sector erase-suspended)"};
      }
      return StartProgram(word, value, true, now_ns);
    case Cycle::EraseSetup:
      return Expect(unlock1, Cycle::EraseUnlocked1, "unlock 1", command);
    case Cycle::EraseUnlocked1:
      return Expect(unlock2, Cycle::EraseUnlocked2, "unlock 2", command);
    case Cycle::EraseUnlocked2:
      if (command == kSectorErase) {
        cycle_ = Cycle::Idle;
        ChipCycle cycle = StartErase(SectorOfWord(word), now_ns);
        cycle.command = "sector erase";
        return cycle;
      }
      return Abort(command);
  }
  return Abort(command);
}

}  // namespace sim
