#include "packet.h"

#include "field_codec.h"
#include "uart.h"

int SendPacket(uint8_t* buffer, uint32_t length) {
  for (uint32_t i = length; i > 0; --i) buffer[i + 1] = buffer[i - 1];
  uint8_t* cursor = buffer;
  PutU16(length, cursor);
  buffer[length + 2] = FrameChecksum(buffer, length + 2);

  uint32_t count;
  UartWrite(buffer, length + 3, &count);
  if (count != length + 3) return 0;
  uint8_t answer;
  UartRead(&answer, 1, &count);
  return answer == kAck ? 1 : 0;
}

int ReceivePacket(uint8_t* buffer, uint32_t capacity, uint32_t* received_length) {
  uint32_t count;
  UartRead(buffer, 2, &count);
  const uint8_t* cursor = buffer;
  const uint32_t n = GetU16(cursor);
  uint8_t answer = kNak;
  if (n < capacity) {
    const uint8_t length_checksum = FrameChecksum(buffer, 2);
    UartRead(buffer, n + 1, &count);
    if (static_cast<uint8_t>(length_checksum + FrameChecksum(buffer, n + 1)) == 0) answer = kAck;
  } else {
    // Too long for the buffer: drain the payload and checksum so that the next frame
    // starts in step, and refuse this one.
    uint8_t discarded;
    for (uint32_t i = 0; i <= n; ++i) UartRead(&discarded, 1, &count);
  }
  UartWrite(&answer, 1, &count);
  *received_length = n;
  return answer == kAck ? 1 : 0;
}
