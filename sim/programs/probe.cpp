// Probe: a command interpreter on the UART that lets a test drive the module's hardware
// from the host, one command byte and its big-endian arguments at a time:
//   'h' 16-bit write: address u32, value u16     -> 'k'
//   'H' 16-bit read:  address u32                -> value u16
//   'w' 32-bit write: address u32, value u32     -> 'k'
//   'W' 32-bit read:  address u32                -> value u32
//   'j' jump: address u32 (ARM state for an even address, Thumb for an odd one)
//   'u' an undefined instruction
//   'e' echo: byte                               -> the byte
#include <stdint.h>

namespace {

constexpr uint32_t kUart = 0x80030000;

volatile uint16_t& Reg16(uint32_t address) { return *reinterpret_cast<volatile uint16_t*>(address); }
volatile uint32_t& Reg32(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

uint8_t Get() {
  while (!(Reg16(kUart + 2) & 0x10)) {
  }
  return static_cast<uint8_t>(Reg16(kUart + 6));
}

void Put(uint8_t byte) {
  while (Reg16(kUart + 2) & 0x40) {
  }
  Reg16(kUart + 4) = byte;
}

uint32_t Get32() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | Get();
  return value;
}

uint16_t Get16() {
  uint16_t high = Get();
  return static_cast<uint16_t>((high << 8) | Get());
}

void Put16(uint16_t value) {
  Put(static_cast<uint8_t>(value >> 8));
  Put(static_cast<uint8_t>(value));
}

}  // namespace

extern "C" void ProbeMain() {
  for (;;) {
    switch (Get()) {
      case 'h': {
        uint32_t address = Get32();
        Reg16(address) = Get16();
        Put('k');
        break;
      }
      case 'H':
        Put16(Reg16(Get32()));
        break;
      case 'w': {
        uint32_t address = Get32();
        Reg32(address) = Get32();
        Put('k');
        break;
      }
      case 'W': {
        uint32_t value = Reg32(Get32());
        Put16(static_cast<uint16_t>(value >> 16));
        Put16(static_cast<uint16_t>(value));
        break;
      }
      case 'j':
        reinterpret_cast<void (*)()>(Get32())();
        break;
      case 'u':
        asm volatile(".short 0xde00");
        break;
      case 'e':
        Put(Get());
        break;
      default:
        break;
    }
  }
}
