/*
 * Translates between clock register codes, RF clock frequencies and the RF chip's programming
 * bytes by linear searches of small constant tables. Detection and its reverse share the header's
 * code table, while programming packs a frequency's synthesiser words into bytes. The RF variant
 * picks the column or the byte layout.
 */
#include "rf_clock.h"

namespace engine {
namespace {

// Synthesiser words per frequency: D and C for a non-zero RF variant, N and K for
// RF variant zero (has_nk false: no data).
struct SynthWords {
  uint32_t hz;
  uint32_t d;
  uint32_t c;
  bool has_nk;
  uint64_t n;
  uint64_t k;
};

constexpr std::array<SynthWords, 7> kSynthWords = {{
    {13000000, 1088, 9, true, 14743301, 117},
    {16369000, 96, 1, true, 0, 93},
    {16800000, 1216, 13, true, 9011762, 90},
    {19200000, 1064, 13, true, 14176748, 78},
    {24553500, 64, 1, true, 0, 61},
    {26000000, 544, 9, true, 7371651, 57},
    {33600000, 608, 13, false, 0, 0},
}};

uint32_t ColumnHz(const RfClockCode& entry, uint8_t rf_variant) {
  return rf_variant != 0 ? entry.hz_variant_nonzero : entry.hz_variant_zero;
}

}  // namespace

std::optional<uint32_t> DetectRfClockHz(uint16_t register_a, uint16_t register_b, uint8_t rf_variant) {
  unsigned selector = (register_a & kRfClockSelectorMask) >> kRfClockSelectorShift;
  // The mask leaves 0 to 3 and 3 is decoded below, so the index stays inside the three entries:
  // 0x2000 in register A gives 2, 26000000 Hz.
  if (selector != kRfClockSelectorCoded) return kRfClockSelectorHz[selector];
  unsigned code = register_b & kRfClockCodeMask;
  for (const RfClockCode& entry : kRfClockCodes) {
    // Code 10 with a non-zero variant matches a row whose column is 0, so the search runs on and
    // ends empty.
    if (entry.code == code && ColumnHz(entry, rf_variant) != 0) return ColumnHz(entry, rf_variant);
  }
  return std::nullopt;
}

std::optional<uint8_t> RfClockCodeFor(uint32_t frequency_hz, uint8_t rf_variant) {
  for (const RfClockCode& entry : kRfClockCodes) {
    if (ColumnHz(entry, rf_variant) == frequency_hz) return entry.code;
  }
  return std::nullopt;
}

std::optional<RfClockProgram> RfClockProgramFor(uint32_t frequency_hz, uint8_t rf_variant) {
  for (const SynthWords& words : kSynthWords) {
    if (words.hz != frequency_hz) continue;
    RfClockProgram program;
    if (rf_variant != 0) {
      // For 26000000 Hz, 544 << 7 | 9 << 2 | 3 is 0x11027, stored as 01 10 27.
      uint32_t word = (words.d << 7) | (words.c << 2) | 3;
      program.count = 8;
      program.data = {0x03, 0xCF, 0x10, 0x38, static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                      static_cast<uint8_t>(word), 0xA0};
      return program;
    }
    if (!words.has_nk) return std::nullopt;
    // Needs 64 bits: the largest N takes 24 and moves up by 13, so the word has 37, stored high
    // byte first in five bytes.
    uint64_t word = (words.n << 13) | (words.k << 5) | 3;
    program.count = 7;
    for (int i = 0; i < 5; ++i) program.data[i] = static_cast<uint8_t>(word >> (8 * (4 - i)));
    program.data[5] = 0x27;
    program.data[6] = 0xDD;
    program.data[7] = 0x00;
    return program;
  }
  return std::nullopt;
}

}  // namespace engine
