/*
 * Looks for the fastest line speed that the burner can hold by trying the speed table from its end
 * downwards, and puts the outcome into words. PickLineSpeed records why each faster speed was
 * passed over; StepDownLineSpeed applies the same tests below the current speed but returns only
 * the result. Both act through TrySpeed on the live session, and both stop at once when the burner
 * is lost.
 */
#include "speed_pick.h"

#include <cstdio>

#include "block_writer.h"
#include "engine/engine.h"
#include "engine/line_speed.h"
#include "engine/session.h"

namespace job {

SpeedPick PickLineSpeed(engine::Engine& engine, uint32_t adapterMaxSpeed) {
  SpeedPick pick;
  pick.speed = engine.LineSpeed();
  pick.tries = (AskBurnerFeatures(engine).bits & wire::kFeatureSpeedTry) != 0;
  if (!pick.tries) return pick;
  const uint8_t chip = engine.SessionChipId();
  // Stopping at the first speed not above the current one needs a table in rising order.
  for (auto speed = engine::kBurnerSpeeds.rbegin(); speed != engine::kBurnerSpeeds.rend() && *speed > pick.speed;
       ++speed) {
    SpeedStep step{*speed, SpeedVerdict::kTaken};
    // The tests that send no try come first, and the first that fails gives the verdict. An
    // adapter maximum of 0 turns this one off.
    if (adapterMaxSpeed != 0 && *speed > adapterMaxSpeed) {
      step.verdict = SpeedVerdict::kAdapterCannot;
    } else if (!engine::SpeedWorksOnChip(*speed, chip)) {
      step.verdict = SpeedVerdict::kChipMisses;
    } else if (!engine.PortSupportsSpeed(*speed)) {
      step.verdict = SpeedVerdict::kPortCannot;
    } else {
      switch (engine.TrySpeed(*speed)) {
        case engine::SpeedTryOutcome::kTaken: break;
        case engine::SpeedTryOutcome::kFellBack: step.verdict = SpeedVerdict::kLineGarbles; break;
        case engine::SpeedTryOutcome::kNotTried: step.verdict = SpeedVerdict::kPortCannot; break;
        case engine::SpeedTryOutcome::kLost: pick.lost = true; break;
      }
    }
    // Leaves before the push, so the speed that lost the burner is not among the steps.
    if (pick.lost) break;
    pick.steps.push_back(step);
    if (step.verdict == SpeedVerdict::kTaken) break;
  }
  pick.speed = engine.LineSpeed();
  return pick;
}

uint32_t StepDownLineSpeed(engine::Engine& engine, uint32_t adapterMaxSpeed, bool& lost) {
  lost = false;
  const uint32_t from = engine.LineSpeed();
  for (auto speed = engine::kBurnerSpeeds.rbegin(); speed != engine::kBurnerSpeeds.rend(); ++speed) {
    // Skips rather than stops, since the walk starts at the fastest entry: from 921600, that entry
    // and those above it are passed over.
    if (*speed >= from || (adapterMaxSpeed != 0 && *speed > adapterMaxSpeed) ||
        !engine::SpeedWorksOnChip(*speed, engine.SessionChipId()) || !engine.PortSupportsSpeed(*speed)) {
      continue;
    }
    switch (engine.TrySpeed(*speed)) {
      case engine::SpeedTryOutcome::kTaken: return *speed;
      case engine::SpeedTryOutcome::kLost: lost = true; return 0;
      // A try that fell back or was not made leaves the next slower speed to be considered.
      default: break;
    }
  }
  return 0;
}

std::string SpeedStepText(const SpeedStep& step, uint8_t chipId, uint32_t adapterMaxSpeed) {
  const std::string speed = std::to_string(step.speed) + " bit/s: ";
  switch (step.verdict) {
    case SpeedVerdict::kTaken: return speed + "taken, a line test passed both ways";
    case SpeedVerdict::kAdapterCannot:
      return speed + "passed over, the adapter tops out at " + std::to_string(adapterMaxSpeed) + " bit/s";
    case SpeedVerdict::kChipMisses: {
      char error[32];
      std::snprintf(error, sizeof error, "%+.1f %%", engine::SpeedErrorPercent(step.speed, chipId));
      char chip[8];
      std::snprintf(chip, sizeof chip, "0x%02X", chipId);
      return speed + "passed over, chip " + chip + " misses it by " + error;
    }
    case SpeedVerdict::kPortCannot: return speed + "passed over, the port cannot be set to it";
    case SpeedVerdict::kLineGarbles: return speed + "tried, the line garbled the line test; back at the speed before";
  }
  return speed;
}

std::string SpeedPickText(const SpeedPick& pick) {
  const std::string speed = "Line speed " + std::to_string(pick.speed) + " bit/s";
  // Tested before the steps: a lost burner adds no step of its own, so the later texts would
  // wrongly report a working speed.
  if (pick.lost) return "the burner was lost in a speed try";
  if (!pick.tries) return speed + ": this burner offers no speed tries";
  // Picking ends at a taken speed, so only the last step can hold that verdict.
  if (!pick.steps.empty() && pick.steps.back().verdict == SpeedVerdict::kTaken) {
    return speed + ", the fastest that passed a line test";
  }
  return speed + ", the safe speed: no faster one passed";
}

}  // namespace job
