// Intel-style command set: word program and block erase with status register polling,
// erase suspend and resume to serve interrupts, block lock bits. One set per bus width;
// on a 32-bit bus both chips take each command at once, and SR.7 counts as ready only
// when both chips report it.
//
// The status register keeps its error bits until it is cleared; a failed operation
// clears them, so that the next operation starts clean.
#include "chip_access.h"
#include "flash_commands.h"
#include "flash_routines.h"

namespace {

template <typename Bus>
struct IntelRoutines {
  using Word = typename Bus::Word;
  static constexpr Word kReady = EveryChip<Bus>(intel::kReady);
  static constexpr Word kEraseSuspended = EveryChip<Bus>(intel::kEraseSuspended);
  static constexpr Word kEraseErrors = EveryChip<Bus>(intel::kEraseErrors);
  static constexpr Word kProgramErrors = EveryChip<Bus>(intel::kProgramErrors);
  static constexpr Word kLockBits = EveryChip<Bus>(intel::kLockBits);
  // The lock configuration of a block: the chips' identifier word 2.
  static constexpr uint32_t kLockOffset = 2 * Bus::kBytes;

  static bool Ready(Word status) { return (status & kReady) == kReady; }

  static void ReadArray() { FlashCommand<Bus>(FlashState.base_address, intel::kReadArray); }

  // Back to read-array mode; with errors in the status also clears them. Returns 1
  // when the status shows none of `errors`.
  static int Finish(Word status, Word errors) {
    const bool failed = (status & errors) != 0;
    if (failed) FlashCommand<Bus>(FlashState.base_address, intel::kClearStatus);
    ReadArray();
    return failed ? 0 : 1;
  }

  // Reads the status at the address until every chip is ready; 0 (in read-array mode)
  // when the chip stays busy past the erase bound.
  static int WaitReady(uint32_t address) {
    FlashCommand<Bus>(address, intel::kReadStatus);
    PollBudget budget = EraseBudget();
    while (!Ready(Bus::Read(address))) {
      if (!budget.Wait()) {
        ReadArray();
        return 0;
      }
    }
    return 1;
  }

  static int ProgramWords(uint32_t offset, const uint8_t* source, uint32_t count) {
    const uint32_t base = FlashState.base_address;
    if (FlashState.ready_wait && !WaitReady(base + offset)) return 0;
    for (uint32_t i = 0; i < count; i += Bus::kBytes) {
      const uint32_t address = base + offset + i;
      FlashCommand<Bus>(address, intel::kProgramSetup);
      Bus::Write(address, LoadWord<Bus>(source + i));
      PollBudget budget = ProgramBudget();
      Word status;
      do {
        FlashCommand<Bus>(address, intel::kReadStatus);
        status = Bus::Read(address);
      } while (!Ready(status) && budget.Wait());
      if (!Ready(status)) {
        ReadArray();
        return 0;
      }
      if (!Finish(status, kProgramErrors)) return 0;
    }
    return 1;
  }

  static int EraseBlock(uint32_t offset) {
    const FlashLibraryState& state = FlashState;
    const uint32_t block = state.base_address + offset;
    if (state.ready_wait && !WaitReady(block)) return 0;
    FlashCommand<Bus>(block, intel::kEraseSetup);
    FlashCommand<Bus>(block, intel::kConfirm);

    PollBudget budget = EraseBudget();
    for (;;) {
      FlashCommand<Bus>(block, intel::kReadStatus);
      Word status = Bus::Read(block);
      if (Ready(status)) return Finish(status, kEraseErrors);
      if (const uint32_t serve = InterruptsToServe()) {
        FlashCommand<Bus>(block, intel::kSuspend);
        FlashCommand<Bus>(block, intel::kReadStatus);
        while (!Ready(status = Bus::Read(block))) {
          if (!budget.Wait()) {
            ReadArray();
            return 0;
          }
        }
        // SR.6 of either chip: still suspended; none: the erase had completed.
        if ((status & kEraseSuspended) == 0) return Finish(status, kEraseErrors);
        ReadArray();
        ServeInterrupts(serve);
        FlashCommand<Bus>(block, intel::kConfirm);
      }
      if (!budget.Wait()) {
        ReadArray();
        return 0;
      }
    }
  }

  static uint32_t LockAddress(uint32_t offset) { return FlashState.base_address + offset + kLockOffset; }

  static int ReadBlockLock(uint32_t offset, uint32_t* bits) {
    if (FlashState.ready_wait && !WaitReady(FlashState.base_address + offset)) return 0;
    const uint32_t lock = LockAddress(offset);
    FlashCommand<Bus>(lock, intel::kReadIdentifier);
    *bits = Bus::Read(lock) & kLockBits;
    FlashCommand<Bus>(lock, intel::kReadArray);
    return 1;
  }

  // Locks the chips whose requested bits are not 0 and unlocks the others.
  static int SetBlockLock(uint32_t offset, uint32_t bits) {
    const Word requested = static_cast<Word>(bits);
    const uint32_t block = FlashState.base_address + offset;
    const uint32_t lock = LockAddress(offset);
    const uint16_t confirm0 = Bus::Chip0(requested) != 0 ? intel::kLock : intel::kUnlock;
    const uint16_t confirm1 = Bus::Chip1(requested) != 0 ? intel::kLock : intel::kUnlock;
    int done = 1;
    if (FlashState.ready_wait) {
      done = WaitReady(block);
      if (done) {
        FlashCommand<Bus>(lock, intel::kLockSetup);
        FlashCommand<Bus>(lock, confirm0, confirm1);
        done = WaitReady(block);
      }
    } else {
      for (uint32_t attempt = 0;; ++attempt) {
        if (attempt == kLockAttempts) {
          done = 0;
          break;
        }
        FlashCommand<Bus>(lock, intel::kLockSetup);
        FlashCommand<Bus>(lock, confirm0, confirm1);
        FlashCommand<Bus>(lock, intel::kReadIdentifier);
        if ((Bus::Read(lock) & kLockBits) == requested) break;
      }
    }
    FlashCommand<Bus>(lock, intel::kReadArray);
    return done;
  }
};

}  // namespace

extern const CommandSetRoutines kIntelRoutines16 = {
    16, kCommandSetIntel, IntelRoutines<Bus16>::ProgramWords, IntelRoutines<Bus16>::EraseBlock,
    IntelRoutines<Bus16>::ReadBlockLock, IntelRoutines<Bus16>::SetBlockLock};
extern const CommandSetRoutines kIntelRoutines32 = {
    32, kCommandSetIntel, IntelRoutines<Bus32>::ProgramWords, IntelRoutines<Bus32>::EraseBlock,
    IntelRoutines<Bus32>::ReadBlockLock, IntelRoutines<Bus32>::SetBlockLock};
