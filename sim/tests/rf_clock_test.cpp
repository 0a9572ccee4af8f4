/*
 * Pins the RF clock mapping in both directions, along with the bytes that program a clock.
 * Detection turns a selector, a code and a variant into hertz, or into nothing when the
 * combination is unknown. The last test sends kRfClockCodes through RfClockCodeFor and back
 * through DetectRfClockHz, so table and functions have to agree.
 */
#include "engine/rf_clock.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(RfClock, DetectionBySelectorAndCode) {
  struct Case {
    uint16_t a;
    uint16_t b;
    uint8_t variant;
    std::optional<uint32_t> hz;
  };
  const Case cases[] = {
      {0x0000, 0, 1, 16369000},  {0x1000, 0, 0, 24553500},   {0x2000, 31, 1, 26000000},  // B ignored
      {0x3000, 23, 1, 26000000}, {0x3000, 31, 0, 26000000},  {0x3000, 0xFFE0, 1, 13000000},  // only bits 4..0
      {0x3000, 31, 1, {}},       {0x3000, 30, 0, {}},        {0x3000, 1, 2, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectRfClockHz(c.a, c.b, c.variant), c.hz) << std::hex << c.a << " " << c.b << " " << int(c.variant);
  }
}

TEST(RfClock, ProgrammingData) {
  auto nonzero = RfClockProgramFor(26000000, 1);
  ASSERT_TRUE(nonzero);
  EXPECT_EQ(nonzero->count, 8);
  EXPECT_EQ(nonzero->data, (std::array<uint8_t, 8>{0x03, 0xCF, 0x10, 0x38, 0x01, 0x10, 0x27, 0xA0}));
  auto zero = RfClockProgramFor(26000000, 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->count, 7);
  // The count is 7 but all eight array bytes are compared, so the one past the count must stay
  // zero.
  EXPECT_EQ(zero->data, (std::array<uint8_t, 8>{0x0E, 0x0F, 0x70, 0x67, 0x23, 0x27, 0xDD, 0x00}));
  EXPECT_FALSE(RfClockProgramFor(33600000, 0));
  EXPECT_TRUE(RfClockProgramFor(33600000, 2));
  EXPECT_FALSE(RfClockProgramFor(12345678, 1));
}

TEST(RfClock, EveryTableCodeDetectsBack) {
  for (const RfClockCode& entry : kRfClockCodes) {
    for (uint8_t variant : {0, 1}) {
      uint32_t hz = variant ? entry.hz_variant_nonzero : entry.hz_variant_zero;
      if (hz == 0) continue;
      // Needs nonzero frequencies to be unique within a variant: of two codes sharing one, the
      // lookup could return just one.
      EXPECT_EQ(RfClockCodeFor(hz, variant), entry.code);
      EXPECT_EQ(DetectRfClockHz(0x3000, entry.code, variant), hz);
    }
  }
}

}  // namespace
}  // namespace engine
