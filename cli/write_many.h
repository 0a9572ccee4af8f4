// `marovaleflash write` with several ports: one image into every module at once. The
// engine drives one port per process, so each port gets a worker process of its own
// (this program again, with that one --port), whose plain output lines are read here:
// on a terminal one live line per port, otherwise each worker line with its port in
// front; at the end a table of port, part, result and time.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Runs `marovaleflash write --port PORT` followed by workerArgs for every port at once
// and waits for all. Returns 0 when every module verified, otherwise the exit code of
// the first port (in the order given) that did not.
int RunWriteMany(const std::vector<std::string>& ports, const std::vector<std::string>& workerArgs, bool quiet);

}  // namespace cli
