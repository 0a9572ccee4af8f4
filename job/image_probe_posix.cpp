/*
 * Size and modification time are taken from the opened descriptor, so both describe the same file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_probe.h"

namespace job {

static_assert(sizeof(off_t) >= 8, "file sizes need 64 bits");

bool ProbeImageFile(const char* path, FileFacts& facts) {
  facts = {};
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; S_ISREG then turns it away.
  const int probe = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) return false;
  struct stat status {};
  const bool regular = fstat(probe, &status) == 0 && S_ISREG(status.st_mode);
  if (regular) {
    facts.size = static_cast<uint64_t>(status.st_size);
    facts.modified = int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
  }
  close(probe);
  return regular;
}

}  // namespace job
