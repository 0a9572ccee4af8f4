// Busy waits of the device programs; nothing else runs, so a wait is a counted loop.
#pragma once

#include <stdint.h>

// About n processor cycles: n / 4 rounds of an ARM-state decrement-and-branch loop.
extern "C" void DelayCycles(uint32_t n);

// The processor runs at 49.107 MHz once its clock is set up.
inline void DelayMilliseconds(uint32_t ms) {
  DelayCycles(ms * 49107);
}
