/*
 * Turns bus cycles into the two-cycle command protocol of an Intel-style flash chip. Read and
 * Write first call Advance, so an operation whose time is up ends before the cycle is judged. A
 * write then goes to WhileBusy, First or Second, depending on op_ and pending_; First arms
 * pending_ and Second consumes it. Errors gather in errors_ from refused commands and from Finish,
 * and stay until clear status or Reset, while locks_ decides whether a program or erase may start.
 */
#include "intel_flash_chip.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint8_t kReadArray = 0xFF;
constexpr uint8_t kReadIdentifier = 0x90;
constexpr uint8_t kReadStatus = 0x70;
constexpr uint8_t kClearStatus = 0x50;
constexpr uint8_t kProgramSetup = 0x40;
constexpr uint8_t kProgramSetupAlt = 0x10;
constexpr uint8_t kEraseSetup = 0x20;
constexpr uint8_t kConfirm = 0xD0;  // erase confirm, resume, unlock
constexpr uint8_t kSuspend = 0xB0;
constexpr uint8_t kLockSetup = 0x60;
constexpr uint8_t kLock = 0x01;
constexpr uint8_t kLockDown = 0x2F;

constexpr uint8_t kErrorBits = IntelFlashChip::kEraseError | IntelFlashChip::kProgramError |
                               IntelFlashChip::kVppError | IntelFlashChip::kLockError;
constexpr uint8_t kSequenceError = IntelFlashChip::kEraseError | IntelFlashChip::kProgramError;

constexpr const char* kIgnored = "ignored";

}  // namespace

IntelFlashChip::IntelFlashChip(const FlashDescriptor& part, const FlashTiming& timing)
    : FlashChip(part, timing.intel_program_ns, timing.intel_erase_ns, timing.suspend_latency_ns),
      locks_(FlashRegionSectorCount(part.regions, part.region_count)) {
  // Must follow the sizing of locks_, since Reset fills the existing entries with the power-up
  // lock state.
  Reset();
}

void IntelFlashChip::Reset() {
  FlashChip::Reset();
  mode_ = ReadMode::Array;
  pending_ = Pending::None;
  errors_ = 0;
  std::fill(locks_.begin(), locks_.end(), HasOption(kOptionBlockLock) ? kLocked : 0);
}

bool IntelFlashChip::ReadsArray() const {
  return op_.kind == OpKind::None && mode_ == ReadMode::Array;
}

uint8_t IntelFlashChip::LockBits(uint32_t offset) const { return locks_[SectorAt(offset).index]; }

uint8_t IntelFlashChip::StatusRegister() const {
  uint8_t status = errors_;
  // Ready reports on op_ alone: a parked erase with nothing running reads 0x80 | 0x40 = 0xC0, and
  // with a program running on top of it 0x40.
  if (op_.kind == OpKind::None) {
    status |= kReady;
  }
  if (parked_.kind == OpKind::Erase) {
    status |= kEraseSuspended;
  } else if (parked_.kind == OpKind::Program) {
    status |= kProgramSuspended;
  }
  return status;
}

void IntelFlashChip::Finish() {
  // Errors are taken from op_ before the base class ends the operation. An erase that failed for
  // lack of voltage adds 0x20 | 0x08, so the status then reads 0xA8.
  if (op_.fails) {
    errors_ |= op_.kind == OpKind::Erase ? kEraseError : kProgramError;
    if (op_.low_vpp) {
      errors_ |= kVppError;
    }
  }
  FlashChip::Finish();
}

uint16_t IntelFlashChip::Read(uint32_t word, uint64_t now_ns) {
  Advance(now_ns);
  if (op_.kind != OpKind::None) {
    return StatusRegister();
  }
  switch (mode_) {
    case ReadMode::Array: return ArrayWord(word);
    case ReadMode::Identifier: return Identifier(word);
    case ReadMode::Status: return StatusRegister();
  }
  return 0;
}

// Maker at word 0, device at word 1, the block's lock configuration at word 2 of each block.
uint16_t IntelFlashChip::Identifier(uint32_t word) const {
  const Sector block = SectorOfWord(word);
  // Block offsets are bytes and `word` counts 16-bit words, hence the halving: for a block at byte
  // 0x10000, word 0x8002 gives case 2, its lock bits.
  switch (word - block.offset / 2) {
    case 0: return MakerId();
    case 1: return DeviceId();
    case 2: return locks_[block.index];
    default: return 0;
  }
}

ChipCycle IntelFlashChip::Write(uint32_t word, uint16_t value, uint64_t now_ns) {
  Advance(now_ns);
  // Commands are decoded from the low byte only; the full value is kept because a program's second
  // cycle carries 16 data bits.
  const uint8_t command = static_cast<uint8_t>(value);
  if (op_.kind != OpKind::None) {
    return WhileBusy(command, now_ns);
  }
  if (pending_ != Pending::None) {
    const Pending pending = pending_;
    // Cleared before Second runs, so the second cycle uses up the setup whether it is accepted or
    // refused.
    pending_ = Pending::None;
    mode_ = ReadMode::Status;
    return Second(pending, word, command, value, now_ns);
  }
  return First(command, now_ns);
}

// While the chip works it takes only read status and suspend.
ChipCycle IntelFlashChip::WhileBusy(uint8_t command, uint64_t now_ns) {
  if (command == kReadStatus) {
    mode_ = ReadMode::Status;
    return {"read status"};
  }
  // There is one parked slot: a program started during an erase suspend cannot be suspended in
  // turn.
  if (command == kSuspend && parked_.kind == OpKind::None) {
    RequestSuspend(now_ns);
    mode_ = ReadMode::Status;
    return {"suspend"};
  }
  return {"ignored (busy)"};
}

ChipCycle IntelFlashChip::First(uint8_t command, uint64_t now_ns) {
  switch (command) {
    case kReadArray:
      mode_ = ReadMode::Array;
      return {"read array"};
    case kReadIdentifier:
      mode_ = ReadMode::Identifier;
      return {"read identifier"};
    case kReadStatus:
      mode_ = ReadMode::Status;
      return {"read status"};
    case kClearStatus:
      errors_ = 0;
      return {"clear status"};
    case kProgramSetup:
    case kProgramSetupAlt:
      // Setup leaves mode_ alone, so a read between the two cycles still returns what it did
      // before.
      pending_ = Pending::Program;
      return {"program setup"};
    case kEraseSetup:
      pending_ = Pending::Erase;
      return {"erase setup"};
    case kLockSetup:
      pending_ = Pending::Lock;
      return {"lock setup"};
    case kConfirm:
      if (parked_.kind != OpKind::None) {
        ResumeParked(now_ns);
        mode_ = ReadMode::Status;
        return {"resume"};
      }
      return {kIgnored};
    default:
      return {kIgnored};
  }
}

ChipCycle IntelFlashChip::Refuse(uint8_t errors, const char* name) {
  errors_ |= errors;
  return {name};
}

ChipCycle IntelFlashChip::Second(Pending pending, uint32_t word, uint8_t command, uint16_t value,
                                 uint64_t now_ns) {
  const Sector block = SectorOfWord(word);
  switch (pending) {
    case Pending::Program:
      // Locks are tested first, so a locked block reports 0x12 even when a suspended operation
      // would refuse the program too.
      if (locks_[block.index] != 0) {
        return Refuse(kProgramError | kLockError, "program refused (block locked)");
      }
      if (parked_.kind == OpKind::Program ||
          (parked_.kind == OpKind::Erase && parked_.sector.offset == block.offset)) {
        return Refuse(kProgramError, "program refused (suspended)");
      }
      return StartProgram(word, value, false, now_ns);
    case Pending::Erase:
      // A wrong second byte and an erase attempted during a suspend both set 0x30, program and
      // erase error together.
      if (command != kConfirm || parked_.kind != OpKind::None) {
        return Refuse(kSequenceError, "command sequence error");
      }
      if (locks_[block.index] != 0) {
        return Refuse(kEraseError | kLockError, "erase refused (block locked)");
      }
      {
        ChipCycle cycle = StartErase(block, now_ns);
        cycle.command = "erase confirm";
        return cycle;
      }
    case Pending::Lock:
      return SetLock(word, command);
    case Pending::None:
      break;
  }
  return {kIgnored};
}

// Parts without lock bits take the commands and change nothing. A locked-down block
// stays locked until reset.
ChipCycle IntelFlashChip::SetLock(uint32_t word, uint8_t command) {
  const bool lockable = HasOption(kOptionBlockLock);
  uint8_t& lock = locks_[SectorOfWord(word).index];
  switch (command) {
    case kLock:
      if (lockable) lock |= kLocked;
      return {"lock block"};
    case kConfirm:
      // Lock-down sets both bits (0x03), and unlock then leaves them; a block that is merely
      // locked goes from 0x01 to 0.
      if (lockable && (lock & kLockedDown) == 0) lock = 0;
      return {"unlock block"};
    case kLockDown:
      if (lockable) lock = kLocked | kLockedDown;
      return {"lock down block"};
    default:
      return Refuse(kSequenceError, "command sequence error");
  }
}

}  // namespace sim
