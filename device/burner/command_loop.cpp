// The burner's command loop: announce the burner, then serve one request at a time
// until the host ends the session.
#include "field_codec.h"
#include "handlers.h"
#include "link.h"
#include "packet.h"

// Called once by the start-up code, in Thumb state; returns after the end-session
// reply, and the start-up code then runs the exit sequence.
extern "C" void CommandLoop() {
  uint8_t* cursor = TransmitBuffer;
  PutU8(wire::kBurnerReady, cursor);
  SendResponse(cursor);

  for (;;) {
    uint32_t received_length;
    // A refused frame (bad checksum, too long) has had its 0x15; wait for the next one.
    if (!ReceiveRequest(&received_length)) continue;
    Request request{ReceiveBuffer, ReceiveBuffer + received_length};
    const uint8_t opcode = GetU8(request.cursor);
    if (opcode == wire::kOpEndSession) {
      EndSession();
      return;
    }
    if (Handler handler = FindHandler(opcode)) handler(request);
  }
}
