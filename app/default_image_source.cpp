#include "default_image_source.h"

#include "job/image_source.h"

namespace app {

uint64_t BinaryImageDataSize = 0;

namespace {

job::ImageSource defaultSource;

}  // namespace

// The described forms answer 0 for success and 1 for failure.
int OpenImageSource(const char* path, uint64_t& size) {
  if (defaultSource.Open(path, size) != engine::kStatusOk) return 1;
  BinaryImageDataSize = size;
  return 0;
}

int ReadImageData(uint8_t* buffer, uint32_t count) {
  return defaultSource.Read(buffer, count) == engine::kStatusOk ? 0 : 1;
}

int CloseImageSource() {
  defaultSource.Close();
  return 0;
}

}  // namespace app
