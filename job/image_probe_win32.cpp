#include <windows.h>

#include "image_probe.h"

namespace job {

bool ProbeImageFile(const char* path, uint32_t& size) {
  size = 0;
  // Readers may share the file, a writer may not; a directory does not open this way.
  const HANDLE probe =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER length{};
  const bool regular = GetFileType(probe) == FILE_TYPE_DISK && GetFileSizeEx(probe, &length) != 0;
  if (regular) size = static_cast<uint32_t>(length.QuadPart);
  CloseHandle(probe);
  return regular;
}

}  // namespace job
