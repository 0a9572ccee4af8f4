#include "sim/chip_profile.h"

#include <algorithm>
#include <cstdio>

#include "engine/rf_clock.h"

namespace sim {
namespace {

// The ROM words by which the burner picks its chip id register: 32-bit 0x80010010,
// 16-bit 0x80010010, or (any other word) 16-bit 0x80010020.
constexpr uint32_t kRomWordIdent32 = 0xE59F0010;
constexpr uint32_t kRomWordIdent16 = 0xE59F0014;
constexpr uint32_t kRomWordPlain = 0xE3A00000;

// Clock register A bits 9..8 = 01 make the burner's exit path B write 0x0014 to the
// clock control; the simulated chips have them at 01.
constexpr uint16_t kClockABits98 = 0x0100;

// What tells one chip id from the others. Identification: the first-stage loader sees
// 0x30 (low byte of 0x80010010), 0x23 (0x80010020) or 0 for the others; the burner reads
// the real id through the ROM word.
struct ChipRow {
  uint8_t chip_id;
  uint32_t rom_word;
  uint32_t ident_0010;
  uint16_t ident_0020;
  bool rf_clock_to_program;
  bool rf_variant_shown;  // the RF variant is bit 6 of clock register A
  uint32_t cs0_control_address;
  // The chip-select configuration's bus width field for a 16- and a 32-bit bus; 0: the
  // chip cannot have that bus.
  uint16_t config_16;
  uint16_t config_32;
  // A chip select whose configuration register is taken by another (kChipSelects: none).
  unsigned chip_select_taken;
  uint32_t clear_block_address;
  uint32_t clear_block_length;
};

// Chip 0x35 has one bit of bus width (set = 16 bits: a 32-bit bus cannot be told), and
// its CS0 control register sits where chip select 6's configuration would be.
constexpr ChipRow kChips[] = {
    {0x20, kRomWordPlain, 0x0000, 0x20, true, false, 0x8009003C, 0x0040, 0x0060, kChipSelects, 0xA0000400, 0x200},
    {0x22, kRomWordPlain, 0x0000, 0x22, true, false, 0x8009003C, 0x0040, 0x0060, kChipSelects, 0xA0002000, 0x400},
    {0x23, kRomWordPlain, 0x0000, 0x23, false, false, 0x8009003C, 0x0040, 0x0060, kChipSelects, 0xA0002000, 0x400},
    {0x30, kRomWordIdent16, 0x0030, 0x0000, true, true, 0x8009003C, 0x0040, 0x0060, kChipSelects, 0xA0002000, 0x400},
    {0x35, kRomWordIdent32, 0x00350035, 0x0000, true, false, 0x80090018, 0x0020, 0, 6, 0xA0002000, 0x400},
};

std::string ChipText(uint8_t chip_id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", chip_id);
  return text;
}

const ChipRow* FindChip(uint8_t chip_id, std::string& error) {
  std::string known;
  for (const ChipRow& row : kChips) {
    if (row.chip_id == chip_id) return &row;
    known += (known.empty() ? "" : ", ") + ChipText(row.chip_id);
  }
  error = "unsupported chip id " + ChipText(chip_id) + " (" + known + ")";
  return nullptr;
}

// Clock registers A and B announce the RF clock: by its selector in A when the table of
// selectors has it, else selector 3 and its code in B.
bool SetClockRegisters(const ChipOptions& options, ChipProfile& profile, std::string& error) {
  uint16_t clock_a = kClockABits98;
  if (profile.rf_variant == 1) clock_a |= 0x0040;
  std::optional<uint8_t> code = options.clock_code;
  if (!code) {
    const auto& selectors = engine::kRfClockSelectorHz;
    const auto found = std::find(selectors.begin(), selectors.end(), options.rf_clock_hz);
    if (found != selectors.end()) {
      profile.clock_a = static_cast<uint16_t>(clock_a | ((found - selectors.begin()) << engine::kRfClockSelectorShift));
      profile.clock_b = 0;
      return true;
    }
    code = engine::RfClockCodeFor(options.rf_clock_hz, profile.rf_variant);
    if (!code) {
      error = "RF clock " + std::to_string(options.rf_clock_hz) +
              " Hz has no clock code for this RF variant (give --clock-code to force one)";
      return false;
    }
  }
  profile.clock_a = static_cast<uint16_t>(clock_a | (engine::kRfClockSelectorCoded << engine::kRfClockSelectorShift));
  profile.clock_b = static_cast<uint16_t>(*code & engine::kRfClockCodeMask);
  return true;
}

// The flash's chip select takes its bus width field from the chip's row.
bool SetChipSelect(const ChipRow& chip, const ChipOptions& options, ChipProfile& profile, std::string& error) {
  if (options.flash_chip_select >= kChipSelects) {
    error = "chip select must be 0..7";
    return false;
  }
  if (options.bus_width != 16 && options.bus_width != 32) {
    error = "bus width must be 16 or 32";
    return false;
  }
  const uint16_t config = options.bus_width == 32 ? chip.config_32 : chip.config_16;
  if (config == 0) {
    error = "chip " + ChipText(chip.chip_id) + " has no " + std::to_string(options.bus_width) + "-bit flash bus";
    return false;
  }
  if (options.flash_chip_select == chip.chip_select_taken) {
    error = "chip " + ChipText(chip.chip_id) + " has no chip-select configuration register for chip select " +
            std::to_string(chip.chip_select_taken);
    return false;
  }
  profile.cs0_control_address = chip.cs0_control_address;
  profile.chip_select_config[options.flash_chip_select] = config;
  return true;
}

}  // namespace

std::optional<ChipProfile> MakeChipProfile(const ChipOptions& options, std::string& error) {
  const ChipRow* chip = FindChip(options.chip_id, error);
  if (!chip) return std::nullopt;
  ChipProfile profile;
  profile.chip_id = options.chip_id;
  profile.rf_clock_hz = options.rf_clock_hz;
  profile.rom_word = chip->rom_word;
  profile.ident_0010 = chip->ident_0010;
  profile.ident_0020 = chip->ident_0020;
  profile.rf_clock_to_program = chip->rf_clock_to_program;
  profile.rf_variant = chip->rf_variant_shown ? (options.rf_variant ? 1 : 0) : 2;
  if (!SetClockRegisters(options, profile, error)) return std::nullopt;
  if (!SetChipSelect(*chip, options, profile, error)) return std::nullopt;
  profile.clear_block_address = chip->clear_block_address;
  profile.clear_block_length = chip->clear_block_length;
  profile.processor_clock_0048 = 0x0010;
  return profile;
}

}  // namespace sim
