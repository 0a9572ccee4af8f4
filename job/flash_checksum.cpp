/*
 * Computes matching checksums on the host and in the module: the result of each stretch seeds the
 * next request, so the final value equals one pass over the whole range.
 */
#include "flash_checksum.h"

#include "crc.h"
#include "engine/status_text.h"
#include "flash_layout.h"
#include "image_source.h"

namespace job {

engine::Status DeviceCrc16(engine::Engine& engine, uint32_t offset, uint32_t length, uint16_t& crc,
                const std::function<bool()>& stop) {
  crc = 0xFFFF;
  for (const Stretch& stretch : CrcStretches(offset, length)) {
    if (stop && stop()) return engine::kStatusOk;
    if (engine::Status status = engine.FlashCrc(stretch.offset, stretch.length, crc, crc); status != engine::kStatusOk) {
      return status;
    }
  }
  return engine::kStatusOk;
}

uint32_t FlashChecksum::OfBytes(const uint8_t* bytes, uint32_t length) const {
  if (crc32_) return ~crc::Crc32Update(bytes, length, 0xFFFFFFFFu);
  uint16_t crc = 0;
  Crc16Update(bytes, length, 0xFFFF, crc);
  return crc;
}

engine::Status FlashChecksum::OfFlash(engine::Engine& engine, uint32_t offset, uint32_t length, uint32_t& value,
                           const std::function<bool()>& stop) const {
  if (!crc32_) {
    uint16_t crc = 0;
    const engine::Status status = DeviceCrc16(engine, offset, length, crc, stop);
    value = crc;
    return status;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (const Stretch& stretch : CrcStretches(offset, length)) {
    // This returns kStatusOk without writing value, so a caller has to check its own stop
    // condition before comparing.
    if (stop && stop()) return engine::kStatusOk;
    if (engine::Status status = engine.FlashCrc32(stretch.offset, stretch.length, crc, crc); status != engine::kStatusOk) {
      return status;
    }
  }
  // Inverted only after the last stretch, because the running value must stay raw to seed the next
  // request. OfBytes ends with the same inversion.
  value = ~crc;
  return engine::kStatusOk;
}

}  // namespace job
