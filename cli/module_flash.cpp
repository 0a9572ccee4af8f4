/*
 * Formats offsets and sizes for the subcommands' lines, and wraps the flash job's CRC and
 * sector-map calls for them. The CRC helpers leave the result to the caller to judge, while the
 * range check and the map reader record a refusal or failure in the outcome themselves, so their
 * caller only has to return.
 */
#include "module_flash.h"

#include <cstdio>

#include "engine/status_text.h"
#include "flash_job.h"
#include "host_files.h"
#include "image_source.h"

namespace cli {

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string SizeText(uint32_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

uint16_t Crc16(const uint8_t* data, uint32_t length, uint16_t crc) {
  job::Crc16Update(data, length, crc, crc);
  return crc;
}

int DeviceCrc(engine::Engine& engine, uint32_t offset, uint32_t length, uint16_t& crc) {
  return job::DeviceCrc16(engine, offset, length, crc, Interrupted);
}

std::optional<uint64_t> RangeInFlash(uint32_t offset, std::optional<uint32_t> length, uint32_t total,
                                     RunOutcome& outcome) {
  // The offset is tested first because total - offset is unsigned and would wrap for an offset
  // past the end. With total 0x100000 and offset 0x0FFF00, no length gives 256 bytes; an offset
  // equal to total gives an accepted range of 0 bytes, so callers must be ready for an empty one.
  const uint64_t bytes = length ? *length : (offset <= total ? total - offset : 0);
  if (offset <= total && bytes <= total - offset) return bytes;
  Refuse(outcome, kExitUsage,
         "the range " + Hex(offset, 6) + " + " + std::to_string(bytes) + " bytes is not inside the flash (" +
             std::to_string(total) + " bytes, 0x000000 to " + Hex(total - 1, 6) + ")");
  return std::nullopt;
}

bool ReadMap(engine::Engine& engine, job::SectorMap& map, RunOutcome& outcome) {
  std::optional<uint32_t> failedSector;
  if (int status = job::ReadSectorMap(engine, map, &failedSector); status != engine::kStatusOk) {
    Failure(outcome, kExitFlashFailed, status,
            failedSector ? "cannot read sector " + std::to_string(*failedSector) : "cannot read the sector count");
    return false;
  }
  return true;
}

}  // namespace cli
