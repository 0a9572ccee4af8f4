// The boot ROM loader fed arbitrary host bytes. ASan watches its frame buffer and the
// image it hands back; next to it runs a plain account of the frame on the line, and
// every outcome must agree with it: an image is only handed back for a whole frame
// that sums to 0, carries the initial-load payload whose length L matches the frame
// length, and fits the RAM, and the image is exactly those L bytes.
//
// Input: one byte choosing the RAM size, one byte choosing where pauses fall, then the
// host's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/boot_rom_loader.h"

namespace {

constexpr uint64_t kByteNs = 260'417;  // one byte at 38400 bit/s
constexpr uint32_t kFrameExtra = 11;   // 0x24 0x53 0x00, L, four zero bytes

void Check(bool condition) {
  if (!condition) std::abort();
}

// RAM sizes from a few bytes (so the size limit is reached with short frames) up to
// the simulator's real ones.
uint32_t RamSize(uint8_t choice) {
  return (choice & 0x80) != 0 ? 0x10000u << (choice & 3) : choice;
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t ram_size = RamSize(data[0]);
  // Every period-th byte comes after a pause: longer than the gap, or (bit 7) exactly it.
  const uint32_t period = data[1] & 0x7F;
  const uint64_t pause = (data[1] & 0x80) != 0 ? sim::BootRomLoader::kGapNs : sim::BootRomLoader::kGapNs + 1;

  sim::BootRomLoader loader(ram_size);
  std::vector<uint8_t> frame;  // the bytes of the frame in progress, as the host sent them
  uint64_t now = 1'000'000'000;
  for (size_t i = 2; i < size; ++i) {
    const bool paused = period != 0 && i % period == 0;
    now += paused ? pause : kByteNs;
    if (paused && pause > sim::BootRomLoader::kGapNs) frame.clear();
    const uint8_t byte = data[i];
    frame.push_back(byte);

    std::string reason;
    const auto outcome = loader.Feed(byte, now, reason);
    using Outcome = sim::BootRomLoader::Outcome;
    Check((outcome == Outcome::Rejected) == !reason.empty());
    if (frame.size() < 2) {
      Check(outcome == Outcome::Pending);
      continue;
    }
    const uint32_t n = (uint32_t{frame[0]} << 8) | frame[1];
    if (frame.size() == 2) {
      const bool refused = n < kFrameExtra + 1 || uint64_t{n} > uint64_t{ram_size} + kFrameExtra;
      Check(outcome == (refused ? Outcome::Rejected : Outcome::Pending));
      if (refused) frame.clear();
      continue;
    }
    if (frame.size() < n + 3) {
      Check(outcome == Outcome::Pending);
      continue;
    }
    Check(frame.size() == n + 3);
    uint8_t sum = 0;
    for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
    const uint8_t* payload = frame.data() + 2;
    const uint32_t image_length = Be32(payload + 3);
    const bool valid = sum == 0 && payload[0] == 0x24 && payload[1] == 0x53 && payload[2] == 0x00 &&
                       uint64_t{image_length} + kFrameExtra == n;
    Check(outcome == (valid ? Outcome::Loaded : Outcome::Rejected));
    if (valid) {
      const std::vector<uint8_t>& image = loader.Image();
      Check(image.size() == image_length);
      Check(image.size() <= ram_size);
      Check(image.empty() || std::memcmp(image.data(), payload + 7, image.size()) == 0);
    }
    frame.clear();
  }
  return 0;
}
