// Host stand-in for device/common/registers.h in the device link fuzzer: the same two
// functions, defined by the fuzzer over an in-memory line instead of the chip's
// registers. The fuzz build maps it over the real header for uart.cpp alone (a clang
// file-system overlay), so the device sources compile unchanged.
#pragma once

#include <stdint.h>

uint16_t ReadRegister(uint32_t address);
void WriteRegister(uint32_t address, uint16_t value);
