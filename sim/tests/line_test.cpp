#include "sim/line.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(LineRates, WithinToleranceIntactBeyondGarbled) {
  EXPECT_EQ(ReceiveAtRate(0x5A, 49107000.0 / 432, 115200), 0x5A);   // 1.3 % off
  EXPECT_EQ(ReceiveAtRate(0x5A, 49107000.0 / 1280, 38400), 0x5A);
  int garbled = 0;
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_NE(ReceiveAtRate(uint8_t(byte), 38400, 57600), byte);
    EXPECT_NE(ReceiveAtRate(uint8_t(byte), 115200 * 0.95, 115200), byte);
    garbled += ReceiveAtRate(uint8_t(byte), 57600, 38400) != byte;
  }
  EXPECT_EQ(garbled, 256);
  EXPECT_EQ(ReceiveAtRate(0x41, 38400, 57600), ReceiveAtRate(0x41, 38400, 57600));  // deterministic
}

}  // namespace
}  // namespace sim
