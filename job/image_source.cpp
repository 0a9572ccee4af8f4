#include "image_source.h"

#include <cstdio>

#include "crc.h"
#include "image_probe.h"

namespace job {

uint32_t BinaryImageDataSize = 0;

namespace {

ImageSource defaultSource;

}  // namespace

int ImageSource::Open(const char* path, uint32_t& size) {
  Close();
  std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) return 1;
  if (fseeko(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    return 1;
  }
  const off_t end = ftello(file);
  if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return 1;
  }
  file_ = file;
  size_ = static_cast<uint32_t>(end);
  size = size_;
  return 0;
}

int ImageSource::Read(uint8_t* buffer, uint32_t count) {
  if (file_ == nullptr) return 1;
  return std::fread(buffer, 1, count, file_) == count ? 0 : 1;
}

int ImageSource::Close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  return 0;
}

int OpenImageSource(const char* path, uint32_t& size) {
  const int result = defaultSource.Open(path, size);
  if (result == 0) BinaryImageDataSize = size;
  return result;
}

int ReadImageData(uint8_t* buffer, uint32_t count) { return defaultSource.Read(buffer, count); }

int CloseImageSource() { return defaultSource.Close(); }

std::optional<std::string> ImageChange(const char* path, uint32_t accepted, uint32_t written) {
  if (written != accepted) {
    return "the image file changed after it was accepted: " + std::to_string(accepted) + " bytes then, " +
           std::to_string(written) + " when it was written";
  }
  uint32_t now = 0;
  if (!ProbeImageFile(path, now)) {
    return "the image file changed while it was written: " + std::to_string(accepted) +
           " bytes when accepted, and it cannot be read now";
  }
  if (now == accepted) return std::nullopt;
  return "the image file changed while it was written: " + std::to_string(accepted) + " bytes when accepted, " +
         std::to_string(now) + " now";
}

int Crc16Update(const uint8_t* data, uint32_t length, uint16_t crc, uint16_t& result) {
  result = crc::Crc16Update(data, length, crc);
  return 0;
}

uint32_t Crc32Update(const uint8_t* data, uint32_t length, uint32_t crc) {
  return crc::Crc32Update(data, length, crc);
}

}  // namespace job
