#include "write_command.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/session.h"
#include "flash_job.h"
#include "progress.h"

namespace cli {
namespace {

// The phase that a job state shows, as the dialog's status line does.
std::string PhaseOf(int32_t state, uint32_t remaining, bool identified) {
  switch (state) {
    case job::kJobErasing: return "Erasing Flash.....";
    case job::kJobProgramming: return remaining > 0 ? "Programming.." : "Verifying (CRC)";
    default: return identified ? "Checking blank" : "Opening session";
  }
}

}  // namespace

int RunWrite(const WriteOptions& options) {
  engine::NmeaSpeed = options.nmeaSpeed;
  job::CMyThread run(nullptr);
  if (!run.SetImagePath(options.image.c_str())) {
    std::fprintf(stderr,
                 "marovaleflash: cannot use image \"%s\": it must be a readable, non-empty regular file with a path of "
                 "at most %u characters\n",
                 options.image.c_str(), job::kMaxImagePath);
    return job::kJobOpenFailed;
  }
  if (options.port.number > 0) {
    run.SetComIndex(options.port.number - 1);
  } else {
    run.SetPortPath(options.port.path);
  }

  ProgressView view(stdout, IsTerminal(stdout));
  view.Line("Writing " + options.image + " (" + std::to_string(run.ImageSize.load()) + " bytes) through " +
            options.port.path + ", module at " + std::to_string(options.nmeaSpeed) + " bit/s");
  job::TakeIdentification();  // nothing stale from an earlier run
  if (!run.Start()) {
    std::fprintf(stderr, "marovaleflash: cannot start the job's thread\n");
    return job::kJobOpenFailed;
  }

  bool identified = false;
  for (;;) {
    if (std::optional<std::string> text = job::TakeIdentification()) {
      identified = true;
      view.Line(*text);
    }
    const int32_t state = job::JobState;
    if (job::IsFinalJobState(state) && !run.IsRunning()) break;
    const uint32_t remaining = job::RemainingSize;
    const std::string phase = PhaseOf(state, remaining, identified);
    if (state == job::kJobProgramming && remaining > 0) {
      view.Show(phase, run.BytesProgrammed, run.ImageSize);
    } else {
      view.Show(phase);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  run.Stop();
  view.Finish();

  const int32_t state = job::JobState;
  if (state == job::kJobVerified && run.BytesProgrammed == run.ImageSize) {
    view.Line("Upload Complete");
    view.Line("Success To Upload Flash..");
    return kExitVerified;
  }
  if (!job::IsFinalJobState(state) || state < job::kJobVerified) job::CleanUpAfterFailure();
  std::fprintf(stderr, "Failed To Upload Flash..\n");
  return state;
}

}  // namespace cli
