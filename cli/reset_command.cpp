// marovaleflash reset: brings back a module left running the burner by an interrupted
// run, at whatever speed it was left, and ends its session so that the module talks
// NMEA again.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "flash_job.h"
#include "host_files.h"
#include "option_values.h"
#include "subcommands.h"

namespace cli {

void DeclareReset(CLI::App& command, CommandLine& line) {
  AddBurnerSpeedOption(command, line.burnerSpeed,
                       "Where to look for the burner first: the --speed of the interrupted write (every other speed "
                       "is looked at too)",
                       false);
}

void RunReset(const CommandLine& line, RunOutcome& outcome) {
  const CommonOptions& options = line.common;
  const std::string& path = options.port;
  const uint32_t speed = line.burnerSpeed;
  // Where write can have left the burner: the speed asked for first, then 115200, then
  // every other speed of the table that some chip reaches.
  std::vector<uint32_t> speeds = {speed};
  if (speed != job::kFinalSpeed) speeds.push_back(job::kFinalSpeed);
  for (uint32_t other : kBurnerSpeeds) {
    if (CheckBurnerSpeed(other).empty() && std::find(speeds.begin(), speeds.end(), other) == speeds.end()) {
      speeds.push_back(other);
    }
  }
  engine::Engine engine;
  const engine::ModuleRecovery found = engine.RecoverModule(
      path.c_str(), options.nmeaSpeed, speeds, engine::kEraseAnswerWaitMs,
      [&](const std::string& step) { Say(options, step + " on " + path); });

  const std::string nmea = std::to_string(options.nmeaSpeed) + " bit/s";
  switch (found.outcome) {
    case engine::RecoveryOutcome::kEnded:
      outcome.text = "the burner ended its session; the module talks NMEA again at " + nmea + " (the burner ran at " +
                     std::to_string(found.burnerSpeed) + " bit/s)";
      return Say(options, outcome.text);
    case engine::RecoveryOutcome::kNothingToReset:
      outcome.text = "no burner is running: the module already talks NMEA at " + nmea;
      return Say(options, outcome.text);
    case engine::RecoveryOutcome::kEndedNoNmea:
      return Refuse(outcome, kExitOpenFailed,
                    "the burner ended its session (at " + std::to_string(found.burnerSpeed) +
                        " bit/s), but no NMEA is heard at " + nmea + ": check the speed, or power-cycle the module");
    case engine::RecoveryOutcome::kNotFound:
      return Refuse(outcome, kExitOpenFailed,
                    "no burner answers at any speed, also after waiting " +
                        std::to_string(engine::kEraseAnswerWaitMs / 1000) +
                        " s for a long erase, and no NMEA is heard at " + nmea + ": the module needs a power cycle");
    case engine::RecoveryOutcome::kCannotOpen:
      Refuse(outcome, kExitOpenFailed, "cannot open " + path);
      if (const std::string problem = PortOpenProblem(path); !problem.empty()) Complain(problem);
      return;
  }
}

}  // namespace cli
