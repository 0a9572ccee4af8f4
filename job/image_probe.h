// The probe that Start runs on an image path before it accepts it: an ordinary
// read-only open and a size query. Each host system has its own (image_probe_posix.cpp,
// image_probe_win32.cpp).
#pragma once

#include <cstdint>

namespace job {

// The size (its low 32 bits) of the regular file at path, or nothing when it cannot be
// opened for reading or is not a regular file (a directory or a FIFO would open and
// then fail or block the job). On Windows a file that another program holds open for
// writing cannot be opened either.
bool ProbeImageFile(const char* path, uint32_t& size);

}  // namespace job
