#include "handlers.h"

#include "field_codec.h"
#include "link.h"
#include "packet.h"

namespace {

// The image carries the whole banner; the version command answers with its tail.
const char kVersionBanner[] = "VERSION = 2.0";
constexpr uint32_t kVersionOffset = sizeof("VERSION = ") - 1;

void Version(Request&) {
  uint8_t* cursor = BeginResponse(wire::kOpVersion);
  PutU32(0, cursor);
  PutText(kVersionBanner + kVersionOffset, cursor);
  SendResponse(cursor);
}

// Handlers of the even request opcodes 6 to 32, in opcode order.
constexpr uint8_t kFirstOpcode = wire::kOpOpenFlash;
constexpr uint8_t kLastOpcode = wire::kOpOpenFlashWithDescriptor;
constexpr Handler kHandlers[] = {
    nullptr,  // 0x06 open flash
    nullptr,  // 0x08 write flash
    nullptr,  // 0x0A read flash
    nullptr,  // 0x0C erase sector
    nullptr,  // 0x0E close flash
    nullptr,  // 0x10 flash size
    nullptr,  // 0x12 sector count
    nullptr,  // 0x14 sector info
    nullptr,  // 0x16 check writable
    nullptr,  // 0x18 blank check
    nullptr,  // 0x1A set write buffer size
    Version,  // 0x1C version
    nullptr,  // 0x1E CRC
    nullptr,  // 0x20 open flash with descriptor
};
static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == (kLastOpcode - kFirstOpcode) / 2 + 1);

}  // namespace

Handler FindHandler(uint8_t opcode) {
  if (opcode < kFirstOpcode || opcode > kLastOpcode || (opcode & 1) != 0) return nullptr;
  return kHandlers[(opcode - kFirstOpcode) / 2];
}

void EndSession() {
  SendResponse(BeginResponse(wire::kOpEndSession));
}
