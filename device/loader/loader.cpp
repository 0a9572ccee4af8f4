// The first-stage loader's main routine: greet the host, then serve its requests
// until it asks to start the program that it has loaded.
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

// Serves nothing more: whatever the host still sends is read and dropped unanswered.
[[noreturn]] void Halt() {
  for (;;) {
    uint8_t dropped;
    UartTryRead(&dropped);
  }
}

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
    // A bad frame ends the session; the loader serves nothing more until a reset.
    if (!ReceivePacket(ReceiveBuffer, sizeof ReceiveBuffer, &length)) Halt();
    const uint8_t* cursor = ReceiveBuffer;
    if (GetU8(cursor) == kStartProgram && length >= kStartProgramLength) return GetU32(cursor);
    ServeRequest(ReceiveBuffer, length);
  }
}
