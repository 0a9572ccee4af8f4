// Several modules at once run one worker process per port, which the Windows build
// does not have yet: there, one --port per run.
#include <cstdio>

#include "common.h"
#include "write_many.h"

namespace cli {

int RunWriteMany(const std::vector<std::string>& ports, const std::vector<std::string>&, bool) {
  std::fprintf(stderr,
               "marovaleflash: --port is given %zu times; writing several modules at once is not available on "
               "Windows yet: run one marovaleflash per port\n",
               ports.size());
  return kExitUsage;
}

}  // namespace cli
