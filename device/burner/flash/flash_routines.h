// The routines that write flash commands or poll the flash, and the bounds of their
// waits. One set per bus width and command set (flash_routines_amd.cpp,
// flash_routines_intel.cpp) and one identification probe per bus width
// (flash_routines_ident.cpp); the open picks them from the tables here. The burner
// runs from RAM, so picking a set is all its placement takes.
#pragma once

#include <stdint.h>

#include "flash_library.h"
#include "protocol.h"

// The routines of one command set on one bus width. The lock routines exist for the
// Intel-style set only.
struct CommandSetRoutines {
  uint8_t bus_width;
  uint8_t command_set;
  ProgramWordsRoutine program_words;
  EraseBlockRoutine erase_block;
  ReadBlockLockRoutine read_block_lock;
  SetBlockLockRoutine set_block_lock;
};

// The set for this bus width (16, 32) and command set code, or null.
const CommandSetRoutines* FindCommandSetRoutines(uint32_t bus_width, uint8_t command_set);

// The identification probe for this bus width, or null.
ReadFlashIdsRoutine FindReadFlashIds(uint32_t bus_width);

// Bounds of the waits on a busy flash. The flash is looked at again after a fixed delay
// of processor cycles, and a wait gives up after a fixed number of looks, so each bound
// is a time on the module's clock. Datasheet maxima of the parts in the table: a sector
// or block erase up to about 15 s, one word program up to a few hundred microseconds,
// a lock bit change at once. The bounds leave a wide margin over these; a dead chip
// still gives its error status long before the host would give up on the burner.
constexpr uint32_t kErasePollMicroseconds = 100;
constexpr uint32_t kEraseTimeoutMicroseconds = wire::kEraseBoundMs * 1000u;  // erase, suspend, ready
constexpr uint32_t kProgramPollMicroseconds = 1;
constexpr uint32_t kProgramTimeoutMicroseconds = 5000;    // 5 ms for one word
constexpr uint32_t kErasePolls = kEraseTimeoutMicroseconds / kErasePollMicroseconds;
constexpr uint32_t kProgramPolls = kProgramTimeoutMicroseconds / kProgramPollMicroseconds;
// Lock setup and confirm repeated until the lock bits read back as asked; a block that
// refuses the change (locked down) gives up after this many.
constexpr uint32_t kLockAttempts = 1000;
// The delays assume at least this clock, so that a divided or unreadable clock only
// lengthens the bounds.
constexpr uint32_t kSlowestPollClockHz = 16369000;

// Processor cycles of `microseconds` at clock_hz (at least kSlowestPollClockHz).
uint32_t PollDelayCycles(uint32_t clock_hz, uint32_t microseconds);

// Lets that many processor cycles pass, calling the wait hook (when set) before each
// kWaitHookCycles of them.
void PassCycles(uint32_t cycles);

// The wait hook's turn (when set), without a wait: between the pieces of a write
// unit's own work.
inline void HookTurn() {
  if (FlashWaitHook != nullptr) FlashWaitHook();
}

// A bounded wait: Wait() lets one poll interval pass and says whether the budget
// allowed it.
class PollBudget {
 public:
  PollBudget(uint32_t polls, uint32_t delay_cycles) : polls_(polls), delay_cycles_(delay_cycles) {}
  bool Wait() {
    if (polls_ == 0) return false;
    --polls_;
    PassCycles(delay_cycles_);
    return true;
  }

 private:
  uint32_t polls_;
  uint32_t delay_cycles_;
};

inline PollBudget EraseBudget() { return PollBudget(kErasePolls, FlashState.erase_poll_delay); }
inline PollBudget ProgramBudget() { return PollBudget(kProgramPolls, FlashState.program_poll_delay); }

// Common routines. ZeroFill writes zeros from address up to address + length, 128
// bytes per pass with the wait hook's turn before each (length is a multiple of 128).
void ZeroFill(uint32_t address, uint32_t length);
// 0 when every 32-byte block of the range reads all ones, 1 otherwise; length is a
// non-zero multiple of 32.
int BlankCheckBlocks(uint32_t address, uint32_t length);
// 0 when the count bytes of the flash at address equal source, 1 at the first
// difference; halfword by halfword, or word by word.
int CompareHalfwords(uint32_t address, const uint8_t* source, uint32_t count);
int CompareWords(uint32_t address, const uint8_t* source, uint32_t count);
