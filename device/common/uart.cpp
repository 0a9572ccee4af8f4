/*
 * Polls the status register before moving a byte, so the try calls return at once and only
 * UartWrite spins.
 */
#include "uart.h"

#include "module_registers.h"
#include "registers.h"

int UartTryRead(uint8_t* byte) {
  if (!UartByteWaiting()) return 0;
  *byte = static_cast<uint8_t>(ReadRegister(regs::kUartReceive));
  return 1;
}

int UartTryWrite(uint8_t byte) {
  if ((ReadRegister(regs::kUartStatus) & kUartTxBusy) != 0) return 0;
  WriteRegister(regs::kUartTransmit, byte);
  return 1;
}

// Each byte moves the cursor on once it is through.
int UartWrite(const uint8_t* buffer, uint32_t n, uint32_t* count) {
  *count = n;
  // Adding 0 while the transmitter is busy retries the same byte, without a timeout.
  for (const uint8_t* end = buffer + n; buffer != end;) buffer += UartTryWrite(*buffer);
  return 1;
}

void UartRestart() {
  WriteRegister(regs::kUartControl, 0x00D0);
  // Pulses bit 15 alone: 0x00D0 to 0x80D0 and back.
  WriteRegister(regs::kUartControl, 0x80D0);
  WriteRegister(regs::kUartControl, 0x00D0);
}

void UartSetDivisor(uint16_t divisor) {
  WriteRegister(regs::kUartDivisor, divisor);
}
