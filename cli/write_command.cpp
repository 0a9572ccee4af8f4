#include "write_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <cstdio>
#include <thread>

#include "engine/session.h"
#include "engine/status_text.h"
#include "flash_job.h"
#include "host_files.h"
#include "image_source.h"
#include "host_files.h"
#include "module_session.h"
#include "option_values.h"
#include "progress.h"
#include "subcommands.h"
#include "write_many.h"

namespace cli {
namespace {

// The phase that a job state shows, as the dialog's status line does.
std::string PhaseOf(int32_t state, uint32_t remaining, bool identified) {
  switch (state) {
    case job::kJobComparing: return "Comparing sectors";
    case job::kJobErasing: return "Erasing Flash.....";
    case job::kJobProgramming: return remaining > 0 ? "Programming.." : "Verifying (CRC)";
    default: return identified ? "Checking blank" : "Opening session";
  }
}

// The CRC-16 of the image file as it is now, for the run log.
std::optional<uint16_t> ImageCrc(const std::string& image) {
  uint32_t size = 0;
  if (job::OpenImageSource(image.c_str(), size) != 0) return std::nullopt;
  uint8_t block[job::kImageBlockSize];
  uint16_t crc = 0xFFFF;
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = std::min<uint32_t>(size - done, sizeof block);
    if (job::ReadImageData(block, n) != 0) break;
    job::Crc16Update(block, n, crc, crc);
    done += n;
  }
  job::CloseImageSource();
  return crc;
}

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

std::string CheckBurnerSpeed(uint32_t speed) {
  if (std::find(std::begin(kBurnerSpeeds), std::end(kBurnerSpeeds), speed) == std::end(kBurnerSpeeds)) {
    return "--speed " + std::to_string(speed) + " is not a speed of the serial port's table (see --help)";
  }
  if (!engine::SpeedWorksOnChip(speed, engine::kChipIdNoRfClock) && !engine::SpeedWorksOnChip(speed, 0)) {
    return "--speed " + std::to_string(speed) + " works on no chip: its UART divisor misses it by more than 3 % on " +
           "chip 0x23 and on the others (see the table in --help)";
  }
  return "";
}

std::string BurnerSpeedTable() {
  std::string table =
      "Burner speeds (--speed): the module's UART runs at 49107000 / divisor; chip 0x23 rounds its divisor\n"
      "to a multiple of 16, the other chips to a multiple of 4. A rate off by more than 3 % garbles the line.\n"
      "A speed that the module's chip misses (learned once it has left NMEA) runs at 115200 instead, with a\n"
      "warning.\n"
      "  speed     chip 0x23                  other chips\n";
  for (uint32_t speed : kBurnerSpeeds) {
    char line[128];
    std::string cells[2];
    const uint8_t chips[] = {engine::kChipIdNoRfClock, 0};
    for (int i = 0; i < 2; ++i) {
      char cell[64];
      std::snprintf(cell, sizeof cell, "%4u  %+5.1f %%  %s", engine::SpeedDivisor(speed, chips[i]),
                    engine::SpeedErrorPercent(speed, chips[i]), engine::SpeedWorksOnChip(speed, chips[i]) ? "works" : "no");
      cells[i] = cell;
    }
    std::snprintf(line, sizeof line, "  %-8u  %-25s  %s\n", speed, cells[0].c_str(), cells[1].c_str());
    table += line;
  }
  return table;
}

namespace {

// Where an interrupted job stopped, and what the flash holds now.
struct StopPoint {
  std::string where;
  std::string holds;
};
StopPoint StoppedAt(const job::CMyThread& run) {
  const uint32_t offset = run.StoppedOffset;
  switch (run.StoppedState.load()) {
    case job::kJobComparing: return {"while comparing sectors", "nothing was written"};
    case job::kJobErasing:
      return {"while erasing at " + Hex(offset, 6), "the flash is partly erased: run write again"};
    case job::kJobProgramming:
      if (offset >= run.ImageSize) return {"while verifying", "the image was written but not checked: run verify"};
      return {"while programming at " + Hex(offset, 6), "the flash holds part of the image: run write again"};
    default: return {"before anything was written", "the flash is unchanged"};
  }
}

enum class JobEnd { kDone, kCancelled, kOpenFailed };

// Runs the job to its end, showing its progress; stops it after the exchange under way
// on Ctrl-C or SIGTERM.
JobEnd RunJob(job::CMyThread& run, const job::JobOptions& jobOptions, const CommonOptions& options,
              ProgressView& view, RunOutcome& outcome) {
  const auto say = [&](const std::string& text) {
    if (!options.quiet) view.Line(text);
  };
  job::TakeIdentification();  // nothing stale from an earlier run
  if (!run.Start()) {
    Complain("cannot start the job's thread");
    return JobEnd::kDone;
  }
  bool identified = false;
  bool cancelAsked = false;
  for (;;) {
    if (Interrupted() && !cancelAsked) {
      cancelAsked = true;
      run.RequestCancel();
      view.Finish();
      Complain("interrupted: finishing the exchange under way, then closing the flash and ending the session "
               "(Ctrl-C again stops at once)");
    }
    if (std::optional<std::string> text = job::TakeIdentification()) {
      identified = true;
      if (run.LineSpeed != jobOptions.speed) {
        Complain("warning: chip " + Hex(run.ChipId, 2) + " does not reach " + std::to_string(jobOptions.speed) +
                 " bit/s within 3 %; writing at " + std::to_string(run.LineSpeed.load()) + " bit/s");
      }
      outcome.part = text->substr(4, text->size() - 4 - (text->ends_with("chips found") ? 12 : 11));
      outcome.chipCount = text->starts_with("Two") ? 2 : 1;
      say(*text);
    }
    const int32_t state = job::JobState;
    if (job::IsFinalJobState(state) && !run.IsRunning()) break;
    const uint32_t remaining = job::RemainingSize;
    const std::string phase = PhaseOf(state, remaining, identified);
    if (options.quiet || cancelAsked) {
    } else if (state == job::kJobProgramming && remaining > 0) {
      view.Show(phase, run.BytesProgrammed, run.ImageSize);
    } else {
      view.Show(phase);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  run.Stop();
  view.Finish();
  if (run.Cancelled()) return JobEnd::kCancelled;
  const bool noSession =
      job::JobState == job::kJobOpenFailed && run.LineSpeed == 0 && NoFirmwareAnswered(job::LastStatus);
  return noSession ? JobEnd::kOpenFailed : JobEnd::kDone;
}

}  // namespace

int RunWrite(const CommonOptions& options, const std::string& image, const job::JobOptions& jobOptions,
             RunOutcome& outcome) {
  engine::NmeaSpeed = options.nmeaSpeed;
  outcome.image = image;
  // A job runs once; a run that opens the session again after a recovery takes a new one.
  const auto newRun = [&] {
    auto run = std::make_unique<job::CMyThread>(nullptr);
    const bool accepted = run->SetImagePath(image.c_str());
    if (options.port.number > 0) {
      run->SetComIndex(options.port.number - 1);
    } else {
      run->SetPortPath(options.port.path);
    }
    run->SetOptions(jobOptions);
    return accepted ? std::move(run) : nullptr;
  };
  std::unique_ptr<job::CMyThread> run = newRun();
  if (!run) {
    Refuse(outcome, kExitOpenFailed,
           "cannot use image \"" + image + "\": it must be a readable, non-empty regular file with a path of " +
               "at most " + std::to_string(job::kMaxImagePath) + " characters");
    return outcome.exitCode;
  }
  outcome.size = run->ImageSize;

  InterruptGuard guard(InterruptedAgainText(options.port.path));
  ProgressView view(stdout, IsTerminal(stdout));
  const auto say = [&](const std::string& text) {
    if (!options.quiet) view.Line(text);
  };
  say("Writing " + image + " (" + std::to_string(run->ImageSize.load()) + " bytes) through " + options.port.path +
      ", module at " + std::to_string(options.nmeaSpeed) + " bit/s" +
      (jobOptions.speed != job::kFinalSpeed ? ", burner at " + std::to_string(jobOptions.speed) + " bit/s" : ""));
  JobEnd end = RunJob(*run, jobOptions, options, view, outcome);
  if (end == JobEnd::kOpenFailed && !Interrupted()) {
    // No NMEA answered the switch: a burner left running by an interrupted run, ended
    // here, lets the run go on.
    job::CleanUpAfterFailure();
    if (RecoverAfterFailedOpen(options.port.path, jobOptions.speed, options.quiet) && (run = newRun())) {
      say("Opening session again");
      end = RunJob(*run, jobOptions, options, view, outcome);
    } else {
      SayResetHint(options.port.path);
    }
  }

  const int32_t state = job::JobState;
  outcome.status = job::LastStatus;
  outcome.crc = ImageCrc(image);
  if (end == JobEnd::kCancelled) {
    job::CleanUpAfterFailure();
    const StopPoint stop = StoppedAt(*run);
    InterruptedExit(outcome, stop.where + "; the flash is closed and the session ended; " + stop.holds);
    return outcome.exitCode;
  }
  const std::optional<std::string> changed =
      state == job::kJobVerified ? job::ImageChange(image.c_str(), run->ImageSize, run->BytesProgrammed) : std::nullopt;
  if (state == job::kJobVerified && !changed) {
    if (jobOptions.skipIdentical) {
      say("Identical sectors left alone: " + std::to_string(run->SectorsSkipped.load()) + " of " +
          std::to_string(run->SectorsCovered.load()));
    }
    say("Upload Complete");
    say("Success To Upload Flash..");
    outcome.text = "Success To Upload Flash..";
    return kExitOk;
  }
  if (!job::IsFinalJobState(state) || state < job::kJobVerified) job::CleanUpAfterFailure();
  const std::string problem = state == job::kJobOpenFailed && outcome.status == engine::kStatusPortOpenError
                                  ? PortOpenProblem(options.port.path)
                                  : "";
  if (!problem.empty()) Complain(problem);
  if (changed) Complain(*changed);
  ErrorLine("Failed To Upload Flash..");
  outcome.exitCode = JobExitCode(state, changed.has_value());
  std::string reason = outcome.status != 0 ? engine::StatusText(outcome.status) : "see the messages before";
  if (!problem.empty()) reason = problem;
  if (changed) reason = *changed;
  outcome.text = state == job::kJobCrcMismatch ? "Failed To Upload Flash.. (CRC differs)"
                                                : "Failed To Upload Flash.. (" + reason + ")";
  return outcome.exitCode;
}

void DeclareWrite(CLI::App& command, CommandLine& line) {
  command.add_option("IMAGE", line.image, "The firmware image file")->required();
  CLI::Option* erase =
      command
          .add_option("--erase", line.eraseScope,
                      "What to erase when the image's area is not blank: all (the whole flash) or needed (the "
                      "sectors that the image covers)")
          ->check(CLI::IsMember({"all", "needed"}))
          ->capture_default_str();
  command.add_flag("--skip-identical", line.skipIdentical,
                   "Compare each sector that the image covers with the module's CRC-32 and CRC-16 first; erase and "
                   "program only the sectors that differ (sectors beyond the image stay as they are)");
  AddBurnerSpeedOption(command, line.burnerSpeed, "Line speed while the burner works (see the table below)");
  command.footer(BurnerSpeedTable() + "\n" + command.get_footer());
  command.final_callback([&line, erase] {
    line.eraseGiven = erase->count() > 0;
    if (line.skipIdentical && line.eraseGiven && line.eraseScope == "all") {
      line.refusal = "--skip-identical erases only sectors that differ; it cannot go with --erase all";
    }
  });
}

void RunWriteCommand(const CommandLine& line, RunOutcome& outcome) {
  if (line.ports.size() > 1) {
    // Every port runs this program again with that one --port and the same options.
    std::vector<std::string> workerArgs = {"--nmea-speed", std::to_string(line.common.nmeaSpeed), "--speed",
                                           std::to_string(line.burnerSpeed)};
    if (line.eraseGiven) workerArgs.insert(workerArgs.end(), {"--erase", line.eraseScope});
    if (line.skipIdentical) workerArgs.push_back("--skip-identical");
    if (!line.common.logPath.empty()) workerArgs.insert(workerArgs.end(), {"--log", line.common.logPath});
    workerArgs.insert(workerArgs.end(), {"--", line.image});
    outcome.exitCode = RunWriteMany(line.ports, workerArgs, line.common.quiet);
    return;
  }
  job::JobOptions jobOptions;
  jobOptions.erase = line.eraseScope == "needed" ? job::EraseScope::kNeeded : job::EraseScope::kAll;
  jobOptions.skipIdentical = line.skipIdentical;
  jobOptions.speed = line.burnerSpeed;
  jobOptions.crcInStretches = true;
  outcome.exitCode = RunWrite(line.common, line.image, jobOptions, outcome);
}

}  // namespace cli
