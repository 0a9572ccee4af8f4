/*
 * Compares the flash with the image unit by unit across the uncertain range, then blank-checks the
 * remainder and erases sectors only if that finds programmed bytes. An engine failure ends the
 * work at once, so each step can rely on those before it. On success the status keeps its default
 * and the caller resumes at the offset given.
 */
#include "write_mending.h"

#include <algorithm>

namespace job {

WriteMend MendLostWrite(engine::Engine& engine, const FlashChecksum& checksum, const uint8_t* image,
                        const LostWrite& lost, SectorMap& map) {
  WriteMend mend;
  mend.failureOffset = lost.from;
  if (!engine.BackInStep()) {
    mend.status = engine::kStatusCommunicationError;
    return mend;
  }
  if (lost.blocks) {
    uint32_t failureOffset = lost.from;
    if (engine::Status status = engine.FlashFinishBlocks(failureOffset); status != engine::kStatusOk) {
      mend.status = status;
      // After a line failure the reported offset stays at the start of the range.
      if (status != engine::kStatusCommunicationError) mend.failureOffset = failureOffset;
      return mend;
    }
  }
  uint32_t at = lost.from;
  for (; at < lost.to; at += std::min(lost.unit, lost.to - at)) {
    // The last unit may be short: 2500 bytes in units of 1024 give 1024, 1024 and 452.
    const uint32_t n = std::min(lost.unit, lost.to - at);
    uint32_t onFlash = 0;
    if (engine::Status status = checksum.OfFlash(engine, at, n, onFlash); status != engine::kStatusOk) {
      mend.status = status;
      mend.failureOffset = at;
      return mend;
    }
    if (onFlash != checksum.OfBytes(image + at, n)) break;
  }
  mend.resumeAt = at;
  if (at == lost.to) return mend;

  const engine::Status blank = engine.FlashBlankCheck(at, lost.to - at);
  if (blank == engine::kStatusOk) return mend;
  mend.failureOffset = at;
  if (blank != engine::kStatusAreaNotBlank) {
    mend.status = blank;
    return mend;
  }
  if (map.empty()) {
    if (engine::Status status = ReadSectorMap(engine, map); status != engine::kStatusOk) {
      mend.status = status;
      return mend;
    }
  }
  const std::vector<Sector> touched = CoveringSectors(map, at, lost.to - at);
  for (const Sector& sector : touched) {
    if (engine::Status status = engine.FlashEraseSector(sector.offset, sector.size); status != engine::kStatusOk) {
      mend.status = status;
      mend.failureOffset = sector.offset;
      return mend;
    }
    ++mend.sectorsErased;
  }
  // Erasing also cleared bytes before the mismatch: with a sector at 4096 and a mismatch at 5120,
  // writing restarts at 4096.
  if (!touched.empty()) mend.resumeAt = touched.front().offset;
  return mend;
}

}  // namespace job
