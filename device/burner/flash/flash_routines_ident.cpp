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

void ReadFlashIds16(FlashIds& ids) {
  using Bus = Bus16;
  const uint32_t base = FlashState.base_address;
  const uint16_t w0 = Bus::Read(base);
  const uint16_t w1 = Bus::Read(base + 2);
  FlashCommand<Bus>(base, intel::kReadIdentifier);
  const uint16_t n0 = Bus::Read(base);
  const uint16_t n1 = Bus::Read(base + 2);
  FlashCommand<Bus>(base, intel::kReadArray);

  if (n0 == w0 && n1 == w1) {
    uint16_t maker;
    uint16_t device;
    Autoselect<Bus>(base, maker, device);
    Store<Bus>(ids, maker, device);
  } else if (n0 != intel::kReadIdentifier) {
    Store<Bus>(ids, n0, n1);
  } else {
    Bus::Write(base, kPatternHigh);
    const uint16_t r = Bus::Read(base);
    Bus::Write(base + 2, kPatternHigh);
    Bus::Write(base, kPatternHighInverted);
    const uint16_t s = Bus::Read(base);
    const bool memory = r == kPatternHigh && s == kPatternHighInverted && Bus::Read(base + 2) == kPatternHigh;
    SetAll(ids, memory ? kIdsOfMemory : kIdsOfNothing);
  }
}

void ReadFlashIds32(FlashIds& ids) {
  using Bus = Bus32;
  const uint32_t base = FlashState.base_address;
  const uint32_t w0 = Bus::Read(base);
  const uint32_t w1 = Bus::Read(base + 4);
  FlashCommand<Bus>(base, intel::kReadIdentifier);
  const uint32_t n0 = Bus::Read(base);
  const uint32_t n1 = Bus::Read(base + 4);
  FlashCommand<Bus>(base, intel::kReadArray);

  if (n0 == w0 && n1 == w1) {
    uint32_t maker;
    uint32_t device;
    Autoselect<Bus>(base, maker, device);
    Store<Bus>(ids, maker, device);
    return;
  }
  if (Bus::Chip0(n0) != intel::kReadIdentifier && Bus::Chip1(n0) != intel::kReadIdentifier) {
    Store<Bus>(ids, n0, n1);
    return;
  }
  const uint32_t pattern = Bus::PerChip(kPatternLow, kPatternHigh);
  const uint32_t inverted = Bus::PerChip(kPatternLowInverted, kPatternHighInverted);
  Bus::Write(base, pattern);
  const uint32_t r = Bus::Read(base);
  Bus::Write(base + 4, pattern);
  Bus::Write(base, inverted);
  const uint32_t s = Bus::Read(base);
  const bool low_same = Bus::Chip0(r) == Bus::Chip0(s);
  if (low_same || Bus::Chip1(r) == Bus::Chip1(s)) {
    // One chip did not take the writes: it is a flash; the half of the chip that did
    // take them reads as nothing.
    uint32_t maker;
    uint32_t device;
    amd::Command<Bus>(base, amd::kAutoselect);
    maker = Bus::Read(base);
    device = Bus::Read(base + 4);
    const uint32_t nothing = low_same ? Bus::PerChip(0, kIdsOfNothing) : Bus::PerChip(kIdsOfNothing, 0);
    Store<Bus>(ids, maker | nothing, device | nothing);
    amd::Command<Bus>(base, amd::kReset);
    return;
  }
  const bool memory = r == pattern && s == inverted && Bus::Read(base + 4) == pattern;
  SetAll(ids, memory ? kIdsOfMemory : kIdsOfNothing);
}
