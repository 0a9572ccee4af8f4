// Comparing the flash with image bytes without reading it back: the module computes a
// checksum of a flash range and the host the same over the bytes. A CRC-32 where the
// burner offers it (it misses one wrong image in about four thousand million), else the
// CRC-16 that every burner computes (one in 65,536).
#pragma once

#include <cstdint>
#include <functional>

#include "block_writer.h"
#include "engine/engine.h"
#include "protocol.h"

namespace job {

// The module's CRC-16 of a range, asked for in its CrcStretches chained through the
// initial value. Stops early, with the status so far, when stop() turns true between
// stretches.
engine::Status DeviceCrc16(engine::Engine& engine, uint32_t offset, uint32_t length, uint16_t& crc,
                const std::function<bool()>& stop = {});

class FlashChecksum {
 public:
  // CRC-32 when crc32, else CRC-16.
  explicit FlashChecksum(bool crc32 = false) : crc32_(crc32) {}
  // The one that a burner of these features offers.
  static FlashChecksum Offered(const BurnerFeatures& offered) {
    return FlashChecksum((offered.bits & wire::kFeatureCrc32) != 0);
  }

  bool IsCrc32() const { return crc32_; }
  const char* Name() const { return crc32_ ? "CRC-32" : "CRC-16"; }
  int HexDigits() const { return crc32_ ? 8 : 4; }

  // The checksum of length bytes: the usual CRC-32 (inverted), or CRC-16/MODBUS.
  uint32_t OfBytes(const uint8_t* bytes, uint32_t length) const;
  // The module's checksum of the flash range, the same value as OfBytes of bytes equal
  // to the range's; asked in stretches that the burner answers within the link's
  // time-out. Stops early, with the status so far, when stop() turns true between
  // stretches (value is then of no use).
  engine::Status OfFlash(engine::Engine& engine, uint32_t offset, uint32_t length, uint32_t& value,
              const std::function<bool()>& stop = {}) const;

 private:
  bool crc32_;
};

}  // namespace job
