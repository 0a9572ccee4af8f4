/*
 * Computes the NMEA checksum trailer and the UART divisor rules. The speed check builds on the
 * rate error, which builds on the divisor, so rounding is decided in one place.
 */
#include "session.h"

#include <cstdio>
#include <cstring>

#include "rf_clock.h"

namespace engine {

void NmeaAddChecksum(char* sentence) {
  uint8_t sum = 0;
  size_t length = std::strlen(sentence);
  for (size_t i = 1; i < length; ++i) sum ^= static_cast<uint8_t>(sentence[i]);
  std::snprintf(sentence + length, kNmeaTrailerSize, "*%02X\r\n", sum);
}

uint16_t SpeedDivisor(uint32_t speed, uint8_t chip) {
  if (speed == 0) return 0;
  uint32_t q = kProcessorClockHz / speed;
  // At 115200, q is 426: chip 0x23 gets 434 cut to 432 (about -1.3 % error), other chips 428
  // (about -0.4 %).
  uint32_t divisor = chip == kChipIdNoRfClock ? (q + 8) & ~0xFu : (q + 2) & ~0x3u;
  return divisor <= 0xFFFF ? static_cast<uint16_t>(divisor) : 0;
}

double SpeedErrorPercent(uint32_t speed, uint8_t chip) {
  const uint16_t divisor = SpeedDivisor(speed, chip);
  // 100 lies outside the tolerance, so SpeedWorksOnChip refuses a speed without a divisor, and
  // nothing is divided by 0.
  if (divisor == 0) return 100;
  return (static_cast<double>(kProcessorClockHz) / divisor - speed) * 100 / speed;
}

bool SpeedWorksOnChip(uint32_t speed, uint8_t chip) {
  const double error = SpeedErrorPercent(speed, chip);
  return error <= kSpeedTolerancePercent && error >= -kSpeedTolerancePercent;
}

}  // namespace engine
