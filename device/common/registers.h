// The one way device code touches a chip register.
//
// Every register of the module (identification, clock and RF control, RF serial
// interface, UART, chip-select configuration, interrupt status) is accessed as a
// volatile load or store through these: 16 bits for most, 32 bits for the few that
// the chip reads as words (identification on some chips, interrupt status, the
// processor clock of chip 0x35).
#pragma once

#include <stdint.h>

inline uint16_t ReadRegister(uint32_t address) {
  return *reinterpret_cast<volatile uint16_t*>(address);
}

inline void WriteRegister(uint32_t address, uint16_t value) {
  *reinterpret_cast<volatile uint16_t*>(address) = value;
}

inline uint32_t ReadRegister32(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}
