// The one way device code touches a 16-bit chip register.
//
// Every register of the module (identification, clock and RF control, RF serial
// interface, UART) is accessed as a 16-bit volatile load or store through these two.
#pragma once

#include <stdint.h>

inline uint16_t ReadRegister(uint32_t address) {
  return *reinterpret_cast<volatile uint16_t*>(address);
}

inline void WriteRegister(uint32_t address, uint16_t value) {
  *reinterpret_cast<volatile uint16_t*>(address) = value;
}
