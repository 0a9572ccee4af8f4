// The device programs' frame reception (FrameReceiver over the polled UART driver) fed
// arbitrary host bytes, one frame after another. The UART registers are the fuzz input:
// the receive register hands out its bytes, the transmit register records the answers.
// The receive buffer is a heap block of the exact capacity, so ASan sees any byte
// written past it. Frames are taken in one of two ways: as the loader and the burner's
// command loop take them (ReceivePacket, FinishFrame: polls until the frame is in), or
// as the burner's wait hook takes them while a block programs (PollFrame a step at a
// time, with the line and the transmitter sometimes not ready, a refused frame started
// over at once, an accepted one finished with FinishFrame). For every frame:
//   - exactly the announced length, N payload bytes and the checksum are taken off the
//     line, oversized frames included, so the next frame starts in step;
//   - one answer byte goes back: 0x06 only for a frame that fits (N < capacity) and
//     sums to 0, otherwise 0x15; the return value agrees;
//   - the recorded length is N;
//   - a frame that fits lands at the buffer's start, payload then checksum; an oversized
//     one leaves nothing but its length field; no other buffer byte changes.
//
// Input: one byte choosing the capacity (the burner's, the loader's, or a small one so
// that oversized frames come cheap) and the way (bit 6: step by step), then the host's
// bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "module_registers.h"
#include "packet.h"
#include "protocol.h"
#include "uart.h"

namespace {

// Thrown when the device waits for a byte that the input does not hold: on the module
// it would wait for ever, here the run ends.
struct LineSilent {};

const uint8_t* line = nullptr;
size_t line_size = 0;
size_t line_at = 0;
int idle_polls = 0;  // status reads in a row that found nothing to receive
bool paced = false;  // the line and the transmitter are not always ready
uint32_t status_reads = 0;
std::vector<uint16_t> sent;

// Status reads that find nothing received while the input is used up before the
// device is taken to wait: a step-by-step receiver looks a few times before it gives up.
constexpr int kSilentPolls = 8;

void Check(bool condition) {
  if (!condition) std::abort();
}

uint32_t Capacity(uint8_t choice) {
  if ((choice & 0x80) != 0) return 2 + (choice & 0x3F);  // the length field lands first
  return (choice & 1) != 0 ? wire::kLoaderReceiveBufferSize : wire::kBurnerReceiveBufferSize;
}

}  // namespace

// The register choke point of device/common/registers.h, over the in-memory line.
// Paced, a received byte shows on two status reads of three and the transmitter is busy
// on one of three; otherwise the transmitter is never busy. With the input used up the
// status shows nothing received; kSilentPolls such reads in a row are a receive loop
// waiting.
uint16_t ReadRegister(uint32_t address) {
  if (address == regs::kUartStatus) {
    const uint32_t phase = status_reads++ % 3;
    const uint16_t transmitter = paced && phase == 1 ? kUartTxBusy : 0;
    if (line_at < line_size) return (paced && phase == 2 ? 0 : kUartRxReady) | transmitter;
    if (++idle_polls > kSilentPolls) throw LineSilent{};
    return transmitter;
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

namespace {

// One frame as the burner's wait hook takes it: steps until the frame is complete and
// answered; a refused one is started over at once, as the hook does, so its answer and
// length are read before that.
int ReceiveStepByStep(FrameReceiver& frame, uint8_t* buffer, uint32_t capacity, uint32_t* received) {
  StartFrame(frame, buffer, capacity);
  while (!PollFrame(frame)) {
  }
  Check(frame.answered == 1 && frame.taken == frame.length + 3);
  if (frame.answer == kNak) {
    *received = frame.length;
    StartFrame(frame, buffer, capacity);
    Check(frame.taken == 0 && frame.answer == 0 && frame.answered == 0);
    return 0;
  }
  // FinishFrame on an answered frame only reads it out: nothing more from the line.
  const size_t at = line_at;
  const int accepted = FinishFrame(frame, received);
  Check(line_at == at && accepted == 1);
  return accepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t capacity = Capacity(data[0]);
  paced = (data[0] & 0x40) != 0;
  line = data + 1;
  line_size = size - 1;
  line_at = 0;
  idle_polls = 0;
  status_reads = 0;

  constexpr uint8_t kUntouched = 0xA5;
  auto buffer = std::make_unique<uint8_t[]>(capacity);
  FrameReceiver frame;
  while (line_at < line_size) {
    std::memset(buffer.get(), kUntouched, capacity);
    sent.clear();
    const size_t start = line_at;
    uint32_t received = 0xFFFFFFFF;
    int accepted;
    try {
      accepted = paced ? ReceiveStepByStep(frame, buffer.get(), capacity, &received)
                       : ReceivePacket(buffer.get(), capacity, &received);
    } catch (const LineSilent&) {
      break;
    }
    const uint8_t* bytes = line + start;
    const uint32_t n = (uint32_t{bytes[0]} << 8) | bytes[1];
    Check(line_at - start == n + 3);
    Check(received == n);

    const bool fits = n < capacity;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < n + 3; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    const bool ack = fits && sum == 0;
    Check(sent.size() == 1 && sent[0] == (ack ? kAck : kNak));
    Check(accepted == (ack ? 1 : 0));

    uint32_t landed = 2;
    if (fits) {
      Check(std::memcmp(buffer.get(), bytes + 2, n + 1) == 0);
      if (n == 0) Check(buffer[1] == bytes[1]);
      if (n + 1 > landed) landed = n + 1;
    } else {
      Check(buffer[0] == bytes[0] && buffer[1] == bytes[1]);
    }
    for (uint32_t i = landed; i < capacity; ++i) Check(buffer[i] == kUntouched);
  }
  return 0;
}
