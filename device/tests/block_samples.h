// Blocks of image-like bytes for the decoder's tests: each kind stresses the format in its
// own way (literals only, long matches, short matches in text, real ARM code).
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "device_images.h"

namespace device_test {

enum class Kind { kRandom, kErased, kText, kCode, kPeriodic };

inline const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kRandom: return "random";
    case Kind::kErased: return "erased";
    case Kind::kText: return "text";
    case Kind::kCode: return "code";
    case Kind::kPeriodic: return "periodic";
  }
  return "?";
}

// size bytes of the kind; code is the burner's own image, repeated as needed.
inline std::vector<uint8_t> SampleBlock(Kind kind, size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  std::mt19937 random(seed);
  switch (kind) {
    case Kind::kRandom:
      while (bytes.size() < size) bytes.push_back(static_cast<uint8_t>(random()));
      break;
    case Kind::kErased:
      bytes.assign(size, 0xFF);
      break;
    case Kind::kText:
      while (bytes.size() < size) {
        char line[96];
        const unsigned n = random() % 100000;
        std::snprintf(line, sizeof line, "$GPGGA,%06u.00,%04u.%04u,N,%05u.%04u,E,1,%02u,0.9,%u.%u,M*%02X\r\n",
                      n, n % 9000, n % 10000, n % 18000, (n * 7) % 10000, n % 13, n % 500, n % 10, n & 0xFF);
        for (const char* c = line; *c != '\0' && bytes.size() < size; ++c) bytes.push_back(static_cast<uint8_t>(*c));
      }
      break;
    case Kind::kCode:
      while (bytes.size() < size) {
        for (size_t i = 0; i < kBurnerImage_length && bytes.size() < size; ++i) bytes.push_back(kBurnerImage[i]);
      }
      break;
    case Kind::kPeriodic:
      while (bytes.size() < size) bytes.push_back(static_cast<uint8_t>(bytes.size() % 7 * 37));
      break;
  }
  return bytes;
}

// The firmware-like image that the build makes (firmware-image.bin); empty when missing,
// which the caller's size check reports.
inline std::vector<uint8_t> FirmwareImage() {
  std::ifstream file(MAROVALE_FIRMWARE_IMAGE, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace device_test
