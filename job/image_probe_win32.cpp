#include <windows.h>

#include "image_probe.h"

namespace job {

bool ProbeImageFile(const char* path, FileFacts& facts) {
  facts = {};
  // Readers may share the file, a writer may not; a directory does not open this way.
  const HANDLE probe =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER length{};
  FILETIME written{};
  const bool regular = GetFileType(probe) == FILE_TYPE_DISK && GetFileSizeEx(probe, &length) != 0 &&
                       GetFileTime(probe, nullptr, nullptr, &written) != 0;
  if (regular) {
    facts.size = static_cast<uint64_t>(length.QuadPart);
    facts.modified = static_cast<int64_t>(uint64_t{written.dwHighDateTime} << 32 | written.dwLowDateTime);
  }
  CloseHandle(probe);
  return regular;
}

}  // namespace job
