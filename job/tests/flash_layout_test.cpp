// The flash layout's plans on whole layouts from the part table.
#include "flash_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash_parts.h"

namespace job {
namespace {

std::vector<uint32_t> Indexes(const std::vector<Sector>& sectors) {
  std::vector<uint32_t> indexes;
  for (const Sector& sector : sectors) indexes.push_back(sector.index);
  return indexes;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> indexes;
  for (uint32_t i = first; i <= last; ++i) indexes.push_back(i);
  return indexes;
}

SectorMap MapOf(const char* part, uint32_t chips) {
  const FlashDescriptor& row = *FindFlashPartByName(part);
  return SectorMapOf(row.regions, row.region_count, chips);
}

// Every part, one chip and two: the sectors tile the flash with no gap or overlap, the
// equal-size runs give back every sector, and the plans for the whole flash take it all.
TEST(FlashLayout, EveryPartsMapTilesItsFlash) {
  for (uint32_t p = 0; p < kFlashPartCount; ++p) {
    const FlashDescriptor& part = kFlashParts[p];
    for (uint32_t chips : {1u, 2u}) {
      SCOPED_TRACE(std::string(part.part_name) + " x" + std::to_string(chips));
      const SectorMap map = SectorMapOf(part.regions, part.region_count, chips);
      const uint64_t total = uint64_t{part.flash_size} * chips;
      ASSERT_EQ(map.size(), FlashRegionSectorCount(part.regions, part.region_count));
      uint64_t next = 0;
      for (uint32_t i = 0; i < map.size(); ++i) {
        EXPECT_EQ(map[i].index, i);
        EXPECT_EQ(map[i].offset, next) << "sector " << i;
        EXPECT_GT(map[i].size, 0u);
        next = map[i].End();
      }
      EXPECT_EQ(next, total);

      SectorMap again;
      const std::vector<SectorRun> runs = EqualSizeRuns(map);
      for (size_t r = 0; r < runs.size(); ++r) {
        if (r > 0) {
          EXPECT_NE(runs[r].size, runs[r - 1].size) << "run " << r << " continues the one before";
        }
        for (uint32_t i = 0; i < runs[r].count; ++i) {
          again.push_back({runs[r].first + i, runs[r].offset + i * runs[r].size, runs[r].size});
        }
        EXPECT_EQ(runs[r].End(), again.back().End());
      }
      EXPECT_EQ(again, map);

      EXPECT_EQ(ErasePlan(map, EraseScope::kAll, 1), map);
      EXPECT_EQ(ErasePlan(map, EraseScope::kNeeded, total), map);
      EXPECT_EQ(CoveringSectors(map, 0, total), map);
      const std::vector<SectorSpan> spans = ImageSpans(map, total - 1);
      ASSERT_EQ(spans.size(), map.size());
      EXPECT_EQ(spans.back().imageBytes, map.back().size - 1);
    }
  }
}

// One chip: 16 KiB, 2 x 8 KiB, 32 KiB, then 15 x 64 KiB to 0x100000. Two chips: each
// sector twice as large at twice the offset.
TEST(FlashLayout, CoveringSectors) {
  const struct {
    const char* name;
    uint32_t chips;
    uint64_t offset, length;
    std::vector<uint32_t> sectors;
  } kCases[] = {
      {"one whole sector", 1, 0x4000, 0x2000, {1}},
      {"within one sector", 1, 0x4100, 0x10, {1}},
      {"starts on a boundary, ends inside", 1, 0x6000, 0x2001, {2, 3}},
      {"ends on a boundary", 1, 0x5000, 0x1000, {1}},
      {"two bytes across a boundary", 1, 0x5FFF, 2, {1, 2}},
      {"inside, over several sizes", 1, 0x5000, 0x4000, {1, 2, 3}},
      {"the whole flash", 1, 0, 0x100000, Range(0, 18)},
      {"the last byte", 1, 0xFFFFF, 1, {18}},
      {"past the end", 1, 0xF0000, 0x20000, {18}},
      {"beyond the end", 1, 0x100000, 1, {}},
      {"empty at a boundary", 1, 0x4000, 0, {}},
      {"empty inside a sector", 1, 0x4100, 0, {}},
      {"two chips: one doubled sector", 2, 0x8000, 0x4000, {1}},
      {"two chips: across the doubled boundary", 2, 0xFFFF, 2, {2, 3}},
      {"two chips: the last byte", 2, 0x1FFFFF, 1, {18}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Indexes(CoveringSectors(MapOf("AM29LV800BB", c.chips), c.offset, c.length)), c.sectors);
  }
}

// What a run erases and compares for an image at offset 0, on the same one-chip layout.
TEST(FlashLayout, ErasePlansAndImageSpans) {
  const SectorMap map = MapOf("AM29LV800BB", 1);
  const struct {
    const char* name;
    uint64_t imageLength;
    std::vector<uint32_t> all, needed;
    std::vector<uint32_t> imageBytes;  // per sector that the image covers, from sector 0
  } kCases[] = {
      {"empty image", 0, Range(0, 18), {}, {}},
      {"one byte", 1, Range(0, 18), {0}, {1}},
      {"exactly the first sector", 0x4000, Range(0, 18), {0}, {0x4000}},
      {"a byte into the second", 0x4001, Range(0, 18), {0, 1}, {0x4000, 1}},
      {"into the 32 KiB sector", 0x8800, Range(0, 18), {0, 1, 2, 3}, {0x4000, 0x2000, 0x2000, 0x800}},
      {"larger than the flash", 0x100001, Range(0, 18), Range(0, 18), {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Indexes(ErasePlan(map, EraseScope::kAll, c.imageLength)), c.all);
    EXPECT_EQ(Indexes(ErasePlan(map, EraseScope::kNeeded, c.imageLength)), c.needed);
    if (c.imageLength > 0x100000) continue;  // the job refuses to compare such an image
    std::vector<uint32_t> imageBytes;
    for (const SectorSpan& span : ImageSpans(map, c.imageLength)) {
      EXPECT_EQ(span, (SectorSpan{span.index, map[span.index].offset, map[span.index].size, span.imageBytes}));
      imageBytes.push_back(span.imageBytes);
    }
    EXPECT_EQ(imageBytes, c.imageBytes);
  }
}

// The write plans that the job's one loop carries out: a plain run erases nothing on a
// blank area, else its erase plan (each sector with the image's bytes in it), and
// programs the whole image; a run that skips identical sectors erases (where not blank)
// and programs only the sectors that differ, and starts with the identical bytes
// confirmed.
TEST(FlashLayout, WritePlans) {
  const SectorMap map = MapOf("AM29LV800BB", 1);
  const WritePlan blank = PlainWritePlan(map, EraseScope::kAll, 0x8800, true);
  EXPECT_TRUE(blank.erase.empty());
  EXPECT_EQ(blank.program, (std::vector<Stretch>{{0, 0x8800}}));
  EXPECT_EQ(blank.identicalBytes, 0u);

  const WritePlan all = PlainWritePlan(map, EraseScope::kAll, 0x8800, false);
  ASSERT_EQ(all.erase.size(), map.size());
  EXPECT_FALSE(all.blankCheckFirst);
  EXPECT_EQ(all.erase[3], (SectorSpan{3, 0x8000, 0x8000, 0x800}));
  EXPECT_EQ(all.erase[4].imageBytes, 0u) << "beyond the image";
  EXPECT_EQ(all.program, (std::vector<Stretch>{{0, 0x8800}}));
  EXPECT_EQ(PlainWritePlan(map, EraseScope::kNeeded, 0x8800, false).erase, ImageSpans(map, 0x8800));

  const std::vector<SectorSpan> spans = ImageSpans(map, 0x8800);  // 0x4000, 0x2000, 0x2000, 0x800
  const WritePlan differing = DifferingWritePlan(spans, {true, false, true, false});
  EXPECT_TRUE(differing.blankCheckFirst);
  EXPECT_EQ(differing.erase, (std::vector<SectorSpan>{spans[1], spans[3]}));
  EXPECT_EQ(differing.program, (std::vector<Stretch>{{0x4000, 0x2000}, {0x8000, 0x800}}));
  EXPECT_EQ(differing.identicalBytes, 0x6000u);
  const WritePlan same = DifferingWritePlan(spans, {true, true, true, true});
  EXPECT_TRUE(same.erase.empty());
  EXPECT_TRUE(same.program.empty());
  EXPECT_EQ(same.identicalBytes, 0x8800u);
}

TEST(FlashLayout, InfoGroupsEqualSizeRuns) {
  EXPECT_EQ(EqualSizeRuns(MapOf("AM29LV800BB", 2)), (std::vector<SectorRun>{{0, 1, 0x0, 0x8000},
                                                                               {1, 2, 0x8000, 0x4000},
                                                                               {3, 1, 0x10000, 0x10000},
                                                                               {4, 15, 0x20000, 0x20000}}));
  EXPECT_TRUE(EqualSizeRuns({}).empty());
}

TEST(FlashLayout, CrcStretches) {
  constexpr uint32_t k = kCrcStretch;
  const struct {
    const char* name;
    uint32_t offset, length;
    std::vector<Stretch> stretches;
  } kCases[] = {
      {"zero", 0x1000, 0, {}},
      {"less than one", 0x10, 100, {{0x10, 100}}},
      {"exactly one", 0, k, {{0, k}}},
      {"an exact multiple", 0x20000, 2 * k, {{0x20000, k}, {0x20000 + k, k}}},
      {"a remainder", 0x100, k + 1, {{0x100, k}, {0x100 + k, 1}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CrcStretches(c.offset, c.length), c.stretches);
  }
}

}  // namespace
}  // namespace job
