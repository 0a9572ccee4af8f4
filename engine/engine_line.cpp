#include "engine.h"

#include <chrono>
#include <thread>
#include <vector>

#include "line_speed.h"
#include "session.h"

namespace engine {
namespace {

using Clock = std::chrono::steady_clock;

// The burner's status of the response in the link, and its outputs read by
// readOutputs when that status is 0; the link's failure when the response is not whole.
template <typename ReadOutputs>
Status StatusAnswer(PacketLink& link, ReadOutputs readOutputs) {
  if (const Status exchanged = link.Exchange(); exchanged != kStatusOk) return exchanged;
  const auto status = static_cast<Status>(link.GetU32());
  if (status == kStatusOk) readOutputs();
  if (const Status ended = link.EndResponse(); ended != kStatusOk) return ended;
  return status;
}

}  // namespace

const char* SpeedTryOutcomeName(SpeedTryOutcome outcome) {
  switch (outcome) {
    case SpeedTryOutcome::kTaken: return "taken";
    case SpeedTryOutcome::kFellBack: return "fell back";
    case SpeedTryOutcome::kNotTried: return "not tried";
    case SpeedTryOutcome::kLost: return "lost";
  }
  return "?";
}

uint8_t LinePatternByte(uint32_t offset) {
  static constexpr uint8_t kRuns[] = {0x55, 0xAA, 0x00, 0xFF, 0x0F, 0xF0, 0x01, 0x80, 0x7F, 0xFE, 0x33, 0xCC};
  const uint32_t at = offset % (256 + sizeof kRuns);
  return at < 256 ? static_cast<uint8_t>(at) : kRuns[at - 256];
}

Status Engine::LineTest(const uint8_t* pattern, uint32_t count, uint32_t& wrongBytes) {
  if (count > wire::kLineTestMax) return kStatusInvalidParameter;
  link_.BeginRequest(wire::kOpLineTest);
  link_.PutU16(count);
  link_.PutBytes(pattern, count);
  std::vector<uint8_t> echo(count);
  const Status status = StatusAnswer(link_, [&] { link_.GetBytes(echo.data(), count); });
  if (status != kStatusOk) return status;
  wrongBytes = 0;
  for (uint32_t i = 0; i < count; ++i) wrongBytes += echo[i] != pattern[i];
  return kStatusOk;
}

SpeedTryOutcome Engine::TrySpeed(uint32_t speed) {
  if (!sessionStarted_ || !port_.SupportsSpeed(speed) || !SpeedWorksOnChip(speed, chipId_)) {
    return SpeedTryOutcome::kNotTried;
  }
  return TrySpeedWithDivisor(speed, SpeedDivisor(speed, chipId_));
}

SpeedTryOutcome Engine::TrySpeedWithDivisor(uint32_t speed, uint16_t divisor) {
  const uint32_t oldSpeed = port_.Speed();
  if (!sessionStarted_ || !port_.SupportsSpeed(speed) || divisor < wire::kLowestDivisor) {
    return SpeedTryOutcome::kNotTried;
  }
  if (speed == oldSpeed) return SpeedTryOutcome::kTaken;
  link_.BeginRequest(wire::kOpTrySpeed);
  link_.PutU32(speed);
  link_.PutU16(divisor);
  link_.PutU16(kTryWindowMs);
  const Status answered = StatusAnswer(link_, [] {});
  // A refused request changes nothing; an answer that did not come through leaves the
  // burner at the old speed (it switches only on our kAck), but maybe inside a frame.
  if (answered == kStatusInvalidParameter) return SpeedTryOutcome::kFellBack;
  if (answered != kStatusOk) return InStep(kLongestFrameBytes) ? SpeedTryOutcome::kFellBack : SpeedTryOutcome::kLost;

  // The port drains our acknowledgement at the old speed before it switches.
  const auto switched = Clock::now();
  if (port_.SetSpeed(speed) == kStatusOk) {
    uint8_t pattern[kTryPatternBytes];
    for (uint32_t i = 0; i < kTryPatternBytes; ++i) pattern[i] = LinePatternByte(i);
    uint32_t wrong = 0;
    char version[32];
    if (LineTest(pattern, kTryPatternBytes, wrong) == kStatusOk && wrong == 0 &&
        BurnerVersion(version, sizeof version) == kStatusOk) {
      lineSpeed_ = speed;
      return SpeedTryOutcome::kTaken;
    }
  }
  // The burner goes back by itself once its window has passed, or at once when our
  // bytes at the old speed reach it garbled. What it took in at the wrong speed may have
  // announced a frame of any length: enough zeros to end the longest.
  std::this_thread::sleep_until(switched + std::chrono::milliseconds(kTryWindowMs));
  if (port_.SetSpeed(oldSpeed) == kStatusOk && InStep(kLongestFrameBytes)) return SpeedTryOutcome::kFellBack;
  if (port_.SetSpeed(speed) == kStatusOk && InStep(kLongestFrameBytes)) {
    lineSpeed_ = speed;
    return SpeedTryOutcome::kTaken;
  }
  port_.SetSpeed(oldSpeed);
  return SpeedTryOutcome::kLost;
}

}  // namespace engine
