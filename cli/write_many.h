// `marovaleflash write` with several ports: one image into every module at once, each
// module on a thread of its own with an engine of its own. Each module's lines go to
// its own sink (common.h): on a terminal one live line per port, otherwise each line
// with its port in front; at the end a table of port, part, result and time.
#pragma once

#include <string>
#include <vector>

#include "common.h"
#include "flash_job.h"

namespace cli {

// Writes image into the module at every port (as given on the command line) at once,
// with options and jobOptions, and waits for all; with a run log, each port appends its
// own record. Returns 0 when every module verified, otherwise the exit code of the first
// port (in the order given) that did not.
int RunWriteMany(const std::vector<std::string>& ports, const CommonOptions& options, const std::string& image,
                 const job::JobOptions& jobOptions);

}  // namespace cli
