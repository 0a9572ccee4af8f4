#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_probe.h"

namespace job {

bool ProbeImageFile(const char* path, uint32_t& size) {
  size = 0;
  const int probe = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) return false;
  struct stat facts {};
  const bool regular = fstat(probe, &facts) == 0 && S_ISREG(facts.st_mode);
  if (regular) size = static_cast<uint32_t>(facts.st_size);
  close(probe);
  return regular;
}

}  // namespace job
