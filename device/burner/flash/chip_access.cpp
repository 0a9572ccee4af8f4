/*
 * Reads the chip's identity and clocks straight from registers and brackets flash access by
 * saving, changing and restoring processor and chip-select state. The chip id decides which
 * register addresses, field layouts and interrupt status readers apply, so nearly everything here
 * starts from it. InstallCommonRoutines must fill FlashState before a bracket opens, because the
 * bracket and the interrupt functions call through its pointers. BeginFlashAccess leaves its notes
 * in that same record for EndFlashAccess, so brackets must be paired and must not nest: a second
 * Begin would overwrite the saved status and notes.
 */
#include "chip_access.h"

#include "delay.h"
#include "flash_library.h"
#include "flash_routines.h"
#include "module_registers.h"
#include "registers.h"

namespace {

// Boot ROM words of the chips that keep their id at kChipIdLow, as a word or a halfword.
constexpr uint32_t kRomIdAsWord = 0xE59F0010;
constexpr uint32_t kRomIdAsHalfword = 0xE59F0014;

constexpr uint8_t kChip20 = 0x20;
constexpr uint8_t kChip30 = 0x30;
constexpr uint8_t kChip35 = 0x35;
// kChipId reads this on the chips whose interrupt status sits in the 0x900A0000 block.
constexpr uint16_t kAltInterruptBlockId = 0x21;

constexpr uint16_t kCs0Enabled = 0x0001;
constexpr uint16_t kChipSelectBit4 = 0x0010;

// Zero means not read yet, so an id byte of 0 would be read again on each call.
uint8_t ChipIdCache;

uint32_t Cs0ControlAddress() {
  return GetChipId() == kChip35 ? regs::kCs0ControlChip35 : regs::kCs0Control;
}

uint32_t ChipSelectConfigAddress(uint32_t chip_select) {
  return regs::kChipSelectConfig + 4 * chip_select;
}

// Interrupt status, by the kind of chip.
uint32_t FiqPending32() { return ReadRegister32(regs::kFiqStatus); }
uint32_t IrqPending32() { return ReadRegister32(regs::kIrqStatus); }
uint32_t FiqPendingAlt() { return ReadRegister32(regs::kFiqStatusAlt); }
uint32_t IrqPendingAlt() { return ReadRegister32(regs::kIrqStatusAlt); }
uint32_t FiqPending16() { return ReadRegister(regs::kFiqStatus16); }
uint32_t IrqPending16() { return ReadRegister(regs::kIrqStatus16); }

// Clock sources of GetCpuClockHz.
constexpr uint32_t kSlowClockHz = 16369000;
constexpr uint32_t kAltSourceClockHz = 38200000;

// A right shift as the core does it: amounts of 32 and more leave nothing.
uint32_t ShiftRight(uint32_t value, uint32_t amount) {
  return amount < 32 ? value >> amount : 0;
}

}  // namespace

uint8_t GetChipId() {
  if (ChipIdCache != 0) return ChipIdCache;
  const uint32_t rom_word = ReadRegister32(regs::kBootRomWord);
  uint32_t id;
  // The boot ROM word is compared first because the place and width of the id differ between chips
  // before any id is known.
  if (rom_word == kRomIdAsWord) {
    id = ReadRegister32(regs::kChipIdLow);
  } else if (rom_word == kRomIdAsHalfword) {
    id = ReadRegister(regs::kChipIdLow);
  } else {
    id = ReadRegister(regs::kChipId);
  }
  ChipIdCache = static_cast<uint8_t>(id);
  return ChipIdCache;
}

uint32_t GetBusWidth(uint32_t chip_select) {
  const uint16_t config = ReadRegister(ChipSelectConfigAddress(chip_select));
  if (GetChipId() == kChip35) return (config & 0x20) != 0 ? 16 : 8;
  static constexpr uint8_t kWidths[] = {0, 8, 16, 32};
  // Bits 6..5 select the width: 0x40 gives index 2, so 16 bits.
  return kWidths[(config >> 5) & 3];
}

uint32_t GetCpuClockHz() {
  const uint8_t chip = GetChipId();
  if (chip == kChip35) {
    const uint32_t r = ReadRegister32(regs::kProcessorClock);
    // Bits from 4 up choose the source and bit 1 halves it: 0x12 gives half of kProcessorClockHz.
    return ((r >> 4) != 0 ? regs::kProcessorClockHz : kSlowClockHz) >> ((r >> 1) & 1);
  }
  if (chip == kChip30) {
    const uint16_t r = ReadRegister(regs::kClockControl208);
    // Here the divider has three bits: 0x04 gives the slow clock shifted by 2, 4092250 Hz.
    return ((r >> 4) != 0 ? regs::kProcessorClockHz : kSlowClockHz) >> ((r >> 1) & 7);
  }
  const uint16_t source = ReadRegister(regs::kClockSource);
  const uint16_t shift = ReadRegister(regs::kChipMode);
  return ShiftRight(source == 1 ? kAltSourceClockHz : regs::kProcessorClockHz, shift);
}

void InstallCommonRoutines(uint8_t chip_id) {
  FlashLibraryState& state = FlashState;
  state.zero_fill = ZeroFill;
  state.read_cpsr = ReadCpsr;
  state.write_cpsr = WriteCpsr;
  state.delay_cycles = DelayCycles;
  if (chip_id == kChip30 || chip_id == kChip35) {
    state.fiq_pending = FiqPending32;
    state.irq_pending = IrqPending32;
  } else if (ReadRegister(regs::kChipId) == kAltInterruptBlockId) {
    state.fiq_pending = FiqPendingAlt;
    state.irq_pending = IrqPendingAlt;
  } else {
    state.fiq_pending = FiqPending16;
    state.irq_pending = IrqPending16;
  }
  if (chip_id == kChip20) {
    state.clear_block_address = regs::kCs0ClearBlockChip20;
    state.clear_block_length = regs::kCs0ClearBlockChip20Length;
  } else {
    state.clear_block_address = regs::kCs0ClearBlock;
    state.clear_block_length = regs::kCs0ClearBlockLength;
  }
}

void BeginFlashAccess() {
  HookTurn();
  FlashLibraryState& state = FlashState;
  state.saved_cpsr = state.read_cpsr();
  // Both mask bits are replaced, not added to: with 0x80 in interrupt_disable_bits, FIQ is enabled
  // even if it was masked before.
  state.write_cpsr((state.saved_cpsr & ~kCpsrInterruptMasks) | state.interrupt_disable_bits);

  const uint32_t control = Cs0ControlAddress();
  const uint32_t config = ChipSelectConfigAddress(state.chip_select);
  // Both notes are taken before either register is written, so that End reverts only what this
  // bracket changed.
  state.cs0_control_noted = state.chip_select == 0 && (ReadRegister(control) & kCs0Enabled) != 0;
  state.chip_select_bit4_noted = (ReadRegister(config) & kChipSelectBit4) == 0;
  if (state.cs0_control_noted) WriteRegister(control, 0);
  if (state.chip_select_bit4_noted) WriteRegister(config, ReadRegister(config) | kChipSelectBit4);
}

void EndFlashAccess(uint32_t modified) {
  FlashLibraryState& state = FlashState;
  if (state.cs0_control_noted) {
    // The fill runs while the CS0 control is still 0, before the next write enables it again.
    if (modified) state.zero_fill(state.clear_block_address, state.clear_block_length);
    WriteRegister(Cs0ControlAddress(), kCs0Enabled);
  }
  if (state.chip_select_bit4_noted) {
    const uint32_t config = ChipSelectConfigAddress(state.chip_select);
    WriteRegister(config, ReadRegister(config) & ~kChipSelectBit4);
  }
  // Restored last, so interrupts that were enabled before find the chip select as it was.
  state.write_cpsr(state.saved_cpsr);
  HookTurn();
}

uint32_t InterruptsToServe() {
  const FlashLibraryState& state = FlashState;
  const uint32_t mask = state.interrupt_service_mask;
  const bool fiq = (mask & 1) != 0;
  const bool irq = (mask & 2) != 0;
  if (!((fiq && state.fiq_pending() != 0) || (irq && state.irq_pending() != 0))) return 0;
  // One pending interrupt returns the bits of both serviced kinds: mask 3 with only IRQ pending
  // gives 0xC0.
  return (fiq ? kCpsrFiqMask : 0) | (irq ? kCpsrIrqMask : 0);
}

void ServeInterrupts(uint32_t bits) {
  const FlashLibraryState& state = FlashState;
  const uint32_t cpsr = state.read_cpsr();
  // Clearing a mask bit enables that interrupt, so pending ones are taken between these two
  // writes.
  state.write_cpsr(cpsr & ~bits);
  state.write_cpsr(cpsr);
}
