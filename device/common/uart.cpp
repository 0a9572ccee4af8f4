#include "uart.h"

#include "registers.h"

namespace {

// Every UART access goes through these two.
uint16_t ReadUart(uint32_t offset) {
  return ReadRegister(kUartBase + offset);
}

void WriteUart(uint32_t offset, uint16_t value) {
  WriteRegister(kUartBase + offset, value);
}

}  // namespace

int UartRead(uint8_t* buffer, uint32_t n, uint32_t* count) {
  *count = n;
  for (uint32_t i = 0; i < n; ++i) {
    while ((ReadUart(kUartStatus) & kUartRxReady) == 0) {
    }
    buffer[i] = static_cast<uint8_t>(ReadUart(kUartReceive));
  }
  return 1;
}

int UartWrite(const uint8_t* buffer, uint32_t n, uint32_t* count) {
  *count = n;
  for (uint32_t i = 0; i < n; ++i) {
    while ((ReadUart(kUartStatus) & kUartTxBusy) != 0) {
    }
    WriteUart(kUartTransmit, buffer[i]);
  }
  return 1;
}

void UartRestart() {
  WriteUart(kUartControl, 0x00D0);
  WriteUart(kUartControl, 0x80D0);
  WriteUart(kUartControl, 0x00D0);
}

void UartSetDivisor(uint16_t divisor) {
  WriteUart(kUartDivisor, divisor);
}
