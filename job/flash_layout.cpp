/*
 * Turns a flash's sector layout into the lists that a run works through. A sector map comes either
 * from the burner, one lookup per sector, or from a region table; the functions after that compute
 * on values alone, with no engine call and no shared state. CoveringSectors is the overlap test
 * beneath both the erase plan and the image spans, and the two write plans are built from those
 * results. Output keeps the order of its input, so the map's address order carries through to
 * erasing and programming.
 */
#include "flash_layout.h"

#include <algorithm>
#include <iterator>

#include "engine/engine.h"
#include "engine/status_text.h"

namespace job {

engine::Status ReadSectorMap(engine::Engine& engine, SectorMap& map, std::optional<uint32_t>* failedSector) {
  map.clear();
  if (failedSector) failedSector->reset();
  uint32_t count = 0;
  if (engine::Status status = engine.FlashSectorCount(count); status != engine::kStatusOk) return status;
  for (uint32_t index = 0; index < count; ++index) {
    Sector sector{index, 0, 0};
    if (engine::Status status = engine.FlashSectorInfo(index, sector.offset, sector.size); status != engine::kStatusOk) {
      if (failedSector) *failedSector = index;
      return status;
    }
    map.push_back(sector);
  }
  return engine::kStatusOk;
}

// Offsets accumulate across regions. With two chips, regions of 1 x 16 KB and 2 x 8 KB give
// sectors of 32, 16 and 16 KB at 0, 32 KB and 48 KB.
SectorMap SectorMapOf(const FlashRegion* regions, uint8_t regionCount, uint32_t chipCount) {
  SectorMap map;
  uint32_t offset = 0;
  for (uint8_t r = 0; r < regionCount; ++r) {
    const uint32_t size = regions[r].sector_size * chipCount;
    for (uint32_t i = 0; i < regions[r].sector_count; ++i) {
      map.push_back({static_cast<uint32_t>(map.size()), offset, size});
      offset += size;
    }
  }
  return map;
}

std::vector<Sector> CoveringSectors(const SectorMap& map, uint64_t offset, uint64_t length) {
  std::vector<Sector> covering;
  if (length == 0) return covering;
  std::copy_if(map.begin(), map.end(), std::back_inserter(covering),
               [&](const Sector& sector) { return sector.offset < offset + length && offset < sector.End(); });
  return covering;
}

std::vector<Sector> ErasePlan(const SectorMap& map, EraseScope scope, uint64_t imageLength) {
  return scope == EraseScope::kAll ? map : CoveringSectors(map, 0, imageLength);
}

std::vector<SectorSpan> ImageSpans(const SectorMap& map, uint64_t imageLength) {
  std::vector<SectorSpan> spans;
  for (const Sector& sector : CoveringSectors(map, 0, imageLength)) {
    // Each covering sector starts below imageLength, so the subtraction below cannot go negative.
    const uint64_t end = std::min(sector.End(), imageLength);
    spans.push_back({sector.index, sector.offset, sector.size, static_cast<uint32_t>(end - sector.offset)});
  }
  return spans;
}

WritePlan PlainWritePlan(const SectorMap& map, EraseScope scope, uint32_t imageLength, bool areaBlank) {
  WritePlan plan;
  if (!areaBlank) {
    for (const Sector& sector : ErasePlan(map, scope, imageLength)) {
      // Under kAll, sectors past the image clamp to their own start and get 0 image bytes.
      const uint64_t imageEnd = std::clamp<uint64_t>(imageLength, sector.offset, sector.End());
      plan.erase.push_back({sector.index, sector.offset, sector.size, static_cast<uint32_t>(imageEnd - sector.offset)});
    }
  }
  plan.program.push_back({0, imageLength});
  return plan;
}

WritePlan DifferingWritePlan(const std::vector<SectorSpan>& sectors, const std::vector<bool>& identical) {
  WritePlan plan;
  plan.blankCheckFirst = true;
  for (size_t i = 0; i < sectors.size(); ++i) {
    const SectorSpan& sector = sectors[i];
    // A sector with no entry in identical counts as differing, so a shorter vector leaves the rest
    // to be written.
    if (i < identical.size() && identical[i]) {
      plan.identicalBytes += sector.imageBytes;
      continue;
    }
    plan.erase.push_back(sector);
    plan.program.push_back({sector.offset, sector.imageBytes});
  }
  return plan;
}

std::vector<SectorRun> EqualSizeRuns(const SectorMap& map) {
  std::vector<SectorRun> runs;
  for (const Sector& sector : map) {
    // Only neighbours merge: sizes 16, 8, 8, 16 give three runs.
    if (!runs.empty() && runs.back().size == sector.size) {
      ++runs.back().count;
    } else {
      runs.push_back({sector.index, 1, sector.offset, sector.size});
    }
  }
  return runs;
}

std::vector<Stretch> CrcStretches(uint32_t offset, uint32_t length) {
  std::vector<Stretch> stretches;
  for (uint32_t done = 0; done < length;) {
    // The last piece takes the remainder: kCrcStretch + 1 bytes give a full stretch and one of 1
    // byte.
    const uint32_t piece = std::min(length - done, kCrcStretch);
    stretches.push_back({offset + done, piece});
    done += piece;
  }
  return stretches;
}

}  // namespace job
