// Polled driver of the module's UART, shared by the loader and the burner.
#pragma once

#include <stdint.h>

// The UART's 16-bit registers are in module_registers.h; these are its status bits.
constexpr uint16_t kUartRxReady = 0x0010;  // status: a received byte is waiting
constexpr uint16_t kUartTxBusy = 0x0040;   // status: the transmitter is busy

// Reads n bytes, each as soon as it arrives (no time-out). Stores n in *count; returns 1.
int UartRead(uint8_t* buffer, uint32_t n, uint32_t* count);

// Writes n bytes, each once the transmitter is free. Stores n in *count; returns 1.
int UartWrite(const uint8_t* buffer, uint32_t n, uint32_t* count);

// Restarts the UART with the divisor that is in place.
void UartRestart();

void UartSetDivisor(uint16_t divisor);
