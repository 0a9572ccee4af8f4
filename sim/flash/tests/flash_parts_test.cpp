/*
 * Checks the flash part table as a whole and its two lookups, by id pair and by name. The first
 * two tests walk the full table, looking for duplicates, wrong sizes and unexpected option
 * combinations, then pin the makers and the number of region layouts. The rest try the lookups
 * with matching and near-miss keys and compare a few rows in detail. Counts, makers and option
 * sets are written out here, so adding a part to the table may mean changing them too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flash_parts.h"

// Must stay outside the unnamed namespace: std::vector's comparison finds it by argument-dependent
// lookup in the namespace of FlashRegion, which does not look into unnamed ones.
inline bool operator==(const FlashRegion& a, const FlashRegion& b) {
  return a.sector_count == b.sector_count && a.sector_size == b.sector_size;
}

namespace {

std::vector<FlashRegion> Regions(const FlashDescriptor& part) {
  return {part.regions, part.regions + part.region_count};
}

TEST(FlashParts, EveryRowIsConsistent) {
  ASSERT_EQ(kFlashPartCount, 70u);
  const std::set<uint16_t> option_values = {0x0000, 0x0001, 0x0003, 0x0004, 0x0009, 0x000B};
  std::set<std::pair<uint16_t, uint16_t>> ids;
  std::set<std::string> names;
  for (uint32_t i = 0; i < kFlashPartCount; ++i) {
    const FlashDescriptor& part = kFlashParts[i];
    SCOPED_TRACE(part.part_name);
    EXPECT_LE(std::strlen(part.part_name), 13u);
    EXPECT_TRUE(names.insert(part.part_name).second) << "part name twice";
    // insert reports false in second when the pair is already there. A duplicate pair would make
    // the lookup by id ambiguous.
    EXPECT_TRUE(ids.insert({part.device_id, part.maker_id}).second) << "id pair twice";
    EXPECT_TRUE(part.flash_size == 0x80000 || part.flash_size == 0x100000 ||
                part.flash_size == 0x200000);
    // For AM29LV400BB: 0x4000 + 2 * 0x2000 + 0x8000 + 7 * 0x10000 = 0x80000.
    EXPECT_EQ(FlashRegionBytes(part.regions, part.region_count), part.flash_size);
    EXPECT_TRUE(part.region_count == 1 || part.region_count == 2 || part.region_count == 4 ||
                part.region_count == 6);
    EXPECT_TRUE(part.command_set == kCommandSetAmd || part.command_set == kCommandSetIntel);
    EXPECT_TRUE(option_values.count(part.options)) << std::hex << part.options;
    if (part.options & kOptionBlockLock) {
      EXPECT_EQ(part.command_set, kCommandSetIntel);
    }
  }
}

TEST(FlashParts, TwelveMakersEachWithOneIdAndEighteenLayouts) {
  std::map<std::string, uint16_t> makers;
  std::set<const FlashRegion*> layouts;
  for (uint32_t i = 0; i < kFlashPartCount; ++i) {
    const FlashDescriptor& part = kFlashParts[i];
    // emplace keeps an existing entry, so the first row of a maker sets the id that its later rows
    // are compared with.
    auto [it, fresh] = makers.emplace(part.maker_name, part.maker_id);
    EXPECT_EQ(it->second, part.maker_id) << part.part_name;
    // Pointers are collected, not contents: rows that share a table count once, while an equal
    // copy of a table would count again.
    layouts.insert(part.regions);
  }
  const std::map<std::string, uint16_t> expected = {
      {"AMD", 0x0001},     {"AMIC", 0x0037},  {"ATMEL", 0x001F}, {"EON", 0x007F},
      {"FUJITSU", 0x0004}, {"INTEL", 0x0089}, {"MACRONIX", 0x00C2}, {"SANYO", 0x0062},
      {"SHARP", 0x00B0},   {"SST", 0x00BF},   {"ST", 0x0020},    {"TOSHIBA", 0x0098}};
  EXPECT_EQ(makers, expected);
  EXPECT_EQ(layouts.size(), 18u);
}

TEST(FlashParts, LookupNeedsBothCodes) {
  struct Case {
    uint16_t device_id;
    uint16_t maker_id;
    const char* part;  // nullptr: no row
  };
  const Case cases[] = {
      {0x22BA, 0x0001, "AM29LV400BB"}, {0x22BA, 0x0004, "MBM29LV400B"},
      {0x225B, 0x007F, "EN29LV800AB"}, {0x225B, 0x0020, "M29W800DB"},
      {0x88C1, 0x0089, "28F800C3B"},   {0x234A, 0x00BF, "SST39VF1602"},
      {0x1234, 0x0001, nullptr},       {0x22BA, 0x0089, nullptr},
      {0x0000, 0x0000, nullptr},       {0xFFFF, 0xFFFF, nullptr},
  };
  for (const Case& c : cases) {
    const FlashDescriptor* found = FindFlashPart(c.device_id, c.maker_id);
    if (c.part == nullptr) {
      EXPECT_EQ(found, nullptr) << std::hex << c.device_id << "/" << c.maker_id;
    } else {
      // ASSERT leaves the test here, so a missing row is never dereferenced.
      ASSERT_NE(found, nullptr) << c.part;
      EXPECT_STREQ(found->part_name, c.part);
    }
  }
}

TEST(FlashParts, LookupByNameIsExact) {
  for (uint32_t i = 0; i < kFlashPartCount; ++i) {
    // Comparing addresses shows that the lookup returns the table's own row, not a copy or another
    // row.
    EXPECT_EQ(FindFlashPartByName(kFlashParts[i].part_name), &kFlashParts[i]);
  }
  EXPECT_EQ(FindFlashPartByName("AM29LV400"), nullptr);
  EXPECT_EQ(FindFlashPartByName("AM29LV400BBX"), nullptr);
  EXPECT_EQ(FindFlashPartByName(""), nullptr);
  EXPECT_EQ(FindFlashPartByName(nullptr), nullptr);
}

TEST(FlashParts, SpotRows) {
  const FlashDescriptor* bb = FindFlashPartByName("AM29LV400BB");
  ASSERT_NE(bb, nullptr);
  EXPECT_STREQ(bb->maker_name, "AMD");
  EXPECT_EQ(bb->flash_size, 0x80000u);
  EXPECT_EQ(bb->command_set, kCommandSetAmd);
  EXPECT_EQ(bb->options, kOptionEraseSuspend);
  EXPECT_EQ(Regions(*bb),
            (std::vector<FlashRegion>{{1, 0x4000}, {2, 0x2000}, {1, 0x8000}, {7, 0x10000}}));

  const FlashDescriptor* bje = FindFlashPartByName("LH28F800BJE");
  ASSERT_NE(bje, nullptr);
  EXPECT_EQ(bje->maker_id, 0x00B0);
  EXPECT_EQ(bje->device_id, 0x00EC);
  EXPECT_EQ(bje->command_set, kCommandSetIntel);
  EXPECT_EQ(bje->options, 0x000B);
  EXPECT_EQ(Regions(*bje), (std::vector<FlashRegion>{{15, 0x10000}, {8, 0x2000}}));

  const FlashDescriptor* dl = FindFlashPartByName("AM29DL800BT");
  ASSERT_NE(dl, nullptr);
  // Regions are in address order, so equal sizes that are not adjacent stay separate: 0x8000 and
  // 0x4000 each appear twice. The sum is 0xE0000 + 0x20000 = 0x100000.
  EXPECT_EQ(Regions(*dl), (std::vector<FlashRegion>{{14, 0x10000}, {1, 0x4000}, {1, 0x8000},
                                                    {4, 0x2000}, {1, 0x8000}, {1, 0x4000}}));

  EXPECT_EQ(FindFlashPartByName("MX29LV400B")->options, 0x0000);
  EXPECT_EQ(FindFlashPartByName("LE28FV4101T")->options, kOptionNoDq5);
  for (const char* name : {"SST39VF1601", "SST39VF1602"}) {
    const FlashDescriptor* sst = FindFlashPartByName(name);
    EXPECT_EQ(Regions(*sst), (std::vector<FlashRegion>{{512, 0x1000}})) << name;
  }
}

}  // namespace
