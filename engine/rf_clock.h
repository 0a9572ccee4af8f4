// The GRF3w RF clock tables: how the chip's clock registers code the RF clock
// frequency, and the bytes that program the RF chip for a frequency. Pure tables and
// functions, shared by the session code and the module simulator.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "device/common/module_registers.h"

namespace engine {

// The processor clock once the RF clock is set up; UART divisors are taken from it.
using regs::kProcessorClockHz;

// Clock register A bits 13..12 select the frequency directly (0, 1, 2) or say that
// bits 4..0 of clock register B code it (kRfClockSelectorCoded).
inline constexpr unsigned kRfClockSelectorShift = 12;
inline constexpr uint16_t kRfClockSelectorMask = 0x3000;
inline constexpr unsigned kRfClockSelectorCoded = 3;
inline constexpr uint16_t kRfClockCodeMask = 0x001F;
inline constexpr std::array<uint32_t, 3> kRfClockSelectorHz = {16369000, 24553500, 26000000};

// One code of clock register B; 0 in a column means the code is not used with that
// RF variant.
struct RfClockCode {
  uint8_t code;
  uint32_t hz_variant_nonzero;
  uint32_t hz_variant_zero;
};

inline constexpr std::array<RfClockCode, 12> kRfClockCodes = {{
    {0, 13000000, 13000000},
    {7, 16369000, 0},
    {8, 16800000, 0},
    {10, 0, 16369000},
    {11, 0, 16800000},
    {13, 19200000, 0},
    {18, 0, 19200000},
    {21, 24553500, 0},
    {23, 26000000, 0},
    {29, 0, 24553500},
    {30, 33600000, 0},
    {31, 0, 26000000},
}};

// The frequency that clock registers A and B announce, in the column of the RF variant
// (only zero and non-zero are told apart); nothing for a code the column lacks.
std::optional<uint32_t> DetectRfClockHz(uint16_t register_a, uint16_t register_b, uint8_t rf_variant);

// The code of clock register B for a frequency in the column of the RF variant.
std::optional<uint8_t> RfClockCodeFor(uint32_t frequency_hz, uint8_t rf_variant);

// The data bytes of the program-RF-clock command: `count` of them are written to the RF
// chip; all 8 travel in the request.
struct RfClockProgram {
  uint8_t count = 0;
  std::array<uint8_t, 8> data{};
};

// Nothing when the table has no data for the pair (33600000 Hz with RF variant zero,
// or a frequency outside the table).
std::optional<RfClockProgram> RfClockProgramFor(uint32_t frequency_hz, uint8_t rf_variant);

}  // namespace engine
