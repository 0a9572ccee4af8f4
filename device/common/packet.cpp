#include "packet.h"

#include "field_codec.h"
#include "uart.h"

int SendFrame(uint8_t* buffer, uint32_t length) {
  for (uint32_t i = length; i > 0; --i) buffer[i + 1] = buffer[i - 1];
  uint8_t* cursor = buffer;
  PutU16(length, cursor);
  buffer[length + 2] = FrameChecksum(buffer, length + 2);

  uint32_t count;
  UartWrite(buffer, length + 3, &count);
  return count == length + 3 ? 1 : 0;
}

int SendPacket(uint8_t* buffer, uint32_t length) {
  if (!SendFrame(buffer, length)) return 0;
  uint8_t answer;
  while (!UartTryRead(&answer)) {
  }
  return answer == kAck ? 1 : 0;
}

namespace {

// Stores one byte of the frame where it belongs; true when it was the last one.
[[gnu::always_inline]] inline bool TakeByte(FrameReceiver& frame, uint8_t byte) {
  const uint32_t at = frame.taken++;
  frame.sum = static_cast<uint8_t>(frame.sum + byte);
  if (at < 2) {
    frame.buffer[at] = byte;
    frame.length = frame.length << 8 | byte;
    return false;
  }
  // Too long for the buffer: the payload and checksum are only counted, so that the
  // next frame starts in step.
  if (frame.length < frame.capacity) frame.buffer[at - 2] = byte;
  return frame.taken == frame.length + 3;
}

// PollFrame's step, inlined into both callers. FinishFrame steps a copy of the receiver
// that stays in registers while the bytes come in, so that a byte costs little more than
// its store into the buffer (at 3 Mbit/s a byte has about 160 core cycles).
[[gnu::always_inline]] inline int Step(FrameReceiver& frame) {
  if (frame.answer == 0) {
    uint8_t byte;
    if (!UartTryRead(&byte) || !TakeByte(frame, byte)) return 0;
    frame.answer = frame.length < frame.capacity && frame.sum == 0 ? kAck : kNak;
  }
  if (!frame.answered) frame.answered = UartTryWrite(frame.answer);
  return frame.answered;
}

}  // namespace

void FeedFrame(FrameReceiver& frame, uint8_t byte) {
  TakeByte(frame, byte);
}

int PollFrame(FrameReceiver& frame) {
  return Step(frame);
}

int FinishFrame(FrameReceiver& frame, uint32_t* received_length) {
  FrameReceiver local = frame;
  while (!Step(local)) {
  }
  // The fields a frame changes (its buffer and capacity stay): a whole copy back made
  // the loader too large for its stack room.
  frame.taken = local.taken;
  frame.length = local.length;
  frame.sum = local.sum;
  frame.answer = local.answer;
  frame.answered = local.answered;
  *received_length = local.length;
  return local.answer == kAck ? 1 : 0;
}
