// The burner's request handlers and the table through which the command loop finds them.
#pragma once

#include <stdint.h>

#include "protocol.h"

// A received request: the payload lies in ReceiveBuffer; cursor is the position of the
// next field to read (just past the opcode when a handler starts), end one past the
// payload.
struct Request {
  const uint8_t* cursor;
  const uint8_t* end;
};

// Bytes of the request not read yet (0 once the cursor has passed the end).
inline uint32_t Remaining(const Request& request) {
  return request.cursor < request.end ? static_cast<uint32_t>(request.end - request.cursor) : 0;
}

// Decodes the request's fields, does the work and sends exactly one response.
using Handler = void (*)(Request& request);

// The handler of request opcode `opcode`, or nullptr for an opcode that is not served:
// such a request is acknowledged by the link and gets no response.
Handler FindHandler(uint8_t opcode);

// Sends the end-session reply, the single byte 0x23 with no status.
void EndSession();
