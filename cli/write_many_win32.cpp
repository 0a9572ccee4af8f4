// Several modules at once run one worker process per port, which the Windows build
// does not have yet: there, one --port per run.
#include <string>

#include "common.h"
#include "write_many.h"

namespace cli {

int RunWriteMany(const std::vector<std::string>& ports, const std::vector<std::string>&, bool) {
  Complain("--port is given " + std::to_string(ports.size()) +
           " times; writing several modules at once is not available on Windows yet: run one marovaleflash per port");
  return kExitUsage;
}

}  // namespace cli
