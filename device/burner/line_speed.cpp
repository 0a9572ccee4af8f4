#include "line_speed.h"

#include "delay.h"
#include "field_codec.h"
#include "link.h"
#include "module_registers.h"
#include "packet.h"
#include "registers.h"
#include "uart.h"
#include "wire_status.h"

namespace {

constexpr uint32_t kRefused = wire::kStatusInvalidParameter;
constexpr uint32_t kTaken = wire::kStatusOk;

// While nothing arrives during a try, the burner waits this many cycles between polls of
// its UART, so that an idle poll takes at least kIdlePollCycles and the window's polls
// last at least the window. Short enough that a byte at the fastest line (about 120
// cycles at 4 Mbit/s) is read before the next one lands in the one-byte receiver.
constexpr uint32_t kIdlePollGap = 32;
constexpr uint32_t kIdlePollCycles = kIdlePollGap + 8;

uint32_t IdlePolls(uint32_t window_ms) {
  return window_ms * (regs::kProcessorClockHz / 1000 / kIdlePollCycles);
}
static_assert(wire::kLongestTryWindowMs * (regs::kProcessorClockHz / 1000 / kIdlePollCycles) < 0xFFFFFFFFu);

// The next byte off the line, unless polls_left idle polls pass first.
bool ReadWithin(uint8_t* byte, uint32_t& polls_left) {
  while (!UartTryRead(byte)) {
    if (polls_left == 0) return false;
    --polls_left;
    DelayCycles(kIdlePollGap);
  }
  return true;
}

void WriteByte(uint8_t byte) {
  while (!UartTryWrite(byte)) {
  }
}

// What a host sends at the new speed may still be arriving once a try has ended; at the
// old divisor it is garbage that could announce a frame of any length. It is dropped
// until the line has been quiet this long, or this many bytes have gone (a host that
// keeps sending is bringing the burner back to a frame start itself).
constexpr uint32_t kQuietMs = 2;
constexpr uint32_t kMostDropped = 2 * (wire::kLineTestHeader + wire::kLineTestMax + wire::kFrameOverhead);

void DropUntilQuiet() {
  uint8_t byte;
  for (uint32_t dropped = 0; dropped < kMostDropped; ++dropped) {
    uint32_t polls_left = IdlePolls(kQuietMs);
    if (!ReadWithin(&byte, polls_left)) return;
  }
}

// The answer to a line test in TransmitBuffer; returns its end.
uint8_t* BuildLineTestAnswer(bool decoded, const LineTestFields& fields) {
  uint8_t* cursor = BeginResponse(wire::kOpLineTest);
  PutU32(decoded ? kTaken : kRefused, cursor);
  for (uint32_t i = 0; decoded && i < fields.count; ++i) *cursor++ = fields.pattern[i];
  return cursor;
}

// Moves the UART to the divisor once what it sends has left it.
void SwitchDivisor(uint16_t divisor) {
  while ((ReadRegister(regs::kUartStatus) & kUartTxBusy) != 0) {
  }
  UartSetDivisor(divisor);
  UartRestart();
}

// The first frame at the new speed, into ReceiveBuffer, as a request: true when it came
// whole within the window, summed right and is a line test. A length that announces more
// than a line test holds ends it at once: garbage, most likely from a host at another
// speed. The loop keeps its state in registers and makes no call while bytes come: at
// 4 Mbit/s a byte has about 120 cycles before the next one lands in the one-byte
// receiver.
bool ReceiveLineTest(uint32_t& polls_left, Request& request) {
  constexpr uint32_t kLargest = wire::kLineTestHeader + wire::kLineTestMax;
  static_assert(kLargest + 1 <= sizeof ReceiveBuffer);
  uint32_t length = 0;
  uint32_t taken = 0;
  uint8_t sum = 0;
  for (;;) {
    if (!UartByteWaiting()) {
      if (polls_left == 0) return false;
      --polls_left;
      DelayCycles(kIdlePollGap);
      continue;
    }
    const auto byte = static_cast<uint8_t>(ReadRegister(regs::kUartReceive));
    sum = static_cast<uint8_t>(sum + byte);
    if (taken < 2) {
      length = length << 8 | byte;
      if (++taken == 2 && length > kLargest) return false;
      continue;
    }
    ReceiveBuffer[taken - 2] = byte;  // at most kLargest + 1 bytes: the payload and the checksum
    if (++taken == length + wire::kFrameOverhead) break;
  }
  if (sum != 0 || length == 0 || ReceiveBuffer[0] != wire::kOpLineTest) return false;
  request = Request{ReceiveBuffer + 1, ReceiveBuffer + length};
  return true;
}

// Acknowledges and answers the line test at the new speed; true once the host has
// acknowledged the answer within the window.
bool AnswerTrial(Request& test, uint16_t window_ms) {
  LineTestFields fields{0, nullptr};
  if (!DecodeLineTest(test, fields)) return false;
  WriteByte(kAck);
  const uint8_t* end = BuildLineTestAnswer(true, fields);
  SendFrame(TransmitBuffer, static_cast<uint32_t>(end - TransmitBuffer));
  uint32_t polls_left = IdlePolls(window_ms);
  uint8_t answer;
  return ReadWithin(&answer, polls_left) && answer == kAck;
}

}  // namespace

void LineTest(Request& request) {
  LineTestFields fields{0, nullptr};
  const bool decoded = DecodeLineTest(request, fields);
  SendResponse(BuildLineTestAnswer(decoded, fields));
}

void TrySpeed(Request& request) {
  TrySpeedFields fields;
  const bool decoded = DecodeTrySpeed(request, fields);
  uint8_t* cursor = BeginResponse(wire::kOpTrySpeed);
  PutU32(decoded ? kTaken : kRefused, cursor);
  // A host that answers kNak did not get the answer and stays where it is. Any other
  // byte may be its kAck garbled on the way, after which it follows; a host that stays
  // all the same sends bytes at the old speed, which end the try at once.
  const uint8_t answer = SendResponseForAnswer(cursor);
  if (!decoded) return TakeAnswer(answer);
  if (answer == kNak) return;
  const uint16_t old_divisor = ReadRegister(regs::kUartDivisor);
  SwitchDivisor(fields.divisor);
  uint32_t polls_left = IdlePolls(fields.window_ms);
  Request test{ReceiveBuffer, ReceiveBuffer};
  if (ReceiveLineTest(polls_left, test) && AnswerTrial(test, fields.window_ms)) return;
  SwitchDivisor(old_divisor);
  DropUntilQuiet();
}
