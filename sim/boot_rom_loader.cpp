/*
 * Feed collects a frame byte by byte, taking the length from the first two bytes, and Finish tests
 * the complete frame and copies the image out. The state decides what each new byte means.
 * Acceptance and refusal both end in Restart, which forgets the frame but leaves the last accepted
 * image in place.
 */
#include "sim/boot_rom_loader.h"

#include "device/common/field_codec.h"

namespace sim {
namespace {

constexpr uint32_t kHeaderBytes = 7;   // 0x24 0x53 0x00 and L
constexpr uint32_t kTrailerBytes = 4;  // four zero bytes

}  // namespace

void BootRomLoader::Restart() {
  state_ = State::LengthHigh;
  frame_.clear();
  length_ = 0;
}

BootRomLoader::Outcome BootRomLoader::Feed(uint8_t byte, uint64_t now_ns, std::string& reason) {
  // Silence counts only inside a frame. The byte that ends a long one becomes the first length
  // byte of a new frame.
  if (state_ != State::LengthHigh && now_ns - last_byte_ns_ > kGapNs) Restart();
  last_byte_ns_ = now_ns;
  frame_.push_back(byte);
  switch (state_) {
    case State::LengthHigh:
      state_ = State::LengthLow;
      return Outcome::Pending;
    case State::LengthLow: {
      length_ = (static_cast<uint32_t>(frame_[0]) << 8) | byte;
      // Refused before any payload is taken: the frame could not carry an image that
      // fits the RAM, nor anything else the loader knows.
      if (length_ < kHeaderBytes + kTrailerBytes + 1 || length_ > ram_size_ + kHeaderBytes + kTrailerBytes) {
        reason = "boot ROM loader: frame length " + std::to_string(length_) + " refused";
        Restart();
        return Outcome::Rejected;
      }
      frame_.reserve(length_ + 3);
      state_ = State::Body;
      return Outcome::Pending;
    }
    case State::Body:
      // The length leaves out its own two bytes and the checksum: a one-byte image gives length
      // 12, so the frame is complete at 15 bytes.
      if (frame_.size() < length_ + 3) return Outcome::Pending;
      return Finish(reason);
  }
  return Outcome::Pending;
}

BootRomLoader::Outcome BootRomLoader::Finish(std::string& reason) {
  Outcome outcome = Outcome::Rejected;
  const uint8_t* payload = frame_.data() + 2;
  const uint8_t* cursor = payload + 3;
  // Feed's minimum length guarantees that these four bytes exist, although the checksum is not
  // tested yet.
  uint32_t image_length = GetU32(cursor);
  if (FrameChecksum(frame_.data(), static_cast<uint32_t>(frame_.size())) != 0) {
    reason = "boot ROM loader: frame checksum wrong";
  } else if (payload[0] != 0x24 || payload[1] != 0x53 || payload[2] != 0x00) {
    reason = "boot ROM loader: not an initial-load payload";
  } else if (uint64_t{image_length} + kHeaderBytes + kTrailerBytes != length_) {
    reason = "boot ROM loader: image length " + std::to_string(image_length) + " does not match frame length " +
             std::to_string(length_);
  } else {
    image_.assign(cursor, cursor + image_length);
    outcome = Outcome::Loaded;
  }
  Restart();
  return outcome;
}

}  // namespace sim
