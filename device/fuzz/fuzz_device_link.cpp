// The device programs' frame reception (ReceivePacket over the polled UART driver) fed
// arbitrary host bytes, one frame after another. The UART registers are the fuzz input:
// the receive register hands out its bytes, the transmit register records the answers.
// The receive buffer is a heap block of the exact capacity, so ASan sees any byte
// written past it. For every frame:
//   - exactly the announced length, N payload bytes and the checksum are taken off the
//     line, oversized frames included, so the next frame starts in step;
//   - one answer byte goes back: 0x06 only for a frame that fits (N < capacity) and
//     sums to 0, otherwise 0x15; the return value agrees;
//   - the recorded length is N;
//   - a frame that fits lands at the buffer's start, payload then checksum; an oversized
//     one leaves nothing but its length field; no other buffer byte changes.
//
// Input: one byte choosing the capacity (the burner's 1036 bytes, the loader's 1286, or
// a small one so that oversized frames come cheap), then the host's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "module_registers.h"
#include "packet.h"
#include "uart.h"

namespace {

// Thrown when the device waits for a byte that the input does not hold: on the module
// it would wait for ever, here the run ends.
struct LineSilent {};

const uint8_t* line = nullptr;
size_t line_size = 0;
size_t line_at = 0;
int idle_polls = 0;  // status reads in a row that found nothing to receive
std::vector<uint16_t> sent;

void Check(bool condition) {
  if (!condition) std::abort();
}

uint32_t Capacity(uint8_t choice) {
  if ((choice & 0x80) != 0) return 2 + (choice & 0x3F);  // the length field lands first
  return (choice & 1) != 0 ? 1286 : 1036;
}

}  // namespace

// The register choke point of device/common/registers.h, over the in-memory line.
// The transmitter is never busy. With the input used up the status shows nothing
// received; a second such read in a row is a receive loop waiting.
uint16_t ReadRegister(uint32_t address) {
  if (address == regs::kUartStatus) {
    if (line_at < line_size) return kUartRxReady;
    if (++idle_polls > 1) throw LineSilent{};
    return 0;
  }
  Check(address == regs::kUartReceive && line_at < line_size);
  idle_polls = 0;
  return line[line_at++];
}

void WriteRegister(uint32_t address, uint16_t value) {
  Check(address == regs::kUartTransmit);
  idle_polls = 0;
  sent.push_back(value);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t capacity = Capacity(data[0]);
  line = data + 1;
  line_size = size - 1;
  line_at = 0;
  idle_polls = 0;

  constexpr uint8_t kUntouched = 0xA5;
  auto buffer = std::make_unique<uint8_t[]>(capacity);
  while (line_at < line_size) {
    std::memset(buffer.get(), kUntouched, capacity);
    sent.clear();
    const size_t start = line_at;
    uint32_t received = 0xFFFFFFFF;
    int accepted;
    try {
      accepted = ReceivePacket(buffer.get(), capacity, &received);
    } catch (const LineSilent&) {
      break;
    }
    const uint8_t* frame = line + start;
    const uint32_t n = (uint32_t{frame[0]} << 8) | frame[1];
    Check(line_at - start == n + 3);
    Check(received == n);

    const bool fits = n < capacity;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < n + 3; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
    const bool ack = fits && sum == 0;
    Check(sent.size() == 1 && sent[0] == (ack ? kAck : kNak));
    Check(accepted == (ack ? 1 : 0));

    uint32_t landed = 2;
    if (fits) {
      Check(std::memcmp(buffer.get(), frame + 2, n + 1) == 0);
      if (n == 0) Check(buffer[1] == frame[1]);
      if (n + 1 > landed) landed = n + 1;
    } else {
      Check(buffer[0] == frame[0] && buffer[1] == frame[1]);
    }
    for (uint32_t i = landed; i < capacity; ++i) Check(buffer[i] == kUntouched);
  }
  return 0;
}
