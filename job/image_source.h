// The firmware image: raw bytes written from flash offset 0. A run reads its image file
// whole before its session opens (ReadWholeImage), writes those bytes, and at its end
// checks the file against them (ImageChange). An image source reads one image file in
// blocks. Also the CRC-16 and CRC-32 over the image's bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/status_text.h"
#include "image_probe.h"
#include "sha256.h"

namespace job {

// The most bytes that any module's flash holds: two chips of the largest part that the
// burner drives (2 MiB) side by side on a 32-bit bus. An image file larger than this is
// refused before a session opens; a smaller one that exceeds the flash found, once the
// flash is identified.
inline constexpr uint64_t kLargestFlashBytes = 2 * 2 * 1024 * 1024;

// The refusal of an image larger than kLargestFlashBytes, with its true size, in the
// words of the refusal of an image larger than the flash found.
std::string LargerThanAnyFlashText(uint64_t size);

// One image file open for reading, or none. Not copyable; closes its file when it goes.
class ImageSource {
 public:
  ImageSource() = default;
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;
  ~ImageSource() { Close(); }

  // Opens the file for reading as raw bytes and measures its whole length, positioned
  // at its first byte. kStatusImageOpenError when it cannot be opened (nothing is open
  // then). A file already open is closed first.
  engine::Status Open(const char* path, uint64_t& size);
  // Reads the next count bytes into buffer; kStatusImageReadError when fewer arrived
  // (the end came early, a read error, or no file open).
  engine::Status Read(uint8_t* buffer, uint32_t count);
  // Closes the file; nothing when none is open.
  engine::Status Close();
  // The size that Open measured last.
  uint64_t Size() const { return size_; }

 private:
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

// An image file as a run read it, whole, before its session opened: the bytes that the
// run writes, and what the check at its end compares the file with.
struct ImageRead {
  std::vector<uint8_t> bytes;
  FileFacts facts;  // measured before the bytes were read
  uint16_t crc16 = 0xFFFF;  // of the bytes, as the module's CRC command computes it
  Sha256Digest sha256{};
};

enum class ImageReadResult {
  kRead,
  kCannotOpen,  // not a readable regular file
  kTooLarge,    // larger than kLargestFlashBytes (read.facts.size says how large); nothing read
  kReadFailed,  // the file ended early or a read failed, at failedAt
};

// Reads the file at path whole into read: its facts first, then its bytes, their CRC-16
// and SHA-256. No file is held afterwards.
ImageReadResult ReadWholeImage(const char* path, ImageRead& read, uint64_t& failedAt);

// The front ends' one judgement of a run that the job verified: the flash holds the
// image as the operator chose it only when the job wrote as many bytes as the file at
// path had when it was accepted, and the file at the end is still the one read at the
// start: the same size and modification time, and bytes of the same SHA-256 as those
// written (read, from the job). Otherwise what changed, in a line for the operator.
std::optional<std::string> ImageChange(const char* path, uint32_t accepted, const ImageRead& read,
                                       uint32_t written);

// CRC-16/MODBUS (reflected polynomial 0xA001, no final XOR) over length bytes, from
// the register value crc; the new value goes to result. Returns 0. Chained calls over
// consecutive blocks equal one call over the whole; the job starts at 0xFFFF.
int Crc16Update(const uint8_t* data, uint32_t length, uint16_t crc, uint16_t& result);

// CRC-32 (reflected polynomial 0xEDB88320) over length bytes from the register value
// crc, without the final inversion, as the burner's CRC-32 command computes it.
uint32_t Crc32Update(const uint8_t* data, uint32_t length, uint32_t crc);

}  // namespace job
