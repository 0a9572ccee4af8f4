// The burner's flash library: open the flash on a chip select, report its sector map,
// blank-check, erase, program in verified write units, read back, CRC and close.
// Every operation returns a status code of wire_status.h; the open flash lives in one
// static record.
#pragma once

#include <stdint.h>

#include "flash_descriptor.h"
#include "wire_status.h"

// Identification codes as the probe read them: chip 0 and, on a 32-bit bus, chip 1.
struct FlashIds {
  uint16_t maker[2];
  uint16_t device[2];
};

// Routine signatures. The routines that write flash commands or poll the flash return
// 1 for success and 0 for failure; offsets are flash offsets from the base address.
using ReadFlashIdsRoutine = void (*)(FlashIds& ids);
using ProgramWordsRoutine = int (*)(uint32_t offset, const uint8_t* source, uint32_t count);
using EraseBlockRoutine = int (*)(uint32_t offset);
// Lock bits: chip 0's in bits 1..0, chip 1's in bits 17..16.
using ReadBlockLockRoutine = int (*)(uint32_t offset, uint32_t* bits);
using SetBlockLockRoutine = int (*)(uint32_t offset, uint32_t bits);
using ZeroFillRoutine = void (*)(uint32_t address, uint32_t length);
using PendingRoutine = uint32_t (*)();
using ReadCpsrRoutine = uint32_t (*)();
using WriteCpsrRoutine = void (*)(uint32_t cpsr);
using DelayRoutine = void (*)(uint32_t cycles);

// The flash library's state: zero at start, set up by the open.
struct FlashLibraryState {
  uint8_t bus_width;                // 16 or 32
  uint8_t chip_select;              // 0..7
  uint32_t opening;                 // 1 while an open is under way
  uint32_t open;                    // 1 while the flash is open
  uint32_t found;                   // 1 once the open accepted a description
  uint32_t base_address;            // flash window of the chip select + flash base offset
  uint32_t interrupt_service_mask;  // interrupts an erase is suspended for: bit 0 FIQ, bit 1 IRQ
  uint32_t dq5_check;               // AMD-style: DQ5 reports a time-out
  uint32_t ready_wait;              // Intel-style: wait for ready before each command
  uint32_t suspend_delay;           // cycles from an erase suspend until the chip is read
  // The routines chosen at the open for the chip, bus width and command set.
  ReadFlashIdsRoutine read_flash_ids;
  ProgramWordsRoutine program_words;
  EraseBlockRoutine erase_block;
  ZeroFillRoutine zero_fill;
  ReadBlockLockRoutine read_block_lock;  // Intel-style with block lock bits only
  SetBlockLockRoutine set_block_lock;
  PendingRoutine irq_pending;
  PendingRoutine fiq_pending;
  ReadCpsrRoutine read_cpsr;
  WriteCpsrRoutine write_cpsr;
  DelayRoutine delay_cycles;
  uint32_t clear_block_address;     // CS0 clear block, zero-filled after modifying the flash
  uint32_t clear_block_length;
  uint32_t total_size;              // bytes of all chips together
  uint32_t sector_count;
  uint32_t cs0_control_noted;       // the bracket cleared the CS0 control register
  uint32_t chip_select_bit4_noted;  // the bracket set bit 4 of the chip-select configuration
  uint32_t saved_cpsr;              // the processor status the bracket found
  uint32_t write_unit;              // bytes programmed and verified at a time
  uint32_t interrupt_disable_bits;  // I (0x80) and F (0x40) as the bracket sets them
  uint32_t block_lock;              // blocks have lock bits
  const FlashDescriptor* current;   // the description of the open flash
  // Processor cycles between two looks at a busy flash (see flash_routines.h).
  uint32_t erase_poll_delay;
  uint32_t program_poll_delay;
  uint32_t failed_unit;             // flash offset of the write unit where programming last failed
};

extern FlashLibraryState FlashState;

// Called, when set, wherever the library waits on a busy flash and before each write
// unit, at least every kWaitHookCycles processor cycles of such waits: the burner keeps
// receiving from the line through it while a block programs. It must not use the flash.
using WaitHook = void (*)();
extern WaitHook FlashWaitHook;
constexpr uint32_t kWaitHookCycles = 128;

inline uint32_t ChipCount() { return FlashState.bus_width / 16u; }

uint32_t LibOpenFlash(uint32_t chip_select, uint32_t base_offset, int8_t option_a, int8_t option_b,
                      uint32_t* chip_count, uint32_t* second_result, FlashDescriptor* descriptor);
uint32_t LibOpenFlashWithDescriptor(uint32_t chip_select, uint32_t base_offset, int8_t option_a,
                                    int8_t option_b, uint32_t* chip_count, uint32_t* second_result,
                                    const FlashDescriptor* descriptor);
uint32_t LibCloseFlash();

uint32_t LibGetFlashSize(uint32_t* size);
uint32_t LibGetSectorCount(uint32_t* count);
uint32_t LibGetSectorInfo(uint32_t index, uint32_t* offset, uint32_t* size);
uint32_t LibBlankCheck(uint32_t offset, uint32_t length);
uint32_t LibEraseSector(uint32_t offset, uint32_t size);

uint32_t LibSetWriteBufferSize(uint32_t size);
uint32_t LibCheckWritable(uint32_t offset, const uint8_t* data, uint32_t length);
// On kStatusFlashWriteError, FlashState.failed_unit holds the flash offset of the write
// unit that failed.
uint32_t LibProgram(uint32_t offset, const uint8_t* data, uint32_t length);
uint32_t LibRead(uint32_t offset, uint8_t* destination, uint32_t length);
uint32_t LibCrc(uint32_t offset, uint32_t length, uint16_t initial, uint16_t* crc);
// CRC-32 with the reflected polynomial 0xEDB88320 from initial, with no final
// inversion, so that ranges chain: start from 0xFFFFFFFF and invert the end result for
// the usual CRC-32 of the bytes.
uint32_t LibCrc32(uint32_t offset, uint32_t length, uint32_t initial, uint32_t* crc);

// Sector walk shared by erase and programming: the sector that holds a flash offset.
struct FlashSector {
  uint32_t index;
  uint32_t offset;
  uint32_t size;
};
// False when the offset lies at or past the end of the flash.
bool FindSector(uint32_t offset, FlashSector& sector);

// Lock bits that make erase and programming unlock a block: 1 on chip 0, or on chip 1
// of a 32-bit bus. Locked-down blocks (bit 1 set) are left alone.
inline bool BlockLocked(uint32_t bits) {
  return (bits & 0xFFFF) == 1 || (ChipCount() == 2 && (bits >> 16) == 1);
}

// Offset and length inside the open flash (no overflow).
inline bool InFlash(uint32_t offset, uint32_t length) {
  return offset <= FlashState.total_size && length <= FlashState.total_size - offset;
}
