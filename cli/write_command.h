// `marovaleflash write`: one module (write_module.h) or several at once (write_many.h).
#pragma once

#include <string>

#include "common.h"
#include "flash_job.h"

namespace cli {

// Runs the job on one module to its end and returns the exit code, which the outcome
// holds too: 0 only for a verified image, otherwise JobExitCode of the job's final state
// (4 also for an image that is refused). The subcommand's entry point is
// RunWriteCommand (subcommands.h).
int RunWrite(const CommonOptions& options, const std::string& image, const job::JobOptions& jobOptions,
             RunOutcome& outcome);

}  // namespace cli
