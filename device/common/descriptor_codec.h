// The flash descriptor on the wire, in one place for both ends: the open-flash response
// carries it, the open-with-descriptor request too. Field order: part name, maker name
// (texts with their NUL), u16 device id, u16 maker id, u32 flash size, u8 region count,
// per region u32 sector count and u32 sector size, u8 command set, u16 option bits.
// protocol.h's kDescriptorFixedFields, kDescriptorRegionSize and kDescriptorTrailer
// measure the fields after the texts.
//
// Freestanding and header-only, as field_codec.h, whose writers and readers it uses.
#pragma once

#include <stdint.h>

#include "field_codec.h"

// Writes the descriptor of record with the two texts given (the record's own, or empty
// ones) and advances the cursor past it.
template <typename Record>
inline void PutDescriptor(const Record& record, const char* part_name, const char* maker_name,
                          uint8_t*& cursor) {
  PutText(part_name, cursor);
  PutText(maker_name, cursor);
  PutU16(record.device_id, cursor);
  PutU16(record.maker_id, cursor);
  PutU32(record.flash_size, cursor);
  PutU8(record.region_count, cursor);
  for (uint8_t i = 0; i < record.region_count; ++i) {
    PutU32(record.regions[i].sector_count, cursor);
    PutU32(record.regions[i].sector_size, cursor);
  }
  PutU8(record.command_set, cursor);
  PutU16(record.options, cursor);
}

// Field reads straight off a cursor, for bytes already measured to hold them.
struct CursorFields {
  const uint8_t*& cursor;
  uint8_t GetU8() { return ::GetU8(cursor); }
  uint16_t GetU16() { return ::GetU16(cursor); }
  uint32_t GetU32() { return ::GetU32(cursor); }
};

// Reads the fields after the two texts from in (anything with GetU8, GetU16 and
// GetU32) into record, the regions into regions, as many as capacity holds (the rest
// are read past). Returns the region count as sent; record.region_count is left to the
// caller.
template <typename Fields, typename Record, typename Region>
inline uint8_t GetDescriptorFields(Fields& in, Record& record, Region* regions, uint32_t capacity) {
  record.device_id = in.GetU16();
  record.maker_id = in.GetU16();
  record.flash_size = in.GetU32();
  const uint8_t count = in.GetU8();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t sector_count = in.GetU32();
    const uint32_t sector_size = in.GetU32();
    if (i < capacity) {
      regions[i].sector_count = sector_count;
      regions[i].sector_size = sector_size;
    }
  }
  record.command_set = in.GetU8();
  record.options = in.GetU16();
  return count;
}
