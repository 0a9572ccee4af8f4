// Test data: the same pseudo-random bytes for the same seed, so a failing test can
// be run again with the very image it failed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace test_support {

inline std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Bytes that Deflate shrinks to a small part, as firmware's padding and tables shrink:
// eight random bytes in every 64, the rest runs and slow counts.
inline std::vector<uint8_t> CompressibleBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes = RandomBytes(count, seed);
  for (size_t i = 0; i < count; ++i) {
    if (i % 64 >= 8) bytes[i] = static_cast<uint8_t>(i % 3 == 0 ? 0xFF : i / 256);
  }
  return bytes;
}

}  // namespace test_support
