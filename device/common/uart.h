// Polled driver of the module's UART, shared by the loader and the burner.
#pragma once

#include <stdint.h>

#include "module_registers.h"
#include "registers.h"

// The UART's 16-bit registers are in module_registers.h; these are its status bits.
constexpr uint16_t kUartRxReady = 0x0010;  // status: a received byte is waiting
constexpr uint16_t kUartTxBusy = 0x0040;   // status: the transmitter is busy

// True when a received byte is waiting; takes nothing. Inline, so that a poll with
// nothing waiting makes no call.
inline bool UartByteWaiting() {
  return (ReadRegister(regs::kUartStatus) & kUartRxReady) != 0;
}

// Takes the received byte into *byte when one is waiting; never waits. Returns 1 when
// a byte was taken, else 0.
int UartTryRead(uint8_t* byte);

// Sends the byte when the transmitter is free; never waits. Returns 1 when it was sent,
// else 0.
int UartTryWrite(uint8_t byte);

// Writes n bytes, each once the transmitter is free. Stores n in *count; returns 1.
int UartWrite(const uint8_t* buffer, uint32_t n, uint32_t* count);

// Restarts the UART with the divisor that is in place.
void UartRestart();

void UartSetDivisor(uint16_t divisor);
