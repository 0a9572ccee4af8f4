// The baseband chip as the flash library sees it: its id, the bus width of a chip
// select, the processor clock, the interrupt status, and the flash access bracket.
#pragma once

#include <stdint.h>

// The chip id byte (0x20, 0x22, 0x23, 0x30, 0x35 are supported), read once and cached.
uint8_t GetChipId();

// Data bus width of chip select n from its configuration register: 8, 16, 32 or 0.
uint32_t GetBusWidth(uint32_t chip_select);

// The processor clock in Hz, from the chip's clock registers.
uint32_t GetCpuClockHz();

// Sets the common routines of the state for this chip: CPSR access, delay, zero fill,
// and the interrupt status readers of its kind.
void InstallCommonRoutines(uint8_t chip_id);

// The flash access bracket: every use of the routines that drive the flash lies inside
// one. Begin masks the interrupts that the open's option A does not leave enabled, then
// opens chip select 0's control and sets bit 4 of the chip select's configuration where
// needed; End undoes both, zero-fills the CS0 clear block when the flash was modified,
// and restores the processor status.
void BeginFlashAccess();
void EndFlashAccess(uint32_t modified);

// The CPSR bits (I 0x80, F 0x40) of the interrupts that an erase should be suspended
// for now, from the interrupt service mask and the pending status; 0 for none.
uint32_t InterruptsToServe();
// Lets the pending interrupts of those bits be taken, then masks them again.
void ServeInterrupts(uint32_t bits);

constexpr uint32_t kCpsrIrqMask = 0x80;
constexpr uint32_t kCpsrFiqMask = 0x40;
constexpr uint32_t kCpsrInterruptMasks = kCpsrIrqMask | kCpsrFiqMask;

// Processor status access (ARM-state routines, cpsr.S).
extern "C" uint32_t ReadCpsr();
extern "C" void WriteCpsr(uint32_t cpsr);
