// SHA-256 (FIPS 180-4), for the run log's hash of the bytes written and the check of an
// image file against them at the end of a run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace job {

using Sha256Digest = std::array<uint8_t, 32>;

// Feed the message in pieces of any size, then take the digest once.
class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t length);
  // The digest of everything fed; the object is spent afterwards.
  Sha256Digest Final();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingBytes_ = 0;
  uint64_t totalBytes_ = 0;
};

// The digest of length bytes at data.
Sha256Digest Sha256Of(const uint8_t* data, size_t length);

// The digest as 64 lower-case hex digits.
std::string HexDigest(const Sha256Digest& digest);

}  // namespace job
