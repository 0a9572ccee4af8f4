/*
 * Selects flash routines by bus width and command set, and supplies the waiting, clearing,
 * blank-check and comparison helpers used around them. Waits go through FlashState.delay_cycles,
 * which must be set before PassCycles runs, and FlashWaitHook, when set, gets a turn between their
 * pieces.
 */
#include "flash_routines.h"

#include "flash_bus.h"

extern const CommandSetRoutines kAmdRoutines16;
extern const CommandSetRoutines kAmdRoutines32;
extern const CommandSetRoutines kIntelRoutines16;
extern const CommandSetRoutines kIntelRoutines32;
template <typename Bus>
void ReadFlashIds(FlashIds& ids);

namespace {

const CommandSetRoutines* const kCommandSets[] = {
    &kAmdRoutines16, &kAmdRoutines32, &kIntelRoutines16, &kIntelRoutines32};

}  // namespace

const CommandSetRoutines* FindCommandSetRoutines(uint32_t bus_width, uint8_t command_set) {
  for (const CommandSetRoutines* set : kCommandSets) {
    if (set->bus_width == bus_width && set->command_set == command_set) return set;
  }
  return nullptr;
}

ReadFlashIdsRoutine FindReadFlashIds(uint32_t bus_width) {
  if (bus_width == 16) return ReadFlashIds<Bus16>;
  if (bus_width == 32) return ReadFlashIds<Bus32>;
  return nullptr;
}

// Dividing first keeps the product small but drops part of a megahertz: 48,500,000 Hz and 10
// microseconds give 480 cycles, if that clock is above the floor.
uint32_t PollDelayCycles(uint32_t clock_hz, uint32_t microseconds) {
  if (clock_hz < kSlowestPollClockHz) clock_hz = kSlowestPollClockHz;
  return clock_hz / 1000000 * microseconds;
}

WaitHook FlashWaitHook;

// With a hook set, a wait of 2 * kWaitHookCycles + 1 becomes two full pieces and one cycle, with
// the hook called before each.
void PassCycles(uint32_t cycles) {
  const WaitHook hook = FlashWaitHook;
  if (hook == nullptr) return FlashState.delay_cycles(cycles);
  for (;;) {
    hook();
    if (cycles <= kWaitHookCycles) return FlashState.delay_cycles(cycles);
    FlashState.delay_cycles(kWaitHookCycles);
    cycles -= kWaitHookCycles;
  }
}

// The end is tested once per 128 bytes, so a length that is no multiple of 128 clears beyond it.
void ZeroFill(uint32_t address, uint32_t length) {
  volatile uint32_t* word = reinterpret_cast<volatile uint32_t*>(address);
  const uint32_t end = address + length;
  while (reinterpret_cast<uint32_t>(word) < end) {
    HookTurn();  // a clear block takes longer than a byte on the line
    for (int store = 0; store < 4; ++store) {
      word[0] = 0;
      word[1] = 0;
      word[2] = 0;
      word[3] = 0;
      word[4] = 0;
      word[5] = 0;
      word[6] = 0;
      word[7] = 0;
      word += 8;
    }
  }
}

// Returns 1 at the first block with a cleared bit. The length must be a multiple of 32, or address
// steps past end without ever equalling it.
int BlankCheckBlocks(uint32_t address, uint32_t length) {
  for (const uint32_t end = address + length; address != end; address += 32) {
    uint32_t all = 0xFFFFFFFF;
    for (uint32_t i = 0; i < 32; i += 4) all &= FlashRead32(address + i);
    if (all != 0xFFFFFFFF) return 1;
  }
  return 0;
}

namespace {

template <typename Bus>
int Compare(uint32_t address, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += Bus::kBytes) {
    if (Bus::Read(address + i) != LoadWord<Bus>(source + i)) return 1;
  }
  return 0;
}

}  // namespace

int CompareHalfwords(uint32_t address, const uint8_t* source, uint32_t count) {
  return Compare<Bus16>(address, source, count);
}

int CompareWords(uint32_t address, const uint8_t* source, uint32_t count) {
  return Compare<Bus32>(address, source, count);
}
