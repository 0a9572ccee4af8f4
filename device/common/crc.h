// The CRCs of both ends, one table lookup per byte, without a final inversion, so that
// ranges chain:
// - CRC-16/MODBUS (reflected polynomial 0xA001, from 0xFFFF): the described check of an
//   image, which every burner computes over the flash;
// - CRC-32 (reflected polynomial 0xEDB88320, from 0xFFFFFFFF; invert the end result for
//   the usual CRC-32 of the bytes): our burner's CRC-32 command and its check of each
//   write block.
// The host computes the same over the image.
//
// Shared by freestanding device code (C++17) and the host.
#pragma once

#include <stdint.h>

namespace crc {

template <typename Value>
struct Table {
  Value entry[256];
};

template <typename Value>
constexpr Table<Value> MakeReflectedTable(Value polynomial) {
  Table<Value> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    Value value = static_cast<Value>(i);
    for (int bit = 0; bit < 8; ++bit) {
      value = static_cast<Value>((value & 1) != 0 ? (value >> 1) ^ polynomial : value >> 1);
    }
    table.entry[i] = value;
  }
  return table;
}

inline constexpr Table<uint16_t> kCrc16Table = MakeReflectedTable<uint16_t>(0xA001);
inline constexpr Table<uint32_t> kCrc32Table = MakeReflectedTable<uint32_t>(0xEDB88320u);
static_assert(kCrc16Table.entry[1] == 0xC0C1 && kCrc16Table.entry[255] == 0x4040, "the reflected CRC-16 table");
static_assert(kCrc32Table.entry[1] == 0x77073096u && kCrc32Table.entry[255] == 0x2D02EF8Du,
              "the reflected CRC-32 table");

// The register value after one more byte.
inline uint16_t Crc16Step(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc >> 8) ^ kCrc16Table.entry[(crc ^ byte) & 0xFF]);
}
inline uint32_t Crc32Step(uint32_t crc, uint8_t byte) { return (crc >> 8) ^ kCrc32Table.entry[(crc ^ byte) & 0xFF]; }

// The register value after length more bytes.
inline uint16_t Crc16Update(const uint8_t* bytes, uint32_t length, uint16_t crc) {
  for (uint32_t i = 0; i < length; ++i) crc = Crc16Step(crc, bytes[i]);
  return crc;
}
inline uint32_t Crc32Update(const uint8_t* bytes, uint32_t length, uint32_t crc) {
  for (uint32_t i = 0; i < length; ++i) crc = Crc32Step(crc, bytes[i]);
  return crc;
}

}  // namespace crc
