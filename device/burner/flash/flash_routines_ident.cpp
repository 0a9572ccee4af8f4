// The identification probe: the Intel-style read identifier first; a flash that
// ignores it gets the AMD-style autoselect; a location that returns the command like
// memory gets a write test instead, which tells memory (ids 0x0000) from nothing
// (ids 0xFFFF). Runs inside a flash access bracket.
#include "flash_commands.h"
#include "flash_library.h"

namespace {

// Test patterns of the memory test, for each chip's half.
constexpr uint16_t kPatternLow = 0x5678;
constexpr uint16_t kPatternHigh = 0x1234;
constexpr uint16_t kPatternLowInverted = 0xA987;
constexpr uint16_t kPatternHighInverted = 0xEDCB;
constexpr uint16_t kIdsOfMemory = 0x0000;
constexpr uint16_t kIdsOfNothing = 0xFFFF;

void SetAll(FlashIds& ids, uint16_t value) {
  ids.maker[0] = ids.maker[1] = ids.device[0] = ids.device[1] = value;
}

template <typename Bus>
void Autoselect(uint32_t base, typename Bus::Word& maker, typename Bus::Word& device) {
  amd::Command<Bus>(base, amd::kAutoselect);
  maker = Bus::Read(base);
  device = Bus::Read(base + Bus::kBytes);
  amd::Command<Bus>(base, amd::kReset);
}

template <typename Bus>
void Store(FlashIds& ids, typename Bus::Word maker, typename Bus::Word device) {
  ids.maker[0] = Bus::Chip0(maker);
  ids.maker[1] = Bus::Chip1(maker);
  ids.device[0] = Bus::Chip0(device);
  ids.device[1] = Bus::Chip1(device);
}

}  // namespace

template <typename Bus>
void ReadFlashIds(FlashIds& ids) {
  using Word = typename Bus::Word;
  // Two chips side by side: chip 0 gets the low patterns, chip 1 the high ones; a lone
  // chip gets the high ones.
  constexpr bool kTwoChips = Bus::kBytes == 4;
  const uint32_t base = FlashState.base_address;
  const uint32_t next = base + Bus::kBytes;
  const Word w0 = Bus::Read(base);
  const Word w1 = Bus::Read(next);
  FlashCommand<Bus>(base, intel::kReadIdentifier);
  const Word n0 = Bus::Read(base);
  const Word n1 = Bus::Read(next);
  FlashCommand<Bus>(base, intel::kReadArray);

  if (n0 == w0 && n1 == w1) {
    Word maker;
    Word device;
    Autoselect<Bus>(base, maker, device);
    Store<Bus>(ids, maker, device);
    return;
  }
  if (Bus::Chip0(n0) != intel::kReadIdentifier && Bus::Chip1(n0) != intel::kReadIdentifier) {
    Store<Bus>(ids, n0, n1);
    return;
  }
  const Word pattern = Bus::PerChip(kTwoChips ? kPatternLow : kPatternHigh, kPatternHigh);
  const Word inverted = Bus::PerChip(kTwoChips ? kPatternLowInverted : kPatternHighInverted, kPatternHighInverted);
  Bus::Write(base, pattern);
  const Word r = Bus::Read(base);
  Bus::Write(next, pattern);
  Bus::Write(base, inverted);
  const Word s = Bus::Read(base);
  const bool low_same = Bus::Chip0(r) == Bus::Chip0(s);
  if (kTwoChips && (low_same || Bus::Chip1(r) == Bus::Chip1(s))) {
    // One chip did not take the writes: it is a flash; the half of the chip that did
    // take them reads as nothing.
    Word maker;
    Word device;
    Autoselect<Bus>(base, maker, device);
    const Word nothing = low_same ? Bus::PerChip(0, kIdsOfNothing) : Bus::PerChip(kIdsOfNothing, 0);
    Store<Bus>(ids, static_cast<Word>(maker | nothing), static_cast<Word>(device | nothing));
    return;
  }
  const bool memory = r == pattern && s == inverted && Bus::Read(next) == pattern;
  SetAll(ids, memory ? kIdsOfMemory : kIdsOfNothing);
}

template void ReadFlashIds<Bus16>(FlashIds& ids);
template void ReadFlashIds<Bus32>(FlashIds& ids);
