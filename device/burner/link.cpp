#include "link.h"

#include "field_codec.h"
#include "packet.h"

uint8_t ReceiveBuffer[wire::kBurnerReceiveBufferSize];
uint8_t TransmitBuffer[wire::kBurnerTransmitBufferSize];

uint8_t* BeginResponse(uint8_t request_opcode) {
  uint8_t* cursor = TransmitBuffer;
  PutU8(request_opcode + 1u, cursor);
  return cursor;
}

void SendResponse(const uint8_t* end) {
  SendResponse(TransmitBuffer, end);
}
