#include "sim/chip_profile.h"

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

}  // namespace

std::optional<ChipProfile> MakeChipProfile(const ChipOptions& options, std::string& error) {
  ChipProfile profile;
  profile.chip_id = options.chip_id;
  profile.rf_clock_hz = options.rf_clock_hz;
  // Identification: the first-stage loader sees 0x30 (low byte of 0x80010010), 0x23
  // (0x80010020) or 0 for the others; the burner reads the real id through the ROM word.
  switch (options.chip_id) {
    case 0x20:
    case 0x22:
    case 0x23:
      profile.rom_word = kRomWordPlain;
      profile.ident_0010 = 0x0000;
      profile.ident_0020 = options.chip_id;
      break;
    case 0x30:
      profile.rom_word = kRomWordIdent16;
      profile.ident_0010 = 0x0030;
      profile.ident_0020 = 0x0000;
      break;
    case 0x35:
      profile.rom_word = kRomWordIdent32;
      profile.ident_0010 = 0x00350035;
      profile.ident_0020 = 0x0000;
      break;
    default: {
      char text[80];
      std::snprintf(text, sizeof text, "unsupported chip id 0x%02X (0x20, 0x22, 0x23, 0x30, 0x35)", options.chip_id);
      error = text;
      return std::nullopt;
    }
  }
  profile.rf_clock_to_program = options.chip_id != 0x23;
  profile.rf_variant = options.chip_id == 0x30 ? (options.rf_variant ? 1 : 0) : 2;

  uint16_t clock_a = kClockABits98;
  if (options.chip_id == 0x30 && profile.rf_variant) clock_a |= 0x0040;
  uint16_t clock_b = 0;
  std::optional<uint8_t> code = options.clock_code;
  if (!code) {
    unsigned selector = 0;
    for (; selector < engine::kRfClockSelectorHz.size(); ++selector) {
      if (engine::kRfClockSelectorHz[selector] == options.rf_clock_hz) break;
    }
    if (selector < engine::kRfClockSelectorHz.size()) {
      clock_a |= static_cast<uint16_t>(selector << engine::kRfClockSelectorShift);
    } else {
      code = engine::RfClockCodeFor(options.rf_clock_hz, profile.rf_variant);
      if (!code) {
        error = "RF clock " + std::to_string(options.rf_clock_hz) +
                " Hz has no clock code for this RF variant (give --clock-code to force one)";
        return std::nullopt;
      }
    }
  }
  if (code) {
    clock_a |= static_cast<uint16_t>(engine::kRfClockSelectorCoded << engine::kRfClockSelectorShift);
    clock_b = static_cast<uint16_t>(*code & engine::kRfClockCodeMask);
  }
  profile.clock_a = clock_a;
  profile.clock_b = clock_b;

  if (options.flash_chip_select >= kChipSelects) {
    error = "chip select must be 0..7";
    return std::nullopt;
  }
  if (options.bus_width != 16 && options.bus_width != 32) {
    error = "bus width must be 16 or 32";
    return std::nullopt;
  }
  if (options.chip_id == 0x35) {
    // One bit of bus width on this chip: set = 16 bits; a 32-bit bus cannot be told.
    if (options.bus_width == 32) {
      error = "chip 0x35 has no 32-bit flash bus";
      return std::nullopt;
    }
    if (options.flash_chip_select == 6) {  // its CS0 control register sits there
      error = "chip 0x35 has no chip-select configuration register for chip select 6";
      return std::nullopt;
    }
    profile.cs0_control_address = 0x80090018;
    profile.chip_select_config[options.flash_chip_select] = 0x0020;
  } else {
    profile.cs0_control_address = 0x8009003C;
    profile.chip_select_config[options.flash_chip_select] = options.bus_width == 32 ? 0x0060 : 0x0040;
  }
  if (options.chip_id == 0x20) {
    profile.clear_block_address = 0xA0000400;
    profile.clear_block_length = 0x200;
  } else {
    profile.clear_block_address = 0xA0002000;
    profile.clear_block_length = 0x400;
  }
  profile.processor_clock_0048 = 0x0010;
  return profile;
}

}  // namespace sim
