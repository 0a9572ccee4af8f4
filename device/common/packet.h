// Device side of the packet link: checksummed frames (big-endian 16-bit length N,
// N payload bytes, checksum) over the UART, each answered by one raw byte.
#pragma once

#include <stdint.h>

#include "protocol.h"

using wire::kAck;
using wire::kNak;

// Frames the length payload bytes at the start of buffer in place (the payload moves
// two bytes up; the buffer needs length + 3 bytes) and sends the frame. Returns 1 when
// every byte went out.
int SendFrame(uint8_t* buffer, uint32_t length);

// SendFrame, then waits, without time-out, for the host's answer byte. Returns 1 if the
// answer was kAck, else 0.
int SendPacket(uint8_t* buffer, uint32_t length);

// Sends the payload built from buffer up to end, as SendPacket; the answer is not used.
inline void SendResponse(uint8_t* buffer, const uint8_t* end) {
  SendPacket(buffer, static_cast<uint32_t>(end - buffer));
}

// One frame arriving byte by byte into a buffer of capacity bytes (at least 2): the
// length field lands at its start, then the payload from its start, followed by the
// checksum byte. A frame announcing more than capacity - 1 payload bytes is taken off
// the line without touching the buffer beyond its length field, and refused. The
// answer is kAck for a frame that fits and sums to 0 modulo 256, kNak otherwise.
struct FrameReceiver {
  uint8_t* buffer;
  uint32_t capacity;
  uint32_t taken;   // bytes of the frame so far, the length field included
  uint32_t length;  // the announced payload length, once both its bytes are in
  uint8_t sum;      // of every byte taken
  uint8_t answer;   // 0 while the frame is still arriving, then kAck or kNak
  int answered;     // 1 once the answer has gone out
};

// Sets the receiver up for a new frame.
inline void StartFrame(FrameReceiver& frame, uint8_t* buffer, uint32_t capacity) {
  frame = FrameReceiver{buffer, capacity, 0, 0, 0, 0, 0};
}

// One step that never waits: takes the byte the UART holds, if any, and once the frame
// is complete sends its answer as soon as the transmitter is free. Returns 1 once the
// frame is complete and answered (then it does nothing more until StartFrame).
int PollFrame(FrameReceiver& frame);

// Polls until the frame is complete and answered. Stores N in *received_length and
// returns 1 only for kAck.
int FinishFrame(FrameReceiver& frame, uint32_t* received_length);

// Takes byte into the frame as if it had come from the UART now (a byte read off the
// line before the frame's reception began); the frame must still be arriving.
void FeedFrame(FrameReceiver& frame, uint8_t byte);

// Receives one whole frame into buffer, which holds capacity bytes, as a FrameReceiver.
inline int ReceivePacket(uint8_t* buffer, uint32_t capacity, uint32_t* received_length) {
  FrameReceiver frame;
  StartFrame(frame, buffer, capacity);
  return FinishFrame(frame, received_length);
}
