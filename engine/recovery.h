// Recovery: bringing back a module that a run left running the flash burner (a killed
// process, a pulled cable, a lost frame, or a later run whose switch sentence and
// initial load the burner took for frames of its own).
//
// The burner waits, without time-out, for the rest of whatever frame it is in, or for
// the host's answer to its last response. Zero bytes end either: a frame of any
// announced length (the burner reads a frame that is too long for it off the line in
// full, at most 65535 + 1 bytes after its length field) and then make empty frames of
// three bytes, each answered with one byte. Once the line is quiet, an answer to a
// single zero shows that the zero ended a frame: the burner is at a frame start. Then
// a version request tells that it is our burner, and the end-session command sends
// the module back to its NMEA firmware.
//
// A burner busy with a long erase (up to the erase bound) reads nothing until it is
// done; RecoverModule therefore keeps looking for that long before it gives up.
//
// The operations are an engine's (engine.h): on its port, which the path operations
// open and close themselves. Their contracts are here.
#pragma once

#include <cstdint>

#include "protocol.h"

namespace engine {

// The most zeros that end any frame the burner can be in: the largest length field,
// its payload and checksum.
inline constexpr uint32_t kLongestFrameBytes = 2 + 0xFFFF + 1;
// Zeros that end any frame of our own (at most a write-block request of the largest
// stream), or the wait for the answer to the burner's response: enough after a lost or
// garbled frame, or a run killed in the middle of a block.
inline constexpr uint32_t kOwnFrameZeros = 17 * 1024;

static_assert(kOwnFrameZeros > wire::kWriteBlockHeader + wire::kBlockStreamMax + 3 + 256);

// What one attempt found.
struct BurnerRecovery {
  bool found = false;  // our burner answered a version request
  bool ended = false;  // and acknowledged the end of its session
  uint32_t speed = 0;  // the line speed at which it answered
};

// LinkResynchronise(zeroBudget), on the open port at its current speed: brings the
// burner to a frame start with at most zeroBudget zeros. False when nothing answered
// within them, or when the line stayed busy (NMEA, or noise at another speed).

// EndBurnerSession(zeroBudget), on the open port at its current speed: resynchronises
// and ends the burner's session, in up to three attempts (an end whose answer was lost
// leaves the burner waiting for the host's answer, which the next attempt's first zero
// gives). The result tells what was found; found stays false when no burner is in step
// at this speed.

// FindBurner(path, speeds, zeroBudget, portOpened): one pass over the speeds, in the
// order given, on the device at path: at each speed that the port takes,
// EndBurnerSession with zeroBudget zeros. Stops at the first speed where a burner
// answers. portOpened is false when the device could not be opened.

// RecoverModule(path, nmeaSpeed, burnerSpeeds, busyWaitMs, say): the whole recovery of
// a module on the device at path, whose firmware talks NMEA at
// nmeaSpeed and whose burner may run at any of burnerSpeeds (the likeliest first):
//   1. a short burst of zeros at the likely speeds: those before kFallbackSpeed in the
//      list (a speed asked for), and kFallbackSpeed (the common case: a run killed at
//      its own speed);
//   2. a listen for NMEA: a module that talks it needs nothing;
//   3. passes over every speed, short and then long enough to end any frame, again
//      and again until busyWaitMs have passed since the start, for a burner busy with
//      a long erase;
//   4. after a burner ended its session, a listen for NMEA again.
// say, when set, hears each step in a few words.
enum class RecoveryOutcome {
  kEnded,           // a burner ended its session and the firmware talks NMEA again
  kEndedNoNmea,     // a burner ended its session, but no NMEA is heard at nmeaSpeed
  kNothingToReset,  // no burner, and the firmware talks NMEA
  kNotFound,        // no burner answered at any speed, and no NMEA is heard
  kCannotOpen,      // the device could not be opened
};
struct ModuleRecovery {
  RecoveryOutcome outcome = RecoveryOutcome::kNotFound;
  uint32_t burnerSpeed = 0;  // where the burner answered
};

// HearNmea(path, speed, listenMs): listens at speed for up to listenMs for the start of
// an NMEA sentence from the module's firmware ("$G"). Opens and closes the port itself.

}  // namespace engine
