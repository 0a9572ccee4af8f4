// The description of one NOR flash part: identification codes, size, sector layout,
// command-set family and option bits. Rows of the flash part table are such records,
// and so is a description that the host supplies.
//
// Shared by the burner (freestanding, C++17) and the host programs, so it uses
// nothing beyond <stdint.h>.
#pragma once

#include <stdint.h>

// A run of equal sectors: `sector_count` sectors of `sector_size` bytes each.
struct FlashRegion {
  uint32_t sector_count;
  uint32_t sector_size;
};

// The record, over the kind of storage that holds its texts and region table: the rows
// of the part table point at constant data; the host fills storage of its own.
template <typename Text, typename Regions>
struct FlashDescriptorRecord {
  Text part_name;
  Text maker_name;
  uint16_t device_id;
  uint16_t maker_id;
  uint32_t flash_size;          // bytes of one chip
  Regions regions;              // sector layout of one chip, lowest address first
  uint8_t region_count;
  uint8_t command_set;          // kCommandSetAmd or kCommandSetIntel
  uint16_t options;             // kOption... bits
};

// A row of the part table, or a description that the burner holds.
using FlashDescriptor = FlashDescriptorRecord<const char*, const FlashRegion*>;

// Command-set codes.
constexpr uint8_t kCommandSetAmd = 0x41;    // 'A': unlock cycles, autoselect, DQ polling
constexpr uint8_t kCommandSetIntel = 0x49;  // 'I': status register, block lock bits

// Option bits.
constexpr uint16_t kOptionEraseSuspend = 0x0001;  // an erase may be suspended to serve interrupts
constexpr uint16_t kOptionBlockLock = 0x0002;     // blocks have lock bits (Intel-style only)
constexpr uint16_t kOptionNoDq5 = 0x0004;         // no DQ5 time-out flag: poll DQ7 alone
constexpr uint16_t kOptionReadyWait = 0x0008;     // wait for status ready before each command

// Bytes covered by a region table, and its number of sectors.
inline uint32_t FlashRegionBytes(const FlashRegion* regions, uint8_t region_count) {
  uint32_t bytes = 0;
  for (uint8_t i = 0; i < region_count; ++i) {
    bytes += regions[i].sector_count * regions[i].sector_size;
  }
  return bytes;
}

inline uint32_t FlashRegionSectorCount(const FlashRegion* regions, uint8_t region_count) {
  uint32_t count = 0;
  for (uint8_t i = 0; i < region_count; ++i) {
    count += regions[i].sector_count;
  }
  return count;
}
