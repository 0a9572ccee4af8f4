// The sector map of the open flash, the blank check and the sector erase. On a 32-bit
// bus each sector of the description is a pair of sectors side by side, one per chip,
// and counts as one sector of twice the size at twice the offset.
#include "chip_access.h"
#include "flash_bus.h"
#include "flash_library.h"
#include "flash_routines.h"

namespace {

// Erase suspension waits 20 microseconds before it reads the sector.
constexpr uint32_t kSuspendDelayDivisor = 50000;

constexpr uint32_t kBlock = 32;  // bytes that BlankCheckBlocks looks at together

// Byte-wise check for the unaligned ends of a range; a length of 0 counts as blank.
bool BytesBlank(uint32_t address, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (FlashRead8(address + i) != 0xFF) return false;
  }
  return true;
}

}  // namespace

// Walks the regions, with start and index holding the bytes and sectors passed so far. With one
// chip, 8 sectors of 0x2000 and then sectors of 0x10000, offset 0x25000 skips the first region
// (start 0x10000, index 8) and gives sector 9 at 0x20000. At or past the end it returns false and
// leaves sector untouched.
bool FindSector(uint32_t offset, FlashSector& sector) {
  const FlashDescriptor& record = *FlashState.current;
  const uint32_t chips = ChipCount();
  uint32_t index = 0;
  uint32_t start = 0;
  for (uint8_t r = 0; r < record.region_count; ++r) {
    const uint32_t size = record.regions[r].sector_size * chips;
    const uint32_t bytes = record.regions[r].sector_count * size;
    // Earlier regions were ruled out, so start never exceeds offset and the unsigned difference
    // cannot wrap.
    if (offset - start < bytes) {
      const uint32_t within = (offset - start) / size;
      sector.index = index + within;
      sector.offset = start + within * size;
      sector.size = size;
      return true;
    }
    index += record.regions[r].sector_count;
    start += bytes;
  }
  return false;
}

uint32_t LibGetFlashSize(uint32_t* size) {
  if (!FlashState.open) return wire::kStatusFlashNotOpened;
  *size = FlashState.total_size;
  return wire::kStatusOk;
}

uint32_t LibGetSectorCount(uint32_t* count) {
  if (!FlashState.open) return wire::kStatusFlashNotOpened;
  *count = FlashState.sector_count;
  return wire::kStatusOk;
}

uint32_t LibGetSectorInfo(uint32_t index, uint32_t* offset, uint32_t* size) {
  const FlashLibraryState& state = FlashState;
  if (!state.open) return wire::kStatusFlashNotOpened;
  if (index >= state.sector_count) return wire::kStatusBadSectorNumber;
  const FlashDescriptor& record = *state.current;
  const uint32_t chips = ChipCount();
  uint32_t before = 0;
  uint32_t bytes_before = 0;
  // The loop has no end test: it relies on the index check above and on sector_count being the sum
  // over the regions.
  for (uint8_t r = 0;; ++r) {
    const FlashRegion& region = record.regions[r];
    if (index - before < region.sector_count) {
      *offset = ((index - before) * region.sector_size + bytes_before) * chips;
      *size = region.sector_size * chips;
      return wire::kStatusOk;
    }
    before += region.sector_count;
    // Bytes are summed for one chip and scaled only in the result, unlike in FindSector.
    bytes_before += region.sector_count * region.sector_size;
  }
}

uint32_t LibBlankCheck(uint32_t offset, uint32_t length) {
  const FlashLibraryState& state = FlashState;
  if (!state.open) return wire::kStatusFlashNotOpened;
  if (!InFlash(offset, length)) return wire::kStatusInvalidOffset;
  uint32_t address = state.base_address + offset;
  // Bytes up to the next word boundary: an address ending in 3 with length 70 gives a head of 1,
  // then 64 bytes in blocks and a tail of 5.
  uint32_t head = (4 - (address & 3)) & 3;
  if (head > length) head = length;
  if (!BytesBlank(address, head)) return wire::kStatusAreaNotBlank;
  address += head;
  length -= head;
  const uint32_t blocks = length & ~(kBlock - 1);
  // BlankCheckBlocks requires a non-zero length, hence the test for short ranges.
  if (blocks != 0 && BlankCheckBlocks(address, blocks) != 0) return wire::kStatusAreaNotBlank;
  if (!BytesBlank(address + blocks, length - blocks)) return wire::kStatusAreaNotBlank;
  return wire::kStatusOk;
}

uint32_t LibEraseSector(uint32_t offset, uint32_t size) {
  FlashLibraryState& state = FlashState;
  if (!state.open) return wire::kStatusFlashNotOpened;
  if (offset > state.total_size) return wire::kStatusInvalidOffset;
  // Must be set before erase_block, whose AMD-style routine waits this long after a suspend; a 26
  // MHz clock gives 520 cycles.
  state.suspend_delay = GetCpuClockHz() / kSuspendDelayDivisor;

  FlashSector sector;
  if (!FindSector(offset, sector)) return wire::kStatusOk;  // the end of the flash: nothing to erase
  // Only a whole sector can be erased, so the offset must be its first byte and the size must
  // match, counted over both chips on a 32-bit bus.
  if (sector.offset != offset) return wire::kStatusInvalidOffset;
  if (sector.size != size) return wire::kStatusInvalidEraseSize;

  // All argument checks come before this, so no early return can skip EndFlashAccess.
  BeginFlashAccess();
  int done = 1;
  uint32_t saved = 0;
  bool unlocked = false;
  if (state.block_lock) {
    done = state.read_block_lock(offset, &saved);
    if (done && BlockLocked(saved)) {
      // Set before the unlock is tried, so the saved lock bits are written back even if the unlock
      // or the erase fails.
      unlocked = true;
      done = state.set_block_lock(offset, 0);
    }
  }
  if (done) done = state.erase_block(offset);
  // A lock that cannot be restored turns a successful erase into an error.
  if (unlocked && !state.set_block_lock(offset, saved)) done = 0;
  EndFlashAccess(1);

  if (!done) return wire::kStatusEraseSectorError;
  // The routine's own success is not enough: the whole sector must also read back as ones.
  if (BlankCheckBlocks(state.base_address + offset, size) != 0) return wire::kStatusEraseSectorError;
  return wire::kStatusOk;
}
