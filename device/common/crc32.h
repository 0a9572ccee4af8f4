// CRC-32 with the reflected polynomial 0xEDB88320, one table lookup per byte, without
// the final inversion, so that ranges chain: start from 0xFFFFFFFF and invert the end
// result for the usual CRC-32 of the bytes. The burner's CRC-32 command and its check of
// each write block compute it on the module; the host computes the same over the image.
//
// Shared by freestanding device code (C++17) and the host.
#pragma once

#include <stdint.h>

namespace crc32 {

struct Table {
  uint32_t entry[256];
};

constexpr Table MakeTable() {
  Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table.entry[i] = value;
  }
  return table;
}

inline constexpr Table kTable = MakeTable();
static_assert(kTable.entry[1] == 0x77073096u && kTable.entry[255] == 0x2D02EF8Du, "the reflected CRC-32 table");

// The register value crc after one more byte.
inline uint32_t Step(uint32_t crc, uint8_t byte) { return (crc >> 8) ^ kTable.entry[(crc ^ byte) & 0xFF]; }

// The register value crc after length more bytes.
inline uint32_t Update(const uint8_t* bytes, uint32_t length, uint32_t crc) {
  for (uint32_t i = 0; i < length; ++i) crc = Step(crc, bytes[i]);
  return crc;
}

}  // namespace crc32
