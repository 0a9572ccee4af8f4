#include "write_module.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/port_facts.h"
#include "engine/status_text.h"
#include "flash_job.h"
#include "host_files.h"
#include "image_source.h"
#include "module_flash.h"
#include "module_session.h"
#include "run_texts.h"

namespace cli {

namespace {

// What a job reported, as far as the command line uses it.
struct JobReport {
  std::optional<job::SessionOpenedEvent> session;
  std::optional<job::FlashFoundEvent> found;
  job::ComparingEvent comparing;
  uint32_t confirmed = 0;  // bytes the module confirmed, by the latest programming event
  uint32_t retries = 0;    // line failures mended so far
  uint32_t steppedDownTo = 0;  // the latest speed that a run of --speed auto stepped down to
  // The phase to show, as the dialog's status line does, and its bytes (total 0: none).
  std::string phase = "Opening session";
  uint32_t done = 0;
  uint32_t total = 0;
  std::optional<job::FinishedEvent> finished;

  void Take(const job::JobEvent& event) {
    std::visit(
        [this](const auto& e) {
          using Event = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<Event, job::SessionOpenedEvent>) {
            session = e;
          } else if constexpr (std::is_same_v<Event, job::FlashFoundEvent>) {
            found = e;
            phase = "Checking blank";
          } else if constexpr (std::is_same_v<Event, job::ComparingEvent>) {
            comparing = e;
            phase = "Comparing sectors";
          } else if constexpr (std::is_same_v<Event, job::ErasingEvent>) {
            phase = job::kTextErasing;
          } else if constexpr (std::is_same_v<Event, job::ProgrammingEvent>) {
            if (e.steppedDownTo != 0) steppedDownTo = e.steppedDownTo;
            confirmed = e.confirmed;
            retries = e.retries;
            const bool left = e.confirmed < e.total;
            phase = left ? job::kTextProgramming : "Verifying (CRC)";
            done = left ? e.confirmed : 0;
            total = left ? e.total : 0;
          } else if constexpr (std::is_same_v<Event, job::VerifyingEvent>) {
            phase = "Verifying (CRC)";
            done = total = 0;
          } else {
            finished = e;
          }
        },
        event);
  }
};

// Where an interrupted job stopped, and what the flash holds now.
struct StopPoint {
  std::string where;
  std::string holds;
};
StopPoint StoppedAt(const job::FinishedEvent& finished) {
  switch (finished.phase) {
    case job::JobPhase::kComparing: return {"while comparing sectors", "nothing was written"};
    case job::JobPhase::kErasing:
      return {"while erasing at " + Hex(finished.offset, 6), "the flash is partly erased: run write again"};
    case job::JobPhase::kProgramming:
      return {"while programming at " + Hex(finished.offset, 6), "the flash holds part of the image: run write again"};
    case job::JobPhase::kVerifying: return {"while verifying", "the image was written but not checked: run verify"};
    default: return {"before anything was written", "the flash is unchanged"};
  }
}

// True when no firmware answered the session's opening: no NMEA took the switch.
bool NoSession(const engine::Engine& engine, const JobReport& report) {
  return !report.session && report.finished->outcome == job::kJobOpenFailed &&
         NoFirmwareAnswered(engine, report.finished->status);
}

// Runs the job to its end, showing its progress from its events; stops it after the
// exchange under way on Ctrl-C or SIGTERM. The report always holds a finished event.
// onIdentified runs once the flash is identified, after the line that names it.
JobReport RunJob(job::CMyThread& run, const job::JobOptions& jobOptions, const CommonOptions& options,
                 ProgressView& view, RunOutcome& outcome, const std::function<void()>& onIdentified) {
  const auto say = [&](const std::string& text) {
    if (!options.quiet) view.Line(text);
  };
  std::mutex mutex;
  JobReport reported;
  run.SetEventHandler([&](const job::JobEvent& event) {
    std::lock_guard lock(mutex);
    reported.Take(event);
  });
  if (!run.Start()) {
    Complain("cannot start the job's thread");
    JobReport report;
    report.finished = job::FinishedEvent{job::kJobOpenFailed};
    return report;
  }
  bool identified = false;
  bool cancelAsked = false;
  uint32_t shownStepDown = 0;
  JobReport report;
  for (;;) {
    if (Interrupted() && !cancelAsked) {
      cancelAsked = true;
      run.RequestCancel();
      view.Finish();
      Complain("interrupted: finishing the exchange under way, then closing the flash and ending the session "
               "(Ctrl-C again stops at once)");
    }
    {
      std::lock_guard lock(mutex);
      report = reported;
    }
    if (report.found && !identified) {
      identified = true;
      if (report.session && report.session->speedPick) {
        for (const job::SpeedStep& step : report.session->speedPick->steps) {
          say(job::SpeedStepText(step, static_cast<uint8_t>(report.session->chipId), jobOptions.adapterMaxSpeed));
        }
        say(job::SpeedPickText(*report.session->speedPick));
      } else if (report.session && report.session->lineSpeed != jobOptions.speed) {
        WarnOfSpeedFallback(static_cast<uint8_t>(report.session->chipId), jobOptions.speed,
                            report.session->lineSpeed, "writing");
      }
      outcome.part = report.found->maker + " " + report.found->part;
      outcome.chipCount = report.found->chipCount;
      say(job::IdentificationText(*report.found));
      onIdentified();
    }
    if (report.steppedDownTo != shownStepDown) {
      shownStepDown = report.steppedDownTo;
      say(std::to_string(report.retries) + " line failures mended: stepped down to " + std::to_string(shownStepDown) +
          " bit/s");
    }
    if (report.finished && !run.IsRunning()) break;
    if (!options.quiet && !cancelAsked && !report.finished) view.Show(report.phase, report.done, report.total, report.retries);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  run.Stop();
  run.SetEventHandler({});  // the handler refers to this function's locals
  view.Finish();
  // The job's box for its failure: a line of this module's.
  if (report.finished->box) BoxLine(report.finished->box->Request());
  return report;
}

}  // namespace

int WriteModule(engine::Engine& engine, const CommonOptions& options, const std::string& image,
                const job::JobOptions& writeOptions, ProgressView& view, RunOutcome& outcome) {
  job::JobOptions jobOptions = writeOptions;
  jobOptions.nmeaSpeed = options.nmeaSpeed;
  jobOptions.adapterMaxSpeed = engine::AdapterLargestSpeedAt(options.port);
  outcome.image = image;
  // A job runs once; a run that opens the session again after a recovery takes a new one.
  const auto newRun = [&] {
    auto run = std::make_unique<job::CMyThread>(engine);
    const bool accepted = run->SetImagePath(image.c_str());
    run->SetPortPath(options.port);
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
  outcome.size = run->ImageFileSize();

  const auto say = [&](const std::string& text) {
    if (!options.quiet) view.Line(text);
  };
  say("Writing " + image + " (" + std::to_string(run->ImageFileSize()) + " bytes) through " + options.port +
      ", module at " + std::to_string(options.nmeaSpeed) + " bit/s" +
      (jobOptions.speed == job::kAutoSpeed    ? ", burner at the fastest speed that passes a line test"
       : jobOptions.speed != job::kFinalSpeed ? ", burner at " + std::to_string(jobOptions.speed) + " bit/s"
                                              : ""));
  // Once per run, also when the session opens a second time.
  bool latencyTold = false;
  const auto tellLatency = [&] {
    if (std::exchange(latencyTold, true)) return;
    const engine::LatencyFacts& latency = engine.PortLatency();
    if (!latency.Low() && engine::LookUpAdapter(options.port).kind == engine::AdapterKind::kUsb) {
      Complain("warning: could not lower the latency of the USB adapter on " + options.port + " (" +
               engine::LatencyText(latency) + "); every exchange waits for the adapter, so the run takes longer");
    }
  };
  JobReport report = RunJob(*run, jobOptions, options, view, outcome, tellLatency);
  if (NoSession(engine, report) && !Interrupted()) {
    // No NMEA answered the switch: a burner left running by an interrupted run, ended
    // here, lets the run go on.
    run->CleanUpAfterFailure();
    std::unique_ptr<job::CMyThread> again;
    const uint32_t lookAt = jobOptions.speed == job::kAutoSpeed ? job::kFinalSpeed : jobOptions.speed;
    if (RecoverAfterFailedOpen(options.port, lookAt, options.quiet) && (again = newRun())) {
      run = std::move(again);
      say("Opening session again");
      report = RunJob(*run, jobOptions, options, view, outcome, tellLatency);
    } else {
      SayResetHint(options.port);
    }
  }

  const job::FinishedEvent& finished = *report.finished;
  const int32_t state = finished.outcome;
  outcome.status = finished.status;
  // The run log tells the bytes that the run read and wrote, not the file as it is now.
  if (const job::ImageRead& read = run->ImageBytes(); !read.bytes.empty()) {
    outcome.crc = read.crc16;
    outcome.sha256 = job::HexDigest(read.sha256);
  }
  if (finished.wroteInBlocks) outcome.blocks = RunOutcome::BlockCounts{finished.streamBytes, finished.resends};
  outcome.retries = finished.retries;
  if (finished.retries > 0) say(RetriesLine(finished.retries));
  if (finished.cancelled) {
    run->CleanUpAfterFailure();
    const StopPoint stop = StoppedAt(finished);
    InterruptedExit(outcome, stop.where + "; the flash is closed and the session ended; " + stop.holds);
    return outcome.exitCode;
  }
  const std::optional<std::string> changed =
      state == job::kJobVerified ? job::ImageChange(image.c_str(), run->ImageSize, run->ImageBytes(), report.confirmed)
                                 : std::nullopt;
  if (state == job::kJobVerified && !changed) {
    if (jobOptions.skipIdentical) {
      say("Identical sectors left alone: " + std::to_string(report.comparing.identical) + " of " +
          std::to_string(report.comparing.sectors));
    }
    say(job::kTextUploadComplete);
    say(job::kTextUploadSucceeded);
    outcome.text = job::kTextUploadSucceeded;
    return kExitOk;
  }
  if (!job::IsFinalJobState(state) || state < job::kJobVerified) run->CleanUpAfterFailure();
  const std::string problem = state == job::kJobOpenFailed && outcome.status == engine::kStatusPortOpenError
                                  ? PortOpenProblem(options.port)
                                  : "";
  if (!problem.empty()) Complain(problem);
  if (changed) Complain(*changed);
  ErrorLine(job::kTextUploadFailed);
  outcome.exitCode = JobExitCode(state, changed.has_value());
  std::string reason = outcome.status != 0 ? engine::StatusText(outcome.status) : "see the messages before";
  if (!problem.empty()) reason = problem;
  if (changed) reason = *changed;
  outcome.text = std::string(job::kTextUploadFailed) + (state == job::kJobCrcMismatch ? " (CRC differs)" : " (" + reason + ")");
  return outcome.exitCode;
}

}  // namespace cli
