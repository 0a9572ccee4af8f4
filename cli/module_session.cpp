/*
 * Opens a module's port, session and flash in one step and gives them back in one step. Open tries
 * the session; when no firmware answered, it looks for a burner left by an interrupted run, ends
 * that burner's session and tries once more, and only with a session does it open the flash. Close
 * then releases whatever was reached and may write the retry count to the caller's outcome, which
 * therefore has to outlive the ModuleSession.
 */
#include "module_session.h"

#include <cstdio>
#include <span>

#include "engine/engine.h"
#include "engine/port_facts.h"
#include "engine/status_text.h"
#include "flash_job.h"
#include "host_files.h"
#include "module_flash.h"
#include "progress.h"
#include "speed_pick.h"

namespace cli {

std::string InterruptedAgainText(const std::vector<std::string>& ports) {
  const bool one = ports.size() == 1;
  std::string resets;
  for (const std::string& port : ports) resets += (resets.empty() ? "" : ", ") + ("--port " + port);
  return std::string("\nmarovaleflash: interrupted again: stopped at once; ") +
         (one ? "the module may still run the burner (marovaleflash reset " + resets + " brings it back)\n"
              : "the modules may still run the burner (marovaleflash reset with " + resets + " brings each back)\n");
}

bool NoFirmwareAnswered(const engine::Engine& engine, int sessionStatus) {
  return (sessionStatus == engine::kStatusInitialLoadError || sessionStatus == engine::kStatusCommunicationError) &&
         !engine.SessionLoaderStarted();
}

bool RecoverAfterFailedOpen(const std::string& port, uint32_t speed, bool quiet) {
  const uint32_t speeds[] = {speed, job::kFinalSpeed};
  // When speed already is kFinalSpeed the span covers one entry, so the same speed is not searched
  // twice; 460800 gives a search at both.
  const std::span<const uint32_t> look(speeds, speed == job::kFinalSpeed ? 1 : 2);
  if (!quiet) {
    std::string where = std::to_string(speed);
    if (look.size() > 1) where += " and " + std::to_string(job::kFinalSpeed);
    OutLine("Looking for the burner of an interrupted run on " + port + " at " + where + " bit/s");
  }
  bool opened = false;
  engine::Engine engine;
  const engine::BurnerRecovery found = engine.FindBurner(port.c_str(), look, engine::kLongestFrameBytes, opened);
  if (found.found) {
    Complain("the burner of an interrupted run was still running at " + std::to_string(found.speed) + " bit/s; " +
             (found.ended ? "its session is ended now" : "it did not end its session"));
    return found.ended;
  }
  return false;
}

void SayResetHint(const std::string& port) {
  Complain("no burner of an interrupted run answers either: check the port and the NMEA speed; if the module was "
           "left in the burner at another speed, marovaleflash reset --port " + port + " brings it back");
}

void WarnOfSpeedFallback(uint8_t chipId, uint32_t asked, uint32_t lineSpeed, const std::string& doing) {
  Complain("warning: chip " + Hex(chipId, 2) + " does not reach " + std::to_string(asked) + " bit/s within 3 %; " +
           doing + " at " + std::to_string(lineSpeed) + " bit/s");
}

bool ModuleSession::Open(const CommonOptions& options, uint32_t speed, RunOutcome& outcome) {
  // Set before anything can fail, so that Close cleans up after a half-finished opening too.
  // outcome_ is set along with it because Close writes through that pointer.
  opened_ = true;
  outcome_ = &outcome;
  quiet_ = options.quiet;
  engine_.SetRetries(options.retries);  // the session opening mends with them too
  const uint32_t adapterMaxSpeed = engine::AdapterLargestSpeedAt(options.port);
  job::SpeedPick pick;
  int session = job::OpenJobSession(engine_, options.port, options.nmeaSpeed, speed, &pick, adapterMaxSpeed);
  if (NoFirmwareAnswered(engine_, session)) {
    // The search works through an Engine of its own, so this one has to let go of the port first.
    engine_.ClosePort();
    // kAutoSpeed is a request and not a line rate, so the search uses kFinalSpeed in its place.
    // The second opening goes through the same status check below as the first, and its failure
    // starts no further search.
    if (RecoverAfterFailedOpen(options.port, speed == job::kAutoSpeed ? job::kFinalSpeed : speed, options.quiet)) {
      session = job::OpenJobSession(engine_, options.port, options.nmeaSpeed, speed, &pick, adapterMaxSpeed);
    } else {
      Failure(outcome, kExitOpenFailed, session, "cannot open a session on " + options.port);
      SayResetHint(options.port);
      return false;
    }
  }
  if (session != engine::kStatusOk) {
    Failure(outcome, kExitOpenFailed, session, "cannot open a session on " + options.port);
    if (const std::string problem = session == engine::kStatusPortOpenError ? PortOpenProblem(options.port) : "";
        !problem.empty()) {
      Complain(problem);
      outcome.text += " (" + problem + ")";
    }
    return false;
  }
  // With kAutoSpeed the speed reached is the result of the pick and is reported step by step; with
  // a fixed speed, a different line speed is a fallback and draws a warning.
  if (speed == job::kAutoSpeed) {
    for (const job::SpeedStep& step : pick.steps) Say(options, job::SpeedStepText(step, engine_.SessionChipId(), adapterMaxSpeed));
    Say(options, job::SpeedPickText(pick));
  } else if (engine_.SessionLineSpeed() != speed) {
    WarnOfSpeedFallback(engine_.SessionChipId(), speed, engine_.SessionLineSpeed(), "working");
  }
  const int open = engine_.FlashOpen(0, 0, chipCount_, storage_.descriptor);
  if (open != engine::kStatusOk) {
    Failure(outcome, kExitOpenFailed, open, "cannot open the flash");
    return false;
  }
  outcome.part = PartText();
  outcome.chipCount = chipCount_;
  return true;
}

void ModuleSession::Close() {
  if (!opened_) return;
  // Cleared first, so a second call, such as the destructor's after an explicit Close, does
  // nothing.
  opened_ = false;
  engine_.CloseAll();
  if (const uint32_t retries = engine_.RetriesMade(); retries > 0) {
    // The count reaches the outcome even in a quiet run; quiet drops only the printed line.
    outcome_->retries = retries;
    if (!quiet_) OutLine(RetriesLine(retries));
  }
}

std::string ModuleSession::PartText() const {
  return std::string(storage_.descriptor.maker_name) + " " + storage_.descriptor.part_name;
}

}  // namespace cli
