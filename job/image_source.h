// The firmware image: raw bytes written from flash offset 0. An image source reads one
// image file in blocks; each flash job has its own. The free functions below work on
// the process's default source (opened, read and closed by their callers, and closed by
// the front end's clean-up after a failed run). Also the CRC-16 over the image's bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace job {

// One image file open for reading, or none. Not copyable; closes its file when it goes.
class ImageSource {
 public:
  ImageSource() = default;
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;
  ~ImageSource() { Close(); }

  // As OpenImageSource, ReadImageData and CloseImageSource below, on this source.
  int Open(const char* path, uint32_t& size);
  int Read(uint8_t* buffer, uint32_t count);
  int Close();
  // The size that Open measured last.
  uint32_t Size() const { return size_; }

 private:
  std::FILE* file_ = nullptr;
  uint32_t size_ = 0;
};

// The size that OpenImageSource measured: the length used for everything sent to
// the module.
extern uint32_t BinaryImageDataSize;

// Opens the file for reading as raw bytes and measures it (the low 32 bits of its
// length), positioned at its first byte. 0 on success, 1 when it cannot be opened
// (nothing is open then). An image already open is closed first.
int OpenImageSource(const char* path, uint32_t& size);

// Reads the next count bytes into buffer: 0 when all count arrived, 1 otherwise
// (the end came early, a read error, or no image open).
int ReadImageData(uint8_t* buffer, uint32_t count);

// Closes the image; nothing when none is open. Returns 0.
int CloseImageSource();

// The front ends' one judgement of a run that the job verified: the flash holds the
// image as the operator chose it only when the job wrote as many bytes as the file at
// path had when it was accepted, and the file still has that many. Otherwise what
// changed, in a line for the operator.
std::optional<std::string> ImageChange(const char* path, uint32_t accepted, uint32_t written);

// CRC-16/MODBUS (reflected polynomial 0xA001, no final XOR) over length bytes, from
// the register value crc; the new value goes to result. Returns 0. Chained calls over
// consecutive blocks equal one call over the whole; the job starts at 0xFFFF.
int Crc16Update(const uint8_t* data, uint32_t length, uint16_t crc, uint16_t& result);

// CRC-32 (reflected polynomial 0xEDB88320) over length bytes from the register value
// crc, without the final inversion, as the burner's CRC-32 command computes it.
uint32_t Crc32Update(const uint8_t* data, uint32_t length, uint32_t crc);

}  // namespace job
