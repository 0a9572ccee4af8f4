// One module written by the flash job on its worker thread, followed through the job's
// events as the dialog follows it, with the recovery of a failed opening and the
// clean-up of a failed run.
#pragma once

#include <string>

#include "common.h"
#include "engine/engine.h"
#include "flash_job.h"
#include "progress.h"

namespace cli {

// Runs the job on the engine given to its end and returns the exit code, which the
// outcome holds too (as RunWrite), with the progress shown on view and the lines going
// where the calling thread's lines go (common.h); it leaves Ctrl-C to the caller's
// InterruptGuard. Several modules at once run one of these per thread.
int WriteModule(engine::Engine& engine, const CommonOptions& options, const std::string& image,
                const job::JobOptions& jobOptions, ProgressView& view, RunOutcome& outcome);

}  // namespace cli
