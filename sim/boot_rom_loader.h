// The module's resident loader: at 38400 bit/s it takes one packet-link frame carrying
// the initial-load payload (0x24 0x53 0x00, u32 big-endian length L, L image bytes,
// four zero bytes) and hands back the image to place at address 0. It sends nothing.
//
// A frame whose bytes stop for longer than the inter-byte gap is forgotten, so the
// loader starts clean on the next frame (noise from the host's second switch sentence,
// which arrives at the NMEA speed, is dropped that way).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class BootRomLoader {
 public:
  explicit BootRomLoader(uint32_t ram_size) : ram_size_(ram_size) {}

  void Restart();

  enum class Outcome { Pending, Loaded, Rejected };
  // Takes one received byte. Loaded: Image() holds the image. Rejected: `reason` says
  // why; the loader waits for the next frame.
  Outcome Feed(uint8_t byte, uint64_t now_ns, std::string& reason);
  const std::vector<uint8_t>& Image() const { return image_; }

  static constexpr uint64_t kGapNs = 100'000'000;

 private:
  Outcome Finish(std::string& reason);

  uint32_t ram_size_;
  enum class State { LengthHigh, LengthLow, Body } state_ = State::LengthHigh;
  uint32_t length_ = 0;       // N
  std::vector<uint8_t> frame_;  // length bytes, payload, checksum
  uint64_t last_byte_ns_ = 0;
  std::vector<uint8_t> image_;
};

}  // namespace sim
