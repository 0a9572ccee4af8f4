// Programming in verified write units, the writability check, the write unit, read-back
// and the CRCs (16 and 32 bits).
#include "chip_access.h"
#include "crc.h"
#include "flash_bus.h"
#include "flash_library.h"
#include "flash_routines.h"

namespace {

constexpr uint32_t kMaxWriteUnit16 = 32;
constexpr uint32_t kMaxWriteUnit32 = 64;

// One write unit while it is assembled, programmed and verified.
alignas(4) uint8_t StagingBuffer[kMaxWriteUnit32];

// Calls visit(byte) for the flash bytes from address on, in order, reading whole words
// where the range allows; stops early when visit returns false.
template <typename Visit>
void VisitFlashBytes(uint32_t address, uint32_t length, Visit visit) {
  for (; length != 0 && (address & 3) != 0; --length) {
    if (!visit(FlashRead8(address++))) return;
  }
  for (; length >= 4; length -= 4, address += 4) {
    const uint32_t word = FlashRead32(address);
    for (int i = 0; i < 32; i += 8) {
      if (!visit(static_cast<uint8_t>(word >> i))) return;
    }
  }
  for (; length != 0; --length) {
    if (!visit(FlashRead8(address++))) return;
  }
}

// The sector that programming works in, with its lock bits as found and whether this
// write unlocked it.
struct LockedSector {
  FlashSector sector;
  uint32_t saved_bits;
  bool relock;
};

bool ProgramInBracket(uint32_t offset, const uint8_t* source, uint32_t count) {
  BeginFlashAccess();
  const int done = FlashState.program_words(offset, source, count);
  EndFlashAccess(1);
  return done != 0;
}

// Unlocks the sector when it is locked, noting the relock.
bool UnlockSector(LockedSector& current) {
  BeginFlashAccess();
  current.relock = false;
  int done = FlashState.read_block_lock(current.sector.offset, &current.saved_bits);
  if (done && BlockLocked(current.saved_bits)) {
    current.relock = true;
    done = FlashState.set_block_lock(current.sector.offset, 0);
  }
  EndFlashAccess(1);
  return done != 0;
}

bool RelockSector(const LockedSector& current) {
  if (!current.relock) return true;
  BeginFlashAccess();
  const int done = FlashState.set_block_lock(current.sector.offset, current.saved_bits);
  EndFlashAccess(1);
  return done != 0;
}

// Staging and verification give the wait hook its turn before every this many bytes,
// so that a large write unit's own work never keeps it waiting long.
constexpr uint32_t kHookPiece = 16;
static_assert(kHookPiece % 4 == 0, "pieces of whole bus words");

// Copies count bytes into the staging buffer from filled on; returns the new fill.
uint32_t Stage(uint32_t filled, const uint8_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (i % kHookPiece == 0) HookTurn();
    StagingBuffer[filled++] = data[i];
  }
  return filled;
}

// Whether the n bytes of flash at offset a hold the staged bytes.
bool Verify(uint32_t a, uint32_t n) {
  const uint32_t address = FlashState.base_address + a;
  for (uint32_t done = 0; done < n; done += kHookPiece) {
    HookTurn();
    const uint32_t piece = n - done < kHookPiece ? n - done : kHookPiece;
    const int differs = FlashState.bus_width == 16 ? CompareHalfwords(address + done, StagingBuffer + done, piece)
                                                   : CompareWords(address + done, StagingBuffer + done, piece);
    if (differs != 0) return false;
  }
  return true;
}

// Programs the n staged bytes at offset a and verifies them. With lock bits, a unit
// that reaches the end of the current sector relocks it and unlocks the next one.
bool WriteUnit(uint32_t a, uint32_t n, LockedSector* current) {
  HookTurn();
  if (current == nullptr || a + n < current->sector.offset + current->sector.size) {
    if (!ProgramInBracket(a, StagingBuffer, n)) return false;
  } else {
    const uint32_t first = current->sector.offset + current->sector.size - a;
    if (!ProgramInBracket(a, StagingBuffer, first)) return false;
    if (!RelockSector(*current)) return false;
    if (FindSector(a + first, current->sector)) {
      if (!UnlockSector(*current)) return false;
    } else {
      current->relock = false;  // the last sector: nothing follows
    }
    if (first < n && !ProgramInBracket(a + first, StagingBuffer + first, n - first)) return false;
  }
  return Verify(a, n);
}

// The failure of the write unit at flash offset a.
uint32_t UnitFailed(uint32_t a) {
  FlashState.failed_unit = a;
  return wire::kStatusFlashWriteError;
}

uint32_t Program(uint32_t offset, const uint8_t* data, uint32_t length) {
  const FlashLibraryState& state = FlashState;
  const uint32_t bus_bytes = state.bus_width / 8;
  const uint32_t end = offset + length;
  const uint32_t rounded_end = (end + bus_bytes - 1) & ~(bus_bytes - 1);
  uint32_t a = offset & ~(bus_bytes - 1);

  LockedSector locked;
  LockedSector* current = nullptr;
  if (state.block_lock) {
    // A write of nothing at the end of the flash has no sector and nothing to program.
    if (!FindSector(offset, locked.sector)) return wire::kStatusOk;
    if (!UnlockSector(locked)) return UnitFailed(a);
    current = &locked;
  }

  uint32_t filled = 0;
  for (uint32_t pad = a; pad < offset; ++pad) StagingBuffer[filled++] = FlashRead8(state.base_address + pad);
  while (length != 0) {
    const uint32_t room = state.write_unit - filled;
    if (length < room) {
      filled = Stage(filled, data, length);
      length = 0;
      break;
    }
    Stage(filled, data, room);
    if (!WriteUnit(a, state.write_unit, current)) return UnitFailed(a);
    a += state.write_unit;
    data += room;
    length -= room;
    filled = 0;
  }
  for (uint32_t pad = end; pad < rounded_end; ++pad) StagingBuffer[filled++] = FlashRead8(state.base_address + pad);
  if (filled != 0 && !WriteUnit(a, filled, current)) return UnitFailed(a);
  if (current != nullptr && !RelockSector(*current)) return UnitFailed(a);
  return wire::kStatusOk;
}

}  // namespace

uint32_t LibSetWriteBufferSize(uint32_t size) {
  FlashLibraryState& state = FlashState;
  if (!state.open) return wire::kStatusFlashNotOpened;
  const bool wide = state.bus_width == 32;
  const uint32_t step = wide ? 4 : 2;
  const uint32_t largest = wide ? kMaxWriteUnit32 : kMaxWriteUnit16;
  if (size < step || size > largest || size % step != 0) return wire::kStatusBadWriteBufferSize;
  state.write_unit = size;
  return wire::kStatusOk;
}

uint32_t LibCheckWritable(uint32_t offset, const uint8_t* data, uint32_t length) {
  const FlashLibraryState& state = FlashState;
  if (!state.open) return wire::kStatusFlashNotOpened;
  if (!InFlash(offset, length)) return wire::kStatusInvalidOffset;
  uint32_t status = wire::kStatusOk;
  VisitFlashBytes(state.base_address + offset, length, [&](uint8_t flash) {
    if ((*data++ & ~flash) != 0) status = wire::kStatusCannotReprogram;
    return status == wire::kStatusOk;
  });
  return status;
}

uint32_t LibProgram(uint32_t offset, const uint8_t* data, uint32_t length) {
  if (!FlashState.open) return wire::kStatusFlashNotOpened;
  if (!InFlash(offset, length)) return wire::kStatusInvalidOffset;
  return Program(offset, data, length);
}

uint32_t LibRead(uint32_t offset, uint8_t* destination, uint32_t length) {
  const FlashLibraryState& state = FlashState;
  if (!state.open) return wire::kStatusFlashNotOpened;
  if (!InFlash(offset, length)) return wire::kStatusInvalidOffset;
  VisitFlashBytes(state.base_address + offset, length, [&](uint8_t byte) {
    *destination++ = byte;
    return true;
  });
  return wire::kStatusOk;
}

namespace {

// The CRC of a flash range from initial, one step a byte.
template <typename Value, Value (*Step)(Value, uint8_t)>
uint32_t FlashCrc(uint32_t offset, uint32_t length, Value initial, Value* crc) {
  const FlashLibraryState& state = FlashState;
  if (!state.open) return wire::kStatusFlashNotOpened;
  if (!InFlash(offset, length)) return wire::kStatusInvalidOffset;
  Value value = initial;
  VisitFlashBytes(state.base_address + offset, length, [&](uint8_t byte) {
    value = Step(value, byte);
    return true;
  });
  *crc = value;
  return wire::kStatusOk;
}

}  // namespace

uint32_t LibCrc(uint32_t offset, uint32_t length, uint16_t initial, uint16_t* crc) {
  return FlashCrc<uint16_t, crc::Crc16Step>(offset, length, initial, crc);
}

uint32_t LibCrc32(uint32_t offset, uint32_t length, uint32_t initial, uint32_t* crc) {
  return FlashCrc<uint32_t, crc::Crc32Step>(offset, length, initial, crc);
}

