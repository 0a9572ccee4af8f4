#include "engine.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "protocol.h"
#include "session.h"

namespace engine {
namespace {

using Clock = std::chrono::steady_clock;

// Zeros per write while looking for an answer: short for the first kFirstChunksUpTo, so
// that a burner in a frame of ours of the usual size answers soon; then larger, paced at
// the line rate so that the zeros never run far ahead of the burner (queued zeros would
// keep it answering).
constexpr uint32_t kFirstChunk = 64;
constexpr uint32_t kFirstChunksUpTo = 1536;
constexpr uint32_t kLaterChunk = 1024;
// Time for an answer byte beyond the chunk's own time on the wire.
constexpr uint32_t kAnswerSlackMs = 20;
// Once the line is quiet, a burner at a frame start answers the third of single zeros.
// A late answer taken for the answer to the next zero would leave the burner inside a
// frame, so the waits are generous.
constexpr uint32_t kQuietMs = 200;
constexpr uint32_t kSingleZeroWaitMs = 500;
// A module that left the burner resets and starts its firmware's reports; listen a
// little longer than for a module that talks already.
constexpr uint32_t kNmeaAfterEndMs = 5000;

}  // namespace

uint32_t Engine::WireMs(uint32_t bytes) const {
  const uint32_t speed = std::max<uint32_t>(port_.Speed(), 1);
  return static_cast<uint32_t>(uint64_t{bytes} * 10 * 1000 / speed);
}

// Reads and drops what arrives until the line has been quiet for quietMs; false when
// it is still busy after about a second and the time that backlogMs of bytes sent take
// on the wire (NMEA, or noise at the wrong speed). A burner that lags behind the line
// still answers the zeros queued for it: those answers end once it has read them all.
bool Engine::DrainUntilQuiet(uint32_t quietMs, uint32_t backlogMs) {
  const auto giveUp = Clock::now() + std::chrono::seconds(1) + std::chrono::milliseconds(backlogMs);
  uint8_t bytes[256];
  uint32_t done = 0;
  do {
    port_.ReadFor(bytes, sizeof bytes, done, quietMs);
    if (done == 0) return true;
  } while (Clock::now() < giveUp);
  return false;
}

// One attempt: resynchronise, ask for the version, end the session. False when no
// burner is in step, so that another attempt is of no use.
bool Engine::TryEndSession(uint32_t zeroBudget, BurnerRecovery& result) {
  if (!LinkResynchronise(zeroBudget)) return false;
  link_.BeginRequest(wire::kOpVersion);
  if (link_.Exchange() != kStatusOk || link_.GetU32() != 0) return true;
  result.found = true;
  result.speed = port_.Speed();
  link_.BeginRequest(wire::kOpEndSession);
  result.ended = link_.Exchange() == kStatusOk;
  return true;
}

bool Engine::LinkResynchronise(uint32_t zeroBudget) {
  static const uint8_t zeros[kLaterChunk] = {};
  uint8_t answer = 0;
  uint32_t done = 0;
  port_.PurgeInput();
  bool answered = false;
  uint32_t sent = 0;
  while (sent < zeroBudget && !answered) {
    const uint32_t chunk = std::min(sent < kFirstChunksUpTo ? kFirstChunk : kLaterChunk, zeroBudget - sent);
    uint32_t written = 0;
    if (port_.Write(zeros, chunk, written) != kStatusOk || written != chunk) return false;
    sent += chunk;
    port_.ReadFor(&answer, 1, done, WireMs(chunk) + kAnswerSlackMs);
    answered = done > 0;
  }
  if (!answered || !DrainUntilQuiet(kQuietMs, WireMs(sent))) return false;
  // At most three zeros make a frame.
  for (int i = 0; i < 3; ++i) {
    uint32_t written = 0;
    if (port_.Write(zeros, 1, written) != kStatusOk) return false;
    port_.ReadFor(&answer, 1, done, kSingleZeroWaitMs);
    if (done > 0) return true;
  }
  return false;
}

bool Engine::BackInStep() {
  ++retriesMade_;
  return InStep();
}

bool Engine::InStep(uint32_t zeroBudget) {
  char version[32];
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!LinkResynchronise(zeroBudget)) continue;
    if (BurnerVersion(version, sizeof version) == kStatusOk) return true;
  }
  return false;
}

BurnerRecovery Engine::EndBurnerSession(uint32_t zeroBudget) {
  BurnerRecovery result;
  for (int attempt = 0; attempt < 3 && !result.ended; ++attempt) {
    if (!TryEndSession(zeroBudget, result)) break;
  }
  return result;
}

BurnerRecovery Engine::FindBurner(const char* path, std::span<const uint32_t> speeds, uint32_t zeroBudget,
                                  bool& portOpened) {
  BurnerRecovery result;
  portOpened = false;
  for (uint32_t speed : speeds) {
    if (!port_.IsOpen()) {
      if (port_.OpenPath(path, speed) != kStatusOk) {
        port_.Close();
        continue;
      }
    } else if (!port_.SupportsSpeed(speed) || port_.SetSpeed(speed) != kStatusOk) {
      continue;
    }
    portOpened = true;
    result = EndBurnerSession(zeroBudget);
    if (result.found) break;
  }
  port_.Close();
  return result;
}

bool Engine::HearNmea(const char* path, uint32_t speed, uint32_t listenMs) {
  if (port_.OpenPath(path, speed) != kStatusOk) {
    port_.Close();
    return false;
  }
  std::string heard;
  const auto giveUp = Clock::now() + std::chrono::milliseconds(listenMs);
  while (heard.find("$G") == std::string::npos && Clock::now() < giveUp) {
    uint8_t buffer[256];
    uint32_t done = 0;
    port_.ReadFor(buffer, sizeof buffer, done, 100);
    heard.append(reinterpret_cast<const char*>(buffer), done);
  }
  port_.Close();
  return heard.find("$G") != std::string::npos;
}

ModuleRecovery Engine::RecoverModule(const char* path, uint32_t nmeaSpeed, std::span<const uint32_t> burnerSpeeds,
                                     uint32_t busyWaitMs, const std::function<void(const std::string&)>& say) {
  const auto tell = [&](const std::string& text) {
    if (say) say(text);
  };
  const auto start = Clock::now();
  const auto ended = [&](const BurnerRecovery& found) {
    ModuleRecovery result{RecoveryOutcome::kEnded, found.speed};
    if (HearNmea(path, nmeaSpeed, kNmeaAfterEndMs)) return result;
    // The acknowledgement of the end's answer may not have reached the burner, which then
    // still waits for it: zeros at its speed give it one (or end its session again).
    bool opened = false;
    const uint32_t speed[] = {found.speed};
    FindBurner(path, speed, kOwnFrameZeros, opened);
    if (!HearNmea(path, nmeaSpeed, kNmeaAfterEndMs)) result.outcome = RecoveryOutcome::kEndedNoNmea;
    return result;
  };
  // The likely speeds: those before the fallback speed (a speed asked for), and it.
  const auto fallback = std::find(burnerSpeeds.begin(), burnerSpeeds.end(), kFallbackSpeed);
  const size_t likelyCount = fallback == burnerSpeeds.end() ? std::min<size_t>(1, burnerSpeeds.size())
                                                            : static_cast<size_t>(fallback - burnerSpeeds.begin()) + 1;
  const std::span<const uint32_t> first = burnerSpeeds.first(likelyCount);
  std::string likely;
  for (uint32_t speed : first) likely += (likely.empty() ? "" : " and ") + std::to_string(speed);
  tell("Looking for the burner at " + likely + " bit/s");
  bool opened = false;
  if (BurnerRecovery found = FindBurner(path, first, kOwnFrameZeros, opened); found.found) return ended(found);
  if (!opened) return {RecoveryOutcome::kCannotOpen, 0};

  tell("Listening for NMEA at " + std::to_string(nmeaSpeed) + " bit/s");
  if (HearNmea(path, nmeaSpeed)) return {RecoveryOutcome::kNothingToReset, 0};

  tell("Looking for the burner at every speed it may run at (a burner busy with a long erase answers within " +
       std::to_string((busyWaitMs + 999) / 1000) + " s)");
  for (;;) {
    for (uint32_t budget : {kOwnFrameZeros, kLongestFrameBytes}) {
      if (BurnerRecovery found = FindBurner(path, burnerSpeeds, budget, opened); found.found) return ended(found);
    }
    if (Clock::now() - start >= std::chrono::milliseconds(busyWaitMs)) break;
  }
  if (HearNmea(path, nmeaSpeed)) return {RecoveryOutcome::kNothingToReset, 0};
  return {RecoveryOutcome::kNotFound, 0};
}

}  // namespace engine
