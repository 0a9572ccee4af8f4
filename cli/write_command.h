// `marovaleflash write`: the flash job on its worker thread, followed as the dialog
// follows it, with the clean-up of a failed run.
#pragma once

#include <string>

#include "common.h"

namespace cli {

// Runs the job to its end and returns the exit code: 0 only for a verified image,
// otherwise the job's final state (4 also for an image that is refused).
int RunWrite(const CommonOptions& options, const std::string& image, RunOutcome& outcome);

}  // namespace cli
