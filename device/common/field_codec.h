// Big-endian field writers and readers and the frame checksum of the packet link.
//
// Shared by the host engine and both device programs, so it stays freestanding:
// no library beyond <stdint.h>, no exceptions, everything inline.
#pragma once

#include <stdint.h>

// Store the low 8, 16 or 32 bits of value at the cursor, most significant byte first,
// and advance the cursor past them.
inline void PutU8(uint32_t value, uint8_t*& cursor) {
  *cursor++ = static_cast<uint8_t>(value);
}

inline void PutU16(uint32_t value, uint8_t*& cursor) {
  *cursor++ = static_cast<uint8_t>(value >> 8);
  *cursor++ = static_cast<uint8_t>(value);
}

inline void PutU32(uint32_t value, uint8_t*& cursor) {
  *cursor++ = static_cast<uint8_t>(value >> 24);
  *cursor++ = static_cast<uint8_t>(value >> 16);
  *cursor++ = static_cast<uint8_t>(value >> 8);
  *cursor++ = static_cast<uint8_t>(value);
}

// Read the value at the cursor, most significant byte first, and advance the cursor.
inline uint8_t GetU8(const uint8_t*& cursor) {
  return *cursor++;
}

inline uint16_t GetU16(const uint8_t*& cursor) {
  uint16_t value = static_cast<uint16_t>((cursor[0] << 8) | cursor[1]);
  cursor += 2;
  return value;
}

inline uint32_t GetU32(const uint8_t*& cursor) {
  uint32_t value = (static_cast<uint32_t>(cursor[0]) << 24) | (static_cast<uint32_t>(cursor[1]) << 16) |
                   (static_cast<uint32_t>(cursor[2]) << 8) | static_cast<uint32_t>(cursor[3]);
  cursor += 4;
  return value;
}

// The frame checksum: the low 8 bits of the negated byte sum, so that a whole frame
// (length bytes, payload, checksum) adds up to 0 modulo 256. Zero bytes give 0.
inline uint8_t FrameChecksum(const uint8_t* bytes, uint32_t count) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(-sum);
}

// The seal of a frame that must not end in a zero checksum byte (zeros that complete a
// frame cut off in the middle always make one): 1 when the frame that carries payload
// (length bytes, its seal byte still 0) would end in a zero checksum byte, else 0.
inline uint8_t FrameSeal(const uint8_t* payload, uint32_t length) {
  const uint8_t field[2] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  return static_cast<uint8_t>(FrameChecksum(field, 2) + FrameChecksum(payload, length)) == 0 ? 1 : 0;
}

// Copy a NUL-terminated text and then its NUL to the cursor, and advance the cursor
// past the NUL. An empty text writes the single NUL.
inline void PutText(const char* text, uint8_t*& cursor) {
  do {
    *cursor++ = static_cast<uint8_t>(*text);
  } while (*text++ != '\0');
}
