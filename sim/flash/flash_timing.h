// How long the simulated flash chips stay busy.
#pragma once

#include <cstdint>

namespace sim {

struct FlashTiming {
  uint64_t amd_program_ns;      // one word, AMD-style parts
  uint64_t amd_erase_ns;        // one sector, AMD-style parts
  uint64_t intel_program_ns;    // one word, Intel-style parts
  uint64_t intel_erase_ns;      // one block, Intel-style parts
  uint64_t suspend_latency_ns;  // from an erase suspend command until the erase stands still

  // Short busy times for tests: every operation still takes a little time, so status
  // polling is exercised.
  static constexpr FlashTiming Fast() { return {1'000, 50'000, 1'000, 50'000, 1'000}; }

  // Datasheet-typical times for the demo and the benchmarks.
  static constexpr FlashTiming Realtime() {
    return {9'000, 700'000'000, 12'000, 1'000'000'000, 20'000};
  }
};

}  // namespace sim
