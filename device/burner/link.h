// The burner's link buffers and how its handlers answer.
#pragma once

#include <stdint.h>

#include "protocol.h"

// A request frame lands here: payloads up to 1035 bytes plus the checksum byte, enough
// for a write of 1024 data bytes (1033 payload bytes).
extern uint8_t ReceiveBuffer[wire::kBurnerReceiveBufferSize];

// Responses are built here and framed in place: the largest payload, a read of 1024
// bytes (1029 bytes), plus 3 bytes of framing.
extern uint8_t TransmitBuffer[wire::kBurnerTransmitBufferSize];

// Starts a response in TransmitBuffer with the opcode that answers request_opcode;
// returns the cursor for its fields.
uint8_t* BeginResponse(uint8_t request_opcode);

// Sends the response built from the TransmitBuffer start up to end.
void SendResponse(const uint8_t* end);
