// The module's own clock in realtime mode. It advances by the timing model (the
// program's instruction and bus cycles, sim/timing_model.h) and by the module's waits,
// never by what the emulation costs the host; the host's pacing only keeps it near the
// wall clock:
//
//  - ahead by more than kLeadNs: the module thread sleeps until the wall clock has
//    caught up with it (so it is never more than kLeadNs plus one look ahead);
//  - behind: the program runs without sleeping, and its next cycles catch the lag up,
//    a late stretch credited rather than lost, as long as the lag stays within
//    kWindowNs; a lag beyond that (a host that did not keep up for that long, a stopped
//    process) is given up: the wall clock's zero moves on, and the sample counts it.
//
// So the module clock stays within [-kWindowNs, +kLeadNs + kLookEveryNs] of the wall
// clock. Module thread only, except Sampled(), which any thread may read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "sim/timing_model.h"

namespace sim {

class ModuleClock {
 public:
  static constexpr uint64_t kLeadNs = 500'000;
  static constexpr uint64_t kLookEveryNs = 100'000;  // module time between looks at the wall clock
  static constexpr uint64_t kWindowNs = 20'000'000;

  ModuleClock();

  // Nanoseconds since the epoch: the module's, and the wall clock's.
  uint64_t Now() const { return static_cast<uint64_t>(ns_); }
  uint64_t WallNs() const;

  void AddCycles(uint64_t cycles) { ns_ += static_cast<double>(cycles) * timing::kNsPerCycle; }
  // Paces the module to the wall clock once it has advanced by kLookEveryNs since the
  // last look: cheap enough to call after every block of code.
  void Tick() {
    if (ns_ >= next_look_ns_) Pace();
  }
  void Pace();
  // The module waited for something outside it (the host, a firmware behaviour's next
  // report) until now: its clock takes the wall clock's time if that is later, but not
  // beyond the deadline it slept for. A sleep that ends late (the host's scheduling) is
  // lag, credited as above: the module still meets that deadline on its own clock, so a
  // program waiting for the host sees each byte at its time on the line.
  void WaitedUntilNow(uint64_t deadline_ns = UINT64_MAX);

  struct Sample {
    uint64_t module_ns = 0;
    uint64_t wall_ns = 0;        // since the start, lag given up included
    int64_t most_ahead_ns = 0;   // the module's largest lead over the wall clock so far
    int64_t most_behind_ns = 0;  // its largest lag (before any was given up)
    uint64_t dropped_ns = 0;     // lag given up in all
  };
  // As of the last look at the wall clock.
  Sample Sampled() const;

 private:
  int64_t Lead(uint64_t wall_ns);
  void Publish(uint64_t wall_ns);

  std::chrono::steady_clock::time_point epoch_;
  double ns_ = 0;
  double next_look_ns_ = 0;
  int64_t most_ahead_ns_ = 0;
  int64_t most_behind_ns_ = 0;
  uint64_t dropped_ns_ = 0;
  std::atomic<uint64_t> sampled_module_ns_{0};
  std::atomic<uint64_t> sampled_wall_ns_{0};
  std::atomic<int64_t> sampled_ahead_ns_{0};
  std::atomic<int64_t> sampled_behind_ns_{0};
  std::atomic<uint64_t> sampled_dropped_ns_{0};
};

}  // namespace sim
