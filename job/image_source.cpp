/*
 * Reads an image file whole into memory with its facts, CRC-16 and SHA-256, and later judges
 * whether the file still matches what was written. ReadWholeImage probes the path and then reads
 * it through an ImageSource in pieces; ImageChange probes again and hashes the file anew without
 * keeping its bytes. Both depend on Open leaving the position at the first byte and on each Read
 * moving it on, so reads follow Open in file order.
 */
#include "image_source.h"

#include <algorithm>
#include <cstdio>

#include "crc.h"
#include "image_probe.h"

namespace job {

namespace {

constexpr uint32_t kReadPiece = 4096;

// The file's length by a seek to its end, in 64 bits on either host system.
int64_t SeekEnd(std::FILE* file) {
#ifdef _WIN32
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  const int64_t end = _ftelli64(file);
  // The seek back is part of success: without it the first Read would start at the end of the file
  // and come up short.
  return end >= 0 && _fseeki64(file, 0, SEEK_SET) == 0 ? end : -1;
#else
  static_assert(sizeof(off_t) >= 8, "file sizes need 64 bits");
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  const int64_t end = ftello(file);
  return end >= 0 && fseeko(file, 0, SEEK_SET) == 0 ? end : -1;
#endif
}

// The file's bytes hashed in pieces, as it is now; nothing when it cannot be read whole.
std::optional<Sha256Digest> HashOfFile(const char* path) {
  ImageSource source;
  uint64_t size = 0;
  if (source.Open(path, size) != engine::kStatusOk) return std::nullopt;
  Sha256 hash;
  uint8_t piece[kReadPiece];
  // A file of 10000 bytes is hashed as 4096, 4096 and 1808 bytes; an empty one skips the loop and
  // gives the hash of no bytes.
  for (uint64_t done = 0; done < size;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(size - done, sizeof piece));
    if (source.Read(piece, n) != engine::kStatusOk) return std::nullopt;
    hash.Update(piece, n);
    done += n;
  }
  return hash.Final();
}

}  // namespace

std::string LargerThanAnyFlashText(uint64_t size) {
  return "the image (" + std::to_string(size) + " bytes) is larger than any flash (at most " +
         std::to_string(kLargestFlashBytes) + " bytes)";
}

engine::Status ImageSource::Open(const char* path, uint64_t& size) {
  Close();
  std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) return engine::kStatusImageOpenError;
  const int64_t end = SeekEnd(file);
  if (end < 0) {
    std::fclose(file);
    return engine::kStatusImageOpenError;
  }
  // Stored only once the length is known, so a failed Open holds no file and leaves the caller's
  // size as it was.
  file_ = file;
  size_ = static_cast<uint64_t>(end);
  size = size_;
  return engine::kStatusOk;
}

engine::Status ImageSource::Read(uint8_t* buffer, uint32_t count) {
  const bool read = file_ != nullptr && std::fread(buffer, 1, count, file_) == count;
  return engine::OkOr(read, engine::kStatusImageReadError);
}

engine::Status ImageSource::Close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  return engine::kStatusOk;
}

ImageReadResult ReadWholeImage(const char* path, ImageRead& read, uint64_t& failedAt) {
  read = {};
  failedAt = 0;
  // The facts come first: whatever is written to the file from here on changes its
  // modification time, which the check at the end of the run sees.
  ImageSource source;
  uint64_t size = 0;
  if (path == nullptr || !ProbeImageFile(path, read.facts) || source.Open(path, size) != engine::kStatusOk) {
    return ImageReadResult::kCannotOpen;
  }
  // The file may change length between the probe and the open, so both figures are tested and the
  // larger one is reported. Past this point size is at most 4194304, which the resize and the
  // casts to 32 bits rely on.
  if (size > kLargestFlashBytes || read.facts.size > kLargestFlashBytes) {
    read.facts.size = std::max(size, read.facts.size);
    return ImageReadResult::kTooLarge;
  }
  read.bytes.resize(size);
  for (uint64_t done = 0; done < size; done += kReadPiece) {
    if (source.Read(read.bytes.data() + done, static_cast<uint32_t>(std::min<uint64_t>(size - done, kReadPiece))) != engine::kStatusOk) {
      // The start of the piece that failed, not the exact byte: a file that ends at byte 5000 of a
      // measured 9000 gives 4096.
      failedAt = done;
      read.bytes.clear();
      return ImageReadResult::kReadFailed;
    }
  }
  const auto length = static_cast<uint32_t>(size);
  Crc16Update(read.bytes.data(), length, 0xFFFF, read.crc16);
  read.sha256 = Sha256Of(read.bytes.data(), length);
  return ImageReadResult::kRead;
}

std::optional<std::string> ImageChange(const char* path, uint32_t accepted, const ImageRead& read,
                                       uint32_t written) {
  if (written != accepted) {
    return "the image file changed after it was accepted: " + std::to_string(accepted) + " bytes then, " +
           std::to_string(written) + " when it was written";
  }
  const std::string changed = "the image file changed while it was written: ";
  FileFacts now;
  // The probe goes first so that a directory or FIFO now at the path is not opened for hashing. A
  // failed probe and a failed read end in the same message.
  const std::optional<Sha256Digest> hash = ProbeImageFile(path, now) ? HashOfFile(path) : std::nullopt;
  if (!hash) return changed + std::to_string(accepted) + " bytes when accepted, and it cannot be read now";
  if (now.size != accepted) {
    return changed + std::to_string(accepted) + " bytes when accepted, " + std::to_string(now.size) + " now";
  }
  if (*hash != read.sha256) {
    return changed + "its bytes now differ from the " + std::to_string(written) + " bytes written (SHA-256 " +
           HexDigest(*hash).substr(0, 16) + ".. now, " + HexDigest(read.sha256).substr(0, 16) + ".. written)";
  }
  // Reached only with equal size and equal hash, so this catches a file rewritten with the same
  // bytes.
  if (now.modified != read.facts.modified) {
    return changed + "it was modified after it was read, though its bytes are still those written";
  }
  return std::nullopt;
}

int Crc16Update(const uint8_t* data, uint32_t length, uint16_t crc, uint16_t& result) {
  result = crc::Crc16Update(data, length, crc);
  return 0;
}

uint32_t Crc32Update(const uint8_t* data, uint32_t length, uint32_t crc) {
  return crc::Crc32Update(data, length, crc);
}

}  // namespace job
