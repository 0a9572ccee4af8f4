#include "default_image_source.h"

#include "job/image_source.h"

namespace app {

uint64_t BinaryImageDataSize = 0;

namespace {

job::ImageSource defaultSource;

}  // namespace

int OpenImageSource(const char* path, uint64_t& size) {
  const int result = defaultSource.Open(path, size);
  if (result == 0) BinaryImageDataSize = size;
  return result;
}

int ReadImageData(uint8_t* buffer, uint32_t count) { return defaultSource.Read(buffer, count); }

int CloseImageSource() { return defaultSource.Close(); }

}  // namespace app
