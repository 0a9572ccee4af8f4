#include "uart.h"

#include "module_registers.h"
#include "registers.h"

int UartRead(uint8_t* buffer, uint32_t n, uint32_t* count) {
  *count = n;
  for (uint32_t i = 0; i < n; ++i) {
    while ((ReadRegister(regs::kUartStatus) & kUartRxReady) == 0) {
    }
    buffer[i] = static_cast<uint8_t>(ReadRegister(regs::kUartReceive));
  }
  return 1;
}

int UartWrite(const uint8_t* buffer, uint32_t n, uint32_t* count) {
  *count = n;
  for (uint32_t i = 0; i < n; ++i) {
    while ((ReadRegister(regs::kUartStatus) & kUartTxBusy) != 0) {
    }
    WriteRegister(regs::kUartTransmit, buffer[i]);
  }
  return 1;
}

void UartRestart() {
  WriteRegister(regs::kUartControl, 0x00D0);
  WriteRegister(regs::kUartControl, 0x80D0);
  WriteRegister(regs::kUartControl, 0x00D0);
}

void UartSetDivisor(uint16_t divisor) {
  WriteRegister(regs::kUartDivisor, divisor);
}
