// What tells the simulated baseband chips apart: identification registers, the boot ROM
// word, clock registers for the chosen RF clock, chip-select layout and the addresses
// that differ per chip. Built once from the module's configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

inline constexpr uint32_t kBootRomBase = 0x20000000;
inline constexpr uint32_t kBootRomWordAddress = 0x20000020;
inline constexpr uint32_t kFlashWindowBase = 0x40000000;
inline constexpr uint32_t kFlashWindowStride = 0x01000000;
inline constexpr unsigned kChipSelects = 8;

struct ChipOptions {
  uint8_t chip_id = 0x22;
  uint32_t rf_clock_hz = 26000000;
  // Bit 6 of clock register A on chip 0x30; other chips always report variant 2.
  uint8_t rf_variant = 1;
  // A code for clock register B to announce instead of the table's (selector 3),
  // for instance one that the tables do not hold.
  std::optional<uint8_t> clock_code;
  unsigned flash_chip_select = 0;
  unsigned bus_width = 16;  // of the flash chip select: 16 or 32
};

struct ChipProfile {
  uint8_t chip_id = 0;
  uint32_t rom_word = 0;        // boot ROM word at 0x20000020
  uint32_t ident_0010 = 0;      // 0x80010010 (read 32 or 16 bits)
  uint16_t ident_0020 = 0;      // 0x80010020
  uint16_t clock_a = 0;         // 0x80010000
  uint16_t clock_b = 0;         // 0x80010004
  uint8_t rf_variant = 2;       // what the first-stage loader reports
  bool rf_clock_to_program = true;  // all chips but 0x23
  uint32_t rf_clock_hz = 0;
  uint32_t cs0_control_address = 0;  // 0x80090018 on 0x35, else 0x8009003C
  uint32_t clear_block_address = 0;  // the CS0 clear block that the burner zero-fills
  uint32_t clear_block_length = 0;
  uint16_t chip_select_config[kChipSelects] = {};  // initial values, bus width field
  uint32_t processor_clock_0048 = 0;  // 0x80010048 on 0x35
};

// Builds the profile, or says in `error` why the options cannot describe a module.
std::optional<ChipProfile> MakeChipProfile(const ChipOptions& options, std::string& error);

}  // namespace sim
