// The flash's layout as a value, and the plans made from it: the sector map is read
// from the burner once per session (or built from a part's region table), and pure
// functions answer the rest: which sectors cover a range, what a run erases, how an
// info table groups the sectors, and the stretches in which the CRC-16 is asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "burner/flash/flash_descriptor.h"
#include "engine/engine.h"

namespace job {

// One sector of the flash, all chips together (on a 32-bit bus a pair of chip sectors
// side by side): its index in the burner's map, where it starts, its bytes.
struct Sector {
  uint32_t index;
  uint32_t offset;
  uint32_t size;

  uint64_t End() const { return uint64_t{offset} + size; }
  bool operator==(const Sector&) const = default;
};

// The flash's sectors, lowest address first, numbered as the burner numbers them.
using SectorMap = std::vector<Sector>;

// Reads the open flash's sector map from the engine's burner: the sector count, then each
// sector. Returns the first status that is not 0; the map then holds the sectors read
// before it, and failedSector (when given) the index whose lookup failed, or nothing
// when the count itself failed.
engine::Status ReadSectorMap(engine::Engine& engine, SectorMap& map, std::optional<uint32_t>* failedSector = nullptr);

// The map that the burner reports for a flash of chipCount chips of this region table
// (each region's sectors chipCount times as large).
SectorMap SectorMapOf(const FlashRegion* regions, uint8_t regionCount, uint32_t chipCount);

// The sectors that hold bytes of [offset, offset + length), in address order; none for
// an empty range.
std::vector<Sector> CoveringSectors(const SectorMap& map, uint64_t offset, uint64_t length);

// What the job erases when the image's area is not blank.
enum class EraseScope {
  kAll,     // every sector of the flash (the dialog's behaviour)
  kNeeded,  // the sectors that the image covers
};

// The sectors to erase, in the order they are erased, for an image of imageLength
// bytes at offset 0.
std::vector<Sector> ErasePlan(const SectorMap& map, EraseScope scope, uint64_t imageLength);

// A stretch of the flash: where it starts, its bytes.
struct Stretch {
  uint32_t offset;
  uint32_t length;

  bool operator==(const Stretch&) const = default;
};

// A flash sector that holds bytes of the image: its index, where it lies, and the
// image's bytes in it (from its start).
struct SectorSpan {
  uint32_t index;
  uint32_t offset;
  uint32_t size;
  uint32_t imageBytes;

  bool operator==(const SectorSpan&) const = default;
};

// The sectors that an image of imageLength bytes at offset 0 covers, each with the
// image's bytes in it: what skipping identical sectors compares, and erases and
// programs where they differ.
std::vector<SectorSpan> ImageSpans(const SectorMap& map, uint64_t imageLength);

// What a run does to the flash once it has looked at it: the sectors to erase, in
// order, and the image's ranges to program at their own flash offsets. The job carries
// any plan out in one loop.
struct WritePlan {
  std::vector<SectorSpan> erase;
  // Each sector is blank-checked (its image bytes) first and erased only when not blank.
  bool blankCheckFirst = false;
  std::vector<Stretch> program;
  // Image bytes found identical and left alone: confirmed before anything is written.
  uint32_t identicalBytes = 0;
};

// A plain run: nothing to erase when the image's area is blank, otherwise the ErasePlan
// of the map; the whole image programmed.
WritePlan PlainWritePlan(const SectorMap& map, EraseScope scope, uint32_t imageLength, bool areaBlank);

// A run that skips identical sectors: of the image's sectors (ImageSpans), the ones not
// identical are erased where not blank and programmed.
WritePlan DifferingWritePlan(const std::vector<SectorSpan>& sectors, const std::vector<bool>& identical);

// Consecutive sectors of one size, as a table of the map lists them.
struct SectorRun {
  uint32_t first;   // index of its first sector
  uint32_t count;
  uint32_t offset;  // where its first sector starts
  uint32_t size;    // bytes of each of its sectors

  uint32_t Last() const { return first + count - 1; }
  uint64_t End() const { return offset + uint64_t{count} * size; }
  bool operator==(const SectorRun&) const = default;
};
std::vector<SectorRun> EqualSizeRuns(const SectorMap& map);

// The module's CRC-16 of a range is asked for in stretches of at most kCrcStretch
// bytes (the CRC-32's stretch), chained through the initial value, so that each answer
// comes well within the link's time-out.
inline constexpr uint32_t kCrcStretch = engine::kFlashCrc32Stretch;
// The stretches of [offset, offset + length), in order; none for an empty range.
std::vector<Stretch> CrcStretches(uint32_t offset, uint32_t length);

}  // namespace job
