// Command cycles and status bits of the two command-set families, as one chip sees
// them; flash_bus.h repeats each value for every chip on the bus.
#pragma once

#include <stdint.h>

#include "flash_bus.h"

namespace amd {

// Unlock, setup and command cycles write the command byte in both bytes of the chip's
// half; suspend and resume only in the low byte.
constexpr uint16_t kUnlock1 = 0xAAAA;
constexpr uint16_t kUnlock2 = 0x5555;
constexpr uint16_t kAutoselect = 0x9090;
constexpr uint16_t kProgram = 0xA0A0;
constexpr uint16_t kEraseSetup = 0x8080;
constexpr uint16_t kSectorErase = 0x3030;
constexpr uint16_t kReset = 0xF0F0;
constexpr uint16_t kEraseSuspend = 0x00B0;
constexpr uint16_t kEraseResume = 0x0030;

// Status bits.
constexpr uint16_t kDq7 = 0x80;  // data polling: erase complete, programmed bit 7
constexpr uint16_t kDq5 = 0x20;  // timing limits exceeded
constexpr uint16_t kDq2 = 0x04;  // toggles while the sector is erase-suspended

// The unlock cycles' addresses (chip word addresses 0x555 and 0x2AA on the bus).
template <typename Bus>
constexpr uint32_t kUnlock1Offset = Bus::kBytes == 2 ? 0xAAAA : 0x15554;
template <typename Bus>
constexpr uint32_t kUnlock2Offset = Bus::kBytes == 2 ? 0x5554 : 0xAAA8;

// Unlock 1, unlock 2, then the command at the unlock 1 address.
template <typename Bus>
inline void Command(uint32_t base, uint16_t command) {
  FlashCommand<Bus>(base + kUnlock1Offset<Bus>, kUnlock1);
  FlashCommand<Bus>(base + kUnlock2Offset<Bus>, kUnlock2);
  FlashCommand<Bus>(base + kUnlock1Offset<Bus>, command);
}

}  // namespace amd

namespace intel {

constexpr uint16_t kReadArray = 0x00FF;
constexpr uint16_t kReadIdentifier = 0x0090;
constexpr uint16_t kReadStatus = 0x0070;
constexpr uint16_t kClearStatus = 0x0050;
constexpr uint16_t kProgramSetup = 0x0040;
constexpr uint16_t kEraseSetup = 0x0020;
constexpr uint16_t kConfirm = 0x00D0;  // erase confirm, resume, unlock
constexpr uint16_t kSuspend = 0x00B0;
constexpr uint16_t kLockSetup = 0x0060;
constexpr uint16_t kLock = 0x0001;
constexpr uint16_t kUnlock = kConfirm;

// Status register bits.
constexpr uint16_t kReady = 0x80;           // SR.7
constexpr uint16_t kEraseSuspended = 0x40;  // SR.6
constexpr uint16_t kEraseErrors = 0x3A;     // SR.5, SR.4, SR.3, SR.1
constexpr uint16_t kProgramErrors = 0x1A;   // SR.4, SR.3, SR.1
constexpr uint16_t kLockBits = 0x0003;      // of the read identifier at the lock address

}  // namespace intel
