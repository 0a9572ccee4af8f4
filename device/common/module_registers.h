// Addresses of the module's chip registers: one table for the device programs and the
// module simulator. Freestanding: constants only.
#pragma once

#include <stdint.h>

namespace regs {

// Identification, clock and RF control.
constexpr uint32_t kClockA = 0x80010000;
constexpr uint32_t kClockB = 0x80010004;
constexpr uint32_t kChipIdLow = 0x80010010;
constexpr uint32_t kClockSource = 0x80010014;
constexpr uint32_t kChipId = 0x80010020;
constexpr uint32_t kChipMode = 0x8001002C;
constexpr uint32_t kProcessorClock = 0x80010048;
constexpr uint32_t kWatchdogKey = 0x80010070;
constexpr uint32_t kWatchdogTrigger = 0x80010074;
constexpr uint32_t kClockControl100 = 0x80010100;
constexpr uint32_t kClockControl200 = 0x80010200;
constexpr uint32_t kClockControl204 = 0x80010204;
constexpr uint32_t kClockControl208 = 0x80010208;
constexpr uint32_t kClockControl21C = 0x8001021C;
constexpr uint32_t kClockControl220 = 0x80010220;

// RF serial interface.
constexpr uint32_t kRfSerialData = 0x80020000;
constexpr uint32_t kRfSerialLast = 0x80020004;
constexpr uint32_t kRfSerialSetup = 0x8002000C;

// UART (16-bit registers).
constexpr uint32_t kUartBase = 0x80030000;
constexpr uint32_t kUartControl = kUartBase + 0x0;
constexpr uint32_t kUartStatus = kUartBase + 0x2;
constexpr uint32_t kUartTransmit = kUartBase + 0x4;
constexpr uint32_t kUartReceive = kUartBase + 0x6;
constexpr uint32_t kUartDivisor = kUartBase + 0x8;

// Chip-select configuration: one register per chip select n at kChipSelectConfig + 4 n.
constexpr uint32_t kChipSelectConfig = 0x80090000;

}  // namespace regs
