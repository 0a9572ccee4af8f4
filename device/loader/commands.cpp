#include "commands.h"

#include "delay.h"
#include "field_codec.h"
#include "module_registers.h"
#include "packet.h"
#include "registers.h"
#include "uart.h"

uint8_t ResponseBuffer[8];

extern "C" const uint8_t __image_start[];  // linker script

namespace {

constexpr uint32_t kLoaderEnd = 0x8000;  // top of the loader's stack

using namespace regs;

uint8_t* BeginResponse(uint8_t request_opcode) {
  uint8_t* cursor = ResponseBuffer;
  PutU8(request_opcode + 1u, cursor);
  return cursor;
}

bool IsChip30() {
  return (ReadRegister(kChipIdLow) & 0xFF) == 0x30;
}

// The speed field is not used: the divisor says it all. The answer goes out at the
// old speed; the host switches its port once it has acknowledged it.
void ChangeSpeed(const uint8_t* cursor) {
  cursor += 4;
  const uint16_t divisor = GetU16(cursor);
  SendResponse(ResponseBuffer, BeginResponse(wire::kOpChangeSpeed));
  UartSetDivisor(divisor);
  UartRestart();
}

// A block that would overwrite the loader itself (image, data or stack) or wrap
// around the address space is not loaded and not answered. Nor is one whose frame ends
// in a zero checksum byte: so ends a frame that lost a byte on the line and was ended by
// the host's zeros, which sums right when the lost byte was a zero, its bytes shifted
// (an address that lost a zero byte points anywhere). The host sends no such block.
void LoadBlock(const uint8_t* cursor, uint32_t length) {
  const uint32_t address = GetU32(cursor);
  const uint32_t count = length - 5;
  const uint32_t end = address + count;
  if (end < address || (address < kLoaderEnd && end > reinterpret_cast<uint32_t>(__image_start))) return;
  if (cursor[count] == 0) return;  // the checksum byte follows the payload
  uint8_t* target = reinterpret_cast<uint8_t*>(address);
  for (uint32_t i = 0; i < count; ++i) target[i] = cursor[i];
  SendResponse(ResponseBuffer, BeginResponse(wire::kOpLoadBlock));
}

void SetChipMode(const uint8_t* cursor) {
  WriteRegister(kChipMode, GetU8(cursor));
  SendResponse(ResponseBuffer, BeginResponse(wire::kOpSetChipMode));
}

// Sets the RF clock up from count data bytes, then moves the UART to the divisor that
// suits the new 49.107 MHz clock before answering.
void ProgramRfClock(const uint8_t* cursor, uint32_t length) {
  const uint16_t divisor = GetU16(cursor);
  const uint8_t count = GetU8(cursor);
  if (count == 0 || count > length - 4) return;  // the bytes counted must be in the request

  DelayCycles(50000);
  WriteRegister(kClockControl100, ReadRegister(kClockControl100) | 0x14);
  WriteRegister(kClockControl21C, 2);
  WriteRegister(kRfSerialSetup, 0x880);
  for (uint8_t i = 0; i + 1 < count; ++i) WriteRegister(kRfSerialData, cursor[i]);
  WriteRegister(kRfSerialLast, cursor[count - 1]);
  DelayCycles(250000);
  WriteRegister(kClockControl200, 10);
  WriteRegister(kClockControl204, 0);
  DelayCycles(1500000);
  WriteRegister(kClockControl208, 0x40);
  WriteRegister(kClockControl220, 8);
  UartSetDivisor(divisor);
  SendResponse(ResponseBuffer, BeginResponse(wire::kOpProgramRfClock));
}

void ReadChipId() {
  uint8_t id = 0;
  if (IsChip30()) {
    id = 0x30;
  } else if (ReadRegister(kChipId) == 0x23) {
    id = 0x23;
  }
  uint8_t* cursor = BeginResponse(wire::kOpReadChipId);
  PutU8(id, cursor);
  SendResponse(ResponseBuffer, cursor);
}

void ReadRfVariant() {
  const uint8_t variant = IsChip30() ? (ReadRegister(kClockA) >> 6) & 1 : 2;
  uint8_t* cursor = BeginResponse(wire::kOpReadRfVariant);
  PutU8(variant, cursor);
  SendResponse(ResponseBuffer, cursor);
}

void SendRegister(uint8_t request_opcode, uint32_t address) {
  uint8_t* cursor = BeginResponse(request_opcode);
  PutU16(ReadRegister(address), cursor);
  SendResponse(ResponseBuffer, cursor);
}

}  // namespace

// Requests too short for their command's fields are ignored like unknown opcodes.
void ServeRequest(const uint8_t* payload, uint32_t length) {
  const uint8_t* fields = payload + 1;
  switch (payload[0]) {
    case wire::kOpChangeSpeed:  // change speed: u32 speed, u16 divisor
      if (length >= 7) ChangeSpeed(fields);
      break;
    case wire::kOpLoadBlock:  // load block: u32 address, data
      if (length >= 5) LoadBlock(fields, length);
      break;
    case wire::kOpSetChipMode:  // set chip mode: u8 mode
      if (length >= 2) SetChipMode(fields);
      break;
    case wire::kOpProgramRfClock:  // program RF clock: u16 divisor, u8 count, data
      if (length >= 4) ProgramRfClock(fields, length);
      break;
    case wire::kOpReadChipId:  // read chip id
      ReadChipId();
      break;
    case wire::kOpReadRfVariant:  // read RF variant
      ReadRfVariant();
      break;
    case wire::kOpReadClockA:  // read clock register A
      SendRegister(wire::kOpReadClockA, kClockA);
      break;
    case wire::kOpReadClockB:  // read clock register B
      SendRegister(wire::kOpReadClockB, kClockB);
      break;
  }
}
