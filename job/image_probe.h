// The probe that Start runs on an image path before it accepts it: an ordinary
// read-only open and a size query. Each host system has its own (image_probe_posix.cpp,
// image_probe_win32.cpp).
#pragma once

#include <cstdint>

namespace job {

// What the probe measures of a file: enough to tell that it was written to since.
struct FileFacts {
  uint64_t size = 0;  // the whole length, however large
  // The last modification as the host system keeps it: POSIX nanoseconds since the
  // epoch, Windows FILETIME units of 100 ns.
  int64_t modified = 0;
  bool operator==(const FileFacts&) const = default;
};

// The facts of the regular file at path, or nothing when it cannot be opened for
// reading or is not a regular file (a directory or a FIFO would open and then fail or
// block the job). On Windows a file that another program holds open for writing cannot
// be opened either.
bool ProbeImageFile(const char* path, FileFacts& facts);

}  // namespace job
