// The first-stage loader's commands: chip and clock queries, chip mode, RF clock
// programming, speed change and block load. Start program is the main loop's own.
#pragma once

#include <stdint.h>

#include "protocol.h"

constexpr uint8_t kStartProgram = wire::kOpStartProgram;
constexpr uint32_t kStartProgramLength = 5;  // opcode, u32 address

// Responses are built and framed here; the largest carries 3 payload bytes.
extern uint8_t ResponseBuffer[8];

// Serves the request whose payload (length bytes, opcode first) is at payload.
// Unknown opcodes, and requests too short for their fields, get no response.
void ServeRequest(const uint8_t* payload, uint32_t length);
