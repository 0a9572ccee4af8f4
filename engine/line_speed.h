// The burner's line speed after the session has opened: the line test, which sends a
// pattern to the burner and compares what comes back, and the speed try, which moves the
// burner and the port to another speed only once a line test has crossed the line both
// ways at it (the burner's side is in protocol.h; both need kFeatureSpeedTry).
//
// The operations are an engine's (engine.h); their contracts are here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

#include "protocol.h"
#include "serial_port.h"
#include "session.h"

namespace engine {

// The speeds that the burner phase may run at: those of the serial port's table from
// the session's usual speed up, in ascending order.
inline constexpr std::span<const uint32_t> kBurnerSpeeds{
    std::find(std::begin(kPortSpeeds), std::end(kPortSpeeds), kFallbackSpeed), std::end(kPortSpeeds)};
static_assert(kBurnerSpeeds.size() == 14 && kBurnerSpeeds.front() == 115200 && kBurnerSpeeds.back() == 4000000);

// LineTest(pattern, count, wrongBytes): one line test of count bytes (at most
// wire::kLineTestMax). kStatusOk when the answer came whole: wrongBytes then holds the
// bytes that came back other than they went (what the frame's 8-bit sum let through);
// the burner's status for a refused request; kStatusCommunicationError when the request
// or its answer was lost or garbled, after which the burner may be inside a frame
// (BackInStep).

// How a speed try ended.
enum class SpeedTryOutcome {
  kTaken,     // the burner and the port run at the new speed, a line test confirmed it
  kFellBack,  // both are at the old speed again, where the burner answers
  kNotTried,  // the port or the module's chip cannot take the speed: nothing was sent
  kLost,      // the burner answers at neither speed; the port is at the old one
};
const char* SpeedTryOutcomeName(SpeedTryOutcome outcome);

// TrySpeed(speed): the speed try with the divisor of the module's chip for speed
// (SpeedDivisor), confirmed by a line test of kTryPatternBytes and a version request at
// the new speed. When the confirmation fails the engine waits out the rest of the
// burner's window (kTryWindowMs), takes the port back to the old speed and brings the
// burner back in step there; a burner that is not found there is looked for at the new
// speed (it took the try, its answer was lost on the way back). SessionLineSpeed follows.
// TrySpeedWithDivisor(speed, divisor): the same with a divisor of the caller's, for a
// module whose UART should make another rate than the port (a test of a line that
// garbles).
inline constexpr uint16_t kTryWindowMs = 300;
inline constexpr uint32_t kTryPatternBytes = 256;
static_assert(kTryPatternBytes <= wire::kLineTestMax);

// The test pattern: every byte value, then runs that make a receiver at the wrong rate
// misread (alternate bits, long runs of ones and zeros), repeated; the same for each
// offset, so that a run can be checked against it piece by piece.
uint8_t LinePatternByte(uint32_t offset);

}  // namespace engine
