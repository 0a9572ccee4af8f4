// The burner's line speed picked by trying (--speed auto): the session opens at the
// safe speed, then the burner tries the fastest speed of its table that the module's
// chip makes, the port takes and the adapter (when its largest speed is known) carries,
// stepping down the table until a try passes its line test (engine/line_speed.h). Each
// speed above the one taken says why it was passed over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {
class Engine;
}

namespace job {

// JobOptions::speed and the session openings: pick the speed by trying.
inline constexpr uint32_t kAutoSpeed = 0;

enum class SpeedVerdict {
  kTaken,           // a try passed its line test: the burner runs at it
  kAdapterCannot,   // above the adapter's largest speed
  kChipMisses,      // the module's UART misses it by more than the tolerance
  kPortCannot,      // the port cannot be set to it
  kLineGarbles,     // tried: the line test failed and the burner went back
};
struct SpeedStep {
  uint32_t speed = 0;
  SpeedVerdict verdict = SpeedVerdict::kTaken;
};

struct SpeedPick {
  uint32_t speed = 0;  // the line speed afterwards
  // The speeds above it, fastest first, and it when taken by a try.
  std::vector<SpeedStep> steps;
  bool tries = true;   // the burner offers speed tries (else it stays at the safe speed)
  bool lost = false;   // a try left the burner answering at neither speed: the session is gone
};

// On an open session at the safe speed. adapterMaxSpeed: the adapter's largest speed, 0
// when not known.
SpeedPick PickLineSpeed(engine::Engine& engine, uint32_t adapterMaxSpeed);

// In a run at a speed picked by trying: after this many line failures mended since the
// pick (or the last step down), the burner steps down to the next slower speed of the
// table that passes a try.
inline constexpr uint32_t kFailuresBeforeStepDown = 2;
// StepDownLineSpeed: from the engine's line speed to the fastest slower one that the
// chip makes, the port takes and the adapter carries and that passes a try; 0 when
// none did (the burner stays where it is), and lost set when a try lost the burner.
uint32_t StepDownLineSpeed(engine::Engine& engine, uint32_t adapterMaxSpeed, bool& lost);

// "4000000 bit/s: passed over, chip 0x23 misses it by +4.3 %", for each step; and the
// closing line ("Line speed 921600 bit/s, the fastest that passed a line test").
std::string SpeedStepText(const SpeedStep& step, uint8_t chipId, uint32_t adapterMaxSpeed);
std::string SpeedPickText(const SpeedPick& pick);

}  // namespace job
