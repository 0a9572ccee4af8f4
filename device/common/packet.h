// Device side of the packet link: checksummed frames (big-endian 16-bit length N,
// N payload bytes, checksum) over the UART, each answered by one raw byte.
#pragma once

#include <stdint.h>

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;

// Frames the length payload bytes at the start of buffer in place (the payload moves
// two bytes up; the buffer needs length + 3 bytes), sends the frame and waits, without
// time-out, for the host's answer byte. Returns 1 if the answer was kAck, else 0.
int SendPacket(uint8_t* buffer, uint32_t length);

// Sends the payload built from buffer up to end, as SendPacket; the answer is not used.
inline void SendResponse(uint8_t* buffer, const uint8_t* end) {
  SendPacket(buffer, static_cast<uint32_t>(end - buffer));
}

// Receives one frame into buffer, which holds capacity bytes: the payload lands at its
// start, followed by the checksum byte. Answers kAck for a frame that sums to 0 modulo
// 256, kNak otherwise, stores N in *received_length and returns 1 only for kAck.
// A frame announcing more than capacity - 1 payload bytes is read off the line and
// dropped without touching the buffer beyond its length field, and answered kNak.
int ReceivePacket(uint8_t* buffer, uint32_t capacity, uint32_t* received_length);
