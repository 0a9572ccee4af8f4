// Addresses of the module's chip registers, and the clock that the chip runs at: one
// table for the device programs, the host and the module simulator. Freestanding:
// constants only.
#pragma once

#include <stdint.h>

namespace regs {

// The processor clock from the PLL, once the RF clock is set up: the UART's rate is
// this clock divided by its divisor.
constexpr uint32_t kProcessorClockHz = 49107000;

// A word of the boot ROM; its value tells where the chip keeps its identification.
constexpr uint32_t kBootRomWord = 0x20000020;

// Identification, clock and RF control.
constexpr uint32_t kClockA = 0x80010000;
constexpr uint32_t kClockB = 0x80010004;
constexpr uint32_t kChipIdLow = 0x80010010;
constexpr uint32_t kClockSource = 0x80010014;     // 1: the 38.2 MHz source
constexpr uint32_t kChipId = 0x80010020;
constexpr uint32_t kChipMode = 0x8001002C;        // also the processor clock's divider shift
constexpr uint32_t kProcessorClock = 0x80010048;  // chip 0x35, 32 bits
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
// CS0 control (bit 0), in the chip-select block: chip 0x35 and the other chips.
constexpr uint32_t kCs0ControlChip35 = 0x80090018;
constexpr uint32_t kCs0Control = 0x8009003C;

// Interrupt status, one register for FIQ and one for IRQ; not 0 = pending.
constexpr uint32_t kFiqStatus = 0x800A0014;       // chips 0x30 and 0x35, 32 bits
constexpr uint32_t kIrqStatus = 0x800A0018;
constexpr uint32_t kFiqStatusAlt = 0x900A0014;    // chips whose kChipId reads 0x21, 32 bits
constexpr uint32_t kIrqStatusAlt = 0x900A0018;
constexpr uint32_t kFiqStatus16 = 0x800A000C;     // the other chips, 16 bits
constexpr uint32_t kIrqStatus16 = 0x800A0010;

// The CS0 clear block that is zero-filled after the flash has been modified.
constexpr uint32_t kCs0ClearBlockChip20 = 0xA0000400;
constexpr uint32_t kCs0ClearBlockChip20Length = 0x200;
constexpr uint32_t kCs0ClearBlock = 0xA0002000;
constexpr uint32_t kCs0ClearBlockLength = 0x400;

// Flash on chip select n at kFlashWindow + n x kFlashChipSelectStride.
constexpr uint32_t kFlashWindow = 0x40000000;
constexpr uint32_t kFlashChipSelectStride = 0x01000000;

}  // namespace regs
