// The embedded ARM test programs (sim/programs) and the host-side frames that start them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern const unsigned char kEchoProgram[];
extern const std::size_t kEchoProgram_length;
extern const unsigned char kSpinProgram[];
extern const std::size_t kSpinProgram_length;
extern const unsigned char kProbeProgram[];
extern const std::size_t kProbeProgram_length;
extern const unsigned char kFlashCpsrProgram[];
extern const std::size_t kFlashCpsrProgram_length;
extern const unsigned char kTickProgram[];
extern const std::size_t kTickProgram_length;

namespace sim::testing {

inline std::vector<uint8_t> Image(const unsigned char* bytes, std::size_t length) {
  return std::vector<uint8_t>(bytes, bytes + length);
}

}  // namespace sim::testing
