// The first-stage loader's main routine: greet the host, then serve its requests
// until it asks to start the program that it has loaded. A frame lost or garbled on
// the line costs the session nothing: the loader waits for the next one.
#include <stdint.h>

#include "commands.h"
#include "delay.h"
#include "field_codec.h"
#include "packet.h"
#include "uart.h"

// Bounds of this image, and where the resident loader placed it (linker script).
extern "C" const uint8_t __image_start[];
extern "C" const uint8_t __image_end[];
extern "C" const uint8_t __resident_load_address[];

namespace {

// The largest request is a load block of 1280 bytes: 1285 payload bytes and the checksum.
uint8_t ReceiveBuffer[wire::kLoaderReceiveBufferSize];

// The 0x06 acknowledges the host's initial-load frame; the "%" frame carries the
// checksum of the image as the resident loader placed it, for the host to compare.
void Greet() {
  DelayMilliseconds(1);
  UartRestart();
  uint32_t count;
  UartWrite(&kAck, 1, &count);
  uint8_t* cursor = ResponseBuffer;
  PutU8('%', cursor);
  PutU8(FrameChecksum(__resident_load_address, static_cast<uint32_t>(__image_end - __image_start)), cursor);
  SendResponse(ResponseBuffer, cursor);
}

}  // namespace

// Returns the address of the loaded program; the start-up code branches there.
extern "C" uint32_t LoaderMain() {
  Greet();
  for (;;) {
    uint32_t length;
    // A refused frame (bad checksum, too long) has had its NAK, and the host sends it
    // again. An empty frame is three of the zeros with which the host ends a frame that
    // lost a byte on the line and brings the loader back to a frame start: it asks for
    // nothing (the buffer still holds the last request).
    if (!ReceivePacket(ReceiveBuffer, sizeof ReceiveBuffer, &length) || length == 0) continue;
    const uint8_t* cursor = ReceiveBuffer;
    if (GetU8(cursor) == kStartProgram && length >= kStartProgramLength) return GetU32(cursor);
    ServeRequest(ReceiveBuffer, length);
  }
}
