/*
 * Keeps a modelled time close to the steady clock without ever setting it back. Pacing and waiting
 * both measure the lead, schedule the next look and publish the figures; the published atomics are
 * what other threads read, while the plain fields belong to the module's thread.
 */
#include "sim/module_clock.h"

#include <thread>

namespace sim {

ModuleClock::ModuleClock() : epoch_(std::chrono::steady_clock::now()) {}

uint64_t ModuleClock::WallNs() const {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - epoch_).count());
}

// The module's lead over the wall clock now (negative: behind), kept in the extremes.
int64_t ModuleClock::Lead(uint64_t wall_ns) {
  // Both sides are made signed first, since an unsigned difference would wrap when the module is
  // behind.
  const auto lead = static_cast<int64_t>(Now()) - static_cast<int64_t>(wall_ns);
  if (lead > most_ahead_ns_) most_ahead_ns_ = lead;
  if (-lead > most_behind_ns_) most_behind_ns_ = -lead;
  return lead;
}

void ModuleClock::Pace() {
  uint64_t wall = WallNs();
  const int64_t lead = Lead(wall);
  if (lead > static_cast<int64_t>(kLeadNs)) {
    // The sleep covers the whole lead, not just the part above kLeadNs: 600 us ahead sleeps 600
    // us.
    std::this_thread::sleep_for(std::chrono::nanoseconds(lead));
    wall = WallNs();
  } else if (-lead > static_cast<int64_t>(kWindowNs)) {
    // With a lag of 25 ms, 5 ms is given up: the epoch moves 5 ms later and a 20 ms lag remains to
    // be caught up.
    const uint64_t given_up = static_cast<uint64_t>(-lead) - kWindowNs;
    epoch_ += std::chrono::nanoseconds(given_up);
    dropped_ns_ += given_up;
    wall -= given_up;
  }
  next_look_ns_ = ns_ + kLookEveryNs;
  Publish(wall);
}

void ModuleClock::WaitedUntilNow(uint64_t deadline_ns) {
  const uint64_t wall = WallNs();
  const uint64_t until = wall < deadline_ns ? wall : deadline_ns;
  // For a deadline of 10 ms and a wake-up at 12 ms the clock takes 10 ms, leaving 2 ms of lag; a
  // clock already later stays put.
  if (static_cast<double>(until) > ns_) ns_ = static_cast<double>(until);
  Lead(wall);
  next_look_ns_ = ns_ + kLookEveryNs;
  Publish(wall);
}

void ModuleClock::Publish(uint64_t wall_ns) {
  sampled_module_ns_.store(Now(), std::memory_order_relaxed);
  sampled_wall_ns_.store(wall_ns + dropped_ns_, std::memory_order_relaxed);
  sampled_ahead_ns_.store(most_ahead_ns_, std::memory_order_relaxed);
  sampled_behind_ns_.store(most_behind_ns_, std::memory_order_relaxed);
  sampled_dropped_ns_.store(dropped_ns_, std::memory_order_relaxed);
}

// Each load is atomic by itself, but a sample taken during Publish may mix two looks.
ModuleClock::Sample ModuleClock::Sampled() const {
  return {sampled_module_ns_.load(std::memory_order_relaxed), sampled_wall_ns_.load(std::memory_order_relaxed),
          sampled_ahead_ns_.load(std::memory_order_relaxed), sampled_behind_ns_.load(std::memory_order_relaxed),
          sampled_dropped_ns_.load(std::memory_order_relaxed)};
}

}  // namespace sim
