// The module's timing in realtime mode: how many processor cycles the program's
// instructions and device accesses take, and how long the UART's bytes last. The
// module's clock (ModuleClock) advances by these figures, never by what the emulation
// costs the host. docs/sim-timing.md gives the model in words; the flash's busy times
// are FlashTiming::Realtime() (sim/flash/flash_timing.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::timing {

// The processor clock once the RF clock is set up; the UART divisors assume it too.
inline constexpr uint64_t kCoreClockHz = 49'107'000;
inline constexpr double kNsPerCycle = 1e9 / static_cast<double>(kCoreClockHz);

// Instructions, ARM and Thumb alike (the core executes Thumb instructions as their ARM
// equivalents): one cycle each, plus these extras. Code runs from RAM without wait
// states; the loads' and stores' own data cycle is zero-wait RAM too (device wait
// states come below).
inline constexpr uint32_t kInstructionCycles = 1;
inline constexpr uint32_t kBranchExtraCycles = 2;    // taken branch or write to pc: the pipeline refills
inline constexpr uint32_t kLoadExtraCycles = 2;      // single load: data cycle and the internal write-back cycle
inline constexpr uint32_t kStoreExtraCycles = 1;     // single store: the data cycle
inline constexpr uint32_t kMultipleLoadExtraCycles = 1;  // LDM/POP: n registers take n + 2 cycles
inline constexpr uint32_t kMultipleStoreExtraCycles = 0; // STM/PUSH: n registers take n + 1 cycles
inline constexpr uint32_t kMultiplyExtraCycles = 2;  // MUL/MLA: the multiplier's early termination, taken as 2
inline constexpr uint32_t kLongMultiplyExtraCycles = 3;
inline constexpr uint32_t kSwapExtraCycles = 3;      // SWP: read, write, internal
inline constexpr uint32_t kRegisterShiftExtraCycles = 1;  // data processing with a shift by a register

// Device accesses: wait states that one bus cycle adds to the instruction's data cycle.
// RAM has none. The chip's register blocks sit behind the peripheral bridge; the flash
// parts are 70 ns parts, 4 cycles of 20.4 ns. A word access to a 16-bit flash bank is
// two bus cycles.
inline constexpr uint32_t kRamWaitStates = 0;
inline constexpr uint32_t kRegisterWaitStates = 2;
inline constexpr uint32_t kFlashWaitStates = 3;

// The UART: 8N1, ten bit times a byte at the line rate.
inline constexpr uint32_t kUartBitsPerByte = 10;
inline constexpr uint64_t UartByteNs(double bits_per_second) {
  return bits_per_second > 0 ? static_cast<uint64_t>(kUartBitsPerByte * 1e9 / bits_per_second) : 0;
}

// Cycles of one instruction by the rule above. A branch is counted taken: the
// emulator's blocks end in their branches, and a program's time goes to the loops
// whose branches are taken.
uint32_t ArmInstructionCycles(uint32_t instruction);
uint32_t ThumbInstructionCycles(uint16_t instruction);
// Cycles of a block of code (size bytes, little-endian, in ARM or Thumb state).
uint32_t BlockCycles(const uint8_t* code, size_t size, bool thumb);

// Bus cycles of one flash access of `size` bytes on a bank `bus_width` bits wide,
// beyond the instruction's own data cycle.
constexpr uint32_t FlashAccessExtraCycles(unsigned size, unsigned bus_width) {
  const uint32_t bus_cycles = size * 8 > bus_width ? 2 : 1;
  return bus_cycles * (1 + kFlashWaitStates) - 1;
}

}  // namespace sim::timing
