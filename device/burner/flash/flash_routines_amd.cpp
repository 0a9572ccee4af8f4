// AMD-style command set: unlock cycles, program and sector erase with DQ7/DQ5 polling,
// erase suspend and resume to serve interrupts, reset. One set per bus width; on a
// 32-bit bus both chips take each command at once.
#include "chip_access.h"
#include "flash_commands.h"
#include "flash_routines.h"

namespace {

// Each routine takes the base address from the shared library state, issues its command sequence
// and polls the target address until DQ7 shows the end, DQ5 shows an exceeded time limit or the
// poll budget runs out. Every exit after a command goes through Reset; 1 means success, 0 failure.
template <typename Bus>
struct AmdRoutines {
  using Word = typename Bus::Word;
  static constexpr Word kDq7 = EveryChip<Bus>(amd::kDq7);
  static constexpr Word kDq5 = EveryChip<Bus>(amd::kDq5);
  static constexpr Word kDq2 = EveryChip<Bus>(amd::kDq2);

  // DQ7 and DQ5 count only when every chip shows them.
  static bool AllSet(Word status, Word bits) { return (status & bits) == bits; }

  static void Reset(uint32_t base) { amd::Command<Bus>(base, amd::kReset); }

  // Stops at the first word that fails, leaving the earlier ones programmed; a count of 0 returns
  // 1 without a command.
  static int ProgramWords(uint32_t offset, const uint8_t* source, uint32_t count) {
    const FlashLibraryState& state = FlashState;
    const uint32_t base = state.base_address;
    for (uint32_t i = 0; i < count; i += Bus::kBytes) {
      const uint32_t address = base + offset + i;
      const Word data = LoadWord<Bus>(source + i);
      amd::Command<Bus>(base, amd::kProgram);
      Bus::Write(address, data);

      bool done = false;
      PollBudget budget = ProgramBudget();
      for (;;) {
        Word status = Bus::Read(address);
        // A busy chip returns the complement of the DQ7 being written: for data 0x0080 bit 7 reads
        // 0 until the word is done.
        if ((status & kDq7) == (data & kDq7)) {
          done = true;
          break;
        }
        if (state.dq5_check && AllSet(status, kDq5)) {
          // DQ7 can become valid just as DQ5 rises, so a second read decides between late success
          // and failure.
          status = Bus::Read(address);
          done = (status & kDq7) == (data & kDq7);
          break;
        }
        if (!budget.Wait()) break;
      }
      // After a DQ5 failure the chip stays in status mode until reset, so this precedes the
      // failure return.
      Reset(base);
      if (!done) return 0;
    }
    return 1;
  }

  static int EraseBlock(uint32_t offset) {
    const FlashLibraryState& state = FlashState;
    const uint32_t base = state.base_address;
    const uint32_t sector = base + offset;
    amd::Command<Bus>(base, amd::kEraseSetup);
    FlashCommand<Bus>(base + amd::kUnlock1Offset<Bus>, amd::kUnlock1);
    FlashCommand<Bus>(base + amd::kUnlock2Offset<Bus>, amd::kUnlock2);
    FlashCommand<Bus>(sector, amd::kSectorErase);

    bool done = false;
    // The waits for a suspension draw on this same budget, so repeated interrupts cannot renew it.
    PollBudget budget = EraseBudget();
    for (;;) {
      Word status = Bus::Read(sector);
      // Erased bits read 1, so DQ7 stays 0 until the erase ends.
      if (AllSet(status, kDq7)) {
        done = true;
        break;
      }
      if (state.dq5_check && AllSet(status, kDq5)) {
        done = AllSet(Bus::Read(sector), kDq7);
        break;
      }
      if (const uint32_t serve = InterruptsToServe()) {
        FlashCommand<Bus>(sector, amd::kEraseSuspend);
        state.delay_cycles(state.suspend_delay);
        Word first = Bus::Read(sector);
        Word second = Bus::Read(sector);
        bool stopped = true;
        while (!AllSet(second, kDq7)) {
          if (!budget.Wait()) {
            stopped = false;
            break;
          }
          // The DQ2 test below needs two consecutive reads, so the pair moves along together.
          first = second;
          second = Bus::Read(sector);
        }
        if (!stopped) break;
        if (((first ^ second) & kDq2) == 0) {  // not suspended: the erase had completed
          done = true;
          break;
        }
        ServeInterrupts(serve);
        FlashCommand<Bus>(sector, amd::kEraseResume);
      }
      if (!budget.Wait()) break;
    }
    Reset(base);
    return done ? 1 : 0;
  }
};

}  // namespace

// A namespace-scope const has internal linkage by default; extern makes the set visible to other
// source files.
extern const CommandSetRoutines kAmdRoutines16 = {
    16, kCommandSetAmd, AmdRoutines<Bus16>::ProgramWords, AmdRoutines<Bus16>::EraseBlock, nullptr, nullptr};
extern const CommandSetRoutines kAmdRoutines32 = {
    32, kCommandSetAmd, AmdRoutines<Bus32>::ProgramWords, AmdRoutines<Bus32>::EraseBlock, nullptr, nullptr};
