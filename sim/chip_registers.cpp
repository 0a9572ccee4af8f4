/*
 * Keeps register values in a map keyed by address and lets a few writes act beyond storage. Bytes
 * written to the RF serial registers gather in one buffer and become the last transfer when the
 * closing register is written; a later clock-control write compares that transfer and the stored
 * set-up values with what the profile's RF clock needs. The watchdog is a two-step sequence, a key
 * and then a trigger. Reset rebuilds all of this from the profile.
 */
#include "sim/chip_registers.h"

#include <algorithm>
#include <cstdio>

#include "device/common/module_registers.h"
#include "engine/rf_clock.h"

namespace sim {
namespace {

using namespace regs;

// A 2-byte access gives 0xFFFF. Four bytes are handled apart because shifting a 32-bit value by 32
// is undefined.
constexpr uint32_t SizeMask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

}  // namespace

// Only a reference to the profile is kept, so the profile must outlive this object; Reset reads it
// again each time.
ChipRegisters::ChipRegisters(const ChipProfile& profile) : profile_(profile) { Reset(); }

bool ChipRegisters::InBlocks(uint32_t address) {
  uint32_t page = address & 0xFFFFF000;
  return page == 0x80010000 || page == 0x80020000 || page == 0x80090000 || page == 0x800A0000 ||
         page == 0x900A0000;
}

void ChipRegisters::Reset() {
  values_.clear();
  values_[kClockA] = profile_.clock_a;
  values_[kClockB] = profile_.clock_b;
  values_[kChipIdLow] = profile_.ident_0010;
  values_[kChipId] = profile_.ident_0020;
  values_[kProcessorClock] = profile_.processor_clock_0048;
  for (unsigned cs = 0; cs < kChipSelects; ++cs) {
    if (profile_.chip_select_config[cs]) values_[kChipSelectConfig + 4 * cs] = profile_.chip_select_config[cs];
  }
  // Written after the chip-select loop because the address can fall among those registers: on chip
  // 0x35 it is where chip select 6 would have its own.
  values_[profile_.cs0_control_address] = 0x0001;
  rf_bytes_.clear();
  rf_transfer_.clear();
  watchdog_armed_ = false;
  clock_locked_ = !profile_.rf_clock_to_program;
}

// The address must match exactly: an access two bytes into a register has an entry of its own, and
// an address without an entry reads as 0.
uint32_t ChipRegisters::Value(uint32_t address) const {
  auto it = values_.find(address);
  return it == values_.end() ? 0 : it->second;
}

uint32_t ChipRegisters::Read(uint32_t address, unsigned size) const { return Value(address) & SizeMask(size); }

bool ChipRegisters::ReadOnly(uint32_t address) const {
  return address == kClockA || address == kClockB || address == kChipIdLow || address == kChipId ||
         address == kProcessorClock || (address & 0xFFFFF000) == 0x800A0000 ||
         (address & 0xFFFFF000) == 0x900A0000;
}

ChipRegisters::Effect ChipRegisters::Write(uint32_t address, unsigned size, uint32_t value, std::string& note) {
  value &= SizeMask(size);
  if (!ReadOnly(address)) values_[address] = value;
  switch (address) {
    case kWatchdogKey:
      // Any value other than the key disarms, so the key has to be the latest write here when the
      // trigger comes.
      watchdog_armed_ = value == 0x0CCC;
      return Effect::None;
    case kWatchdogTrigger:
      if (watchdog_armed_ && value == 0x0001) {
        note = "watchdog reset";
        return Effect::WatchdogReset;
      }
      watchdog_armed_ = false;
      return Effect::None;
    case kRfSerialSetup:
      rf_bytes_.clear();
      return Effect::None;
    case kRfSerialData:
      rf_bytes_.push_back(static_cast<uint8_t>(value));
      return Effect::None;
    case kRfSerialLast:
      rf_bytes_.push_back(static_cast<uint8_t>(value));
      // The transfer is published only when complete, so the clock check does not see bytes still
      // being gathered.
      rf_transfer_ = rf_bytes_;
      rf_bytes_.clear();
      return Effect::None;
    case kClockControl220:
      if (value == 8) return CheckClockProgramming(note);
      return Effect::None;
    default:
      return Effect::None;
  }
}

// The clock-control writes switch the processor to the PLL that the RF chip drives;
// it locks at 49.107 MHz only when the RF chip got the data for the module's RF clock
// frequency and variant, and the clock control holds the values of the set-up.
ChipRegisters::Effect ChipRegisters::CheckClockProgramming(std::string& note) {
  if (!profile_.rf_clock_to_program) return Effect::None;
  auto program = engine::RfClockProgramFor(profile_.rf_clock_hz, profile_.rf_variant);
  bool bytes_ok = program && rf_transfer_.size() == program->count &&
                  std::equal(rf_transfer_.begin(), rf_transfer_.end(), program->data.begin());
  bool control_ok = (Value(kClockControl100) & 0x14) == 0x14 && Value(kClockControl21C) == 2 &&
                    Value(kRfSerialSetup) == 0x880 && Value(kClockControl200) == 10 &&
                    Value(kClockControl204) == 0 && Value(kClockControl208) == 0x40;
  // The result is replaced at each check, so a later wrong sequence takes the lock away again.
  clock_locked_ = bytes_ok && control_ok;
  char text[160];
  if (clock_locked_) {
    std::snprintf(text, sizeof text, "RF clock programmed for %u Hz (variant %u): clock locked at 49.107 MHz",
                  profile_.rf_clock_hz, profile_.rf_variant);
    note = text;
    return Effect::ClockLocked;
  }
  std::snprintf(text, sizeof text, "RF clock programming %s for %u Hz (variant %u): clock not locked",
                bytes_ok ? "sequence incomplete" : "bytes wrong", profile_.rf_clock_hz, profile_.rf_variant);
  note = text;
  return Effect::ClockLockFailed;
}

}  // namespace sim
