// The burner's request handlers and the table through which the command loop finds them.
#pragma once

#include <stdint.h>

#include "protocol.h"
#include "request_decoding.h"

// Decodes the request's fields, does the work and sends exactly one response.
using Handler = void (*)(Request& request);

// The handler of request opcode `opcode`, or nullptr for an opcode that is not served:
// such a request is acknowledged by the link and gets no response.
Handler FindHandler(uint8_t opcode);

// Sends the end-session reply, the single byte 0x23 with no status.
void EndSession();
