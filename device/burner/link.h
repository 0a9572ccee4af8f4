// The burner's link buffers, how its requests arrive and how its handlers answer.
#pragma once

#include <stdint.h>

#include "protocol.h"

// A request frame lands here: payloads up to 16396 bytes plus the checksum byte, enough
// for a write block of the largest stream (16394 payload bytes).
extern uint8_t ReceiveBuffer[wire::kBurnerReceiveBufferSize];

// Responses are built here and framed in place: the largest payload, a read of 1024
// bytes (1029 bytes), plus 3 bytes of framing.
extern uint8_t TransmitBuffer[wire::kBurnerTransmitBufferSize];

// The next request in ReceiveBuffer: completes the frame that PollRequest has begun (or
// a new one), answers it, and stores its payload length. Returns 1 for an accepted
// frame, 0 for a refused one (bad checksum, too long), which has had its 0x15.
int ReceiveRequest(uint32_t* received_length);

// One step of the request reception that never waits, for the flash library's wait
// hook while a block programs: a byte taken, a complete frame answered at once. A
// refused frame starts the reception over for its resend; an accepted one waits for
// ReceiveRequest. ReceiveBuffer holds nothing the caller still needs.
void PollRequest();

// Starts a response in TransmitBuffer with the opcode that answers request_opcode;
// returns the cursor for its fields.
uint8_t* BeginResponse(uint8_t request_opcode);

// Sends the response built from the TransmitBuffer start up to end, and takes the
// host's answer byte (kAck or kNak; not acted upon).
void SendResponse(const uint8_t* end);

// Sends the response and returns the host's answer byte as it came, without taking it
// into the next request as SendResponse does (TakeAnswer then does).
uint8_t SendResponseForAnswer(const uint8_t* end);
// A byte that came where the host's answer was due: unless it is kAck or kNak, it is the
// first byte of the next request (the answer was lost on the line).
void TakeAnswer(uint8_t byte);
