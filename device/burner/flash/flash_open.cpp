// Opening the flash: chip, chip select, options and bus width checked, the flash
// identified by its probe, its description found in the part table or taken from the
// host and checked, and the routines for its command set chosen. Also the close.
#include "chip_access.h"
#include "flash_library.h"
#include "flash_parts.h"
#include "flash_routines.h"
#include "module_registers.h"
#include "protocol.h"

FlashLibraryState FlashState;

namespace {

// A description that the host supplied, held by the library while the flash is open.
// Its region table is copied too, so that later requests cannot change the sector map
// of the open flash; the texts stay in the caller's storage.
FlashDescriptor LibraryDescriptor;
FlashRegion LibraryRegions[wire::kMaxRegions];

constexpr uint32_t kMaxChipSelect = 7;
constexpr uint32_t kBaseOffsetAlignment = 0x20000;
constexpr int8_t kBothInterrupts = -1;
constexpr int32_t kOptionMask = 3;  // bit 0 FIQ, bit 1 IRQ
constexpr uint16_t kNoIds = 0x0000;
constexpr uint16_t kAllOnes = 0xFFFF;
// Sectors must be whole 32-byte blocks: the check after an erase reads them so.
constexpr uint32_t kSectorGranule = 32;
// Erase suspension: cycles of 20 microseconds.
constexpr uint32_t kSuspendDelayDivisor = 50000;

// An interrupt option as accepted: -1 is both, other values only bits 0 and 1.
bool AcceptOption(int8_t option, int32_t& accepted) {
  accepted = option == kBothInterrupts ? kOptionMask : option;
  return (accepted & ~kOptionMask) == 0;
}

// Checks a host-supplied description and makes the library's copy of it current.
uint32_t AcceptDescriptor(const FlashDescriptor& given, const FlashIds& ids) {
  FlashLibraryState& state = FlashState;
  if (given.region_count > wire::kMaxRegions) return wire::kStatusBadDescriptor;
  LibraryDescriptor = given;
  for (uint8_t i = 0; i < given.region_count; ++i) LibraryRegions[i] = given.regions[i];
  LibraryDescriptor.regions = LibraryRegions;
  state.current = &LibraryDescriptor;

  const FlashDescriptor& record = LibraryDescriptor;
  uint32_t bytes = 0;
  uint32_t sectors = 0;
  bool sound = true;
  for (uint8_t i = 0; i < record.region_count; ++i) {
    const FlashRegion& region = record.regions[i];
    if (region.sector_size == 0 || region.sector_size % kSectorGranule != 0 ||
        region.sector_count > (record.flash_size - bytes) / region.sector_size) {
      sound = false;  // a region that no flash of this size can hold
      break;
    }
    bytes += region.sector_count * region.sector_size;
    sectors += region.sector_count;
  }
  state.sector_count = sectors;
  const bool amd = record.command_set == kCommandSetAmd;
  if (!sound || bytes != record.flash_size || (!amd && record.command_set != kCommandSetIntel) ||
      (amd && (record.options & kOptionBlockLock) != 0) ||
      record.flash_size > regs::kFlashChipSelectStride >> (ChipCount() - 1)) {
    return wire::kStatusBadDescriptor;
  }
  if (record.device_id != ids.device[0] || record.maker_id != ids.maker[0]) {
    return wire::kStatusSpecifiedFlashNotFound;
  }
  return wire::kStatusOk;
}

uint32_t OpenSteps(uint32_t chip_select, uint32_t base_offset, int8_t option_a, int8_t option_b,
                   uint32_t* chip_count, uint32_t* second_result, FlashDescriptor* table_out,
                   const FlashDescriptor* given) {
  FlashLibraryState& state = FlashState;
  const uint8_t chip_id = GetChipId();
  if (chip_id != 0x20 && chip_id != 0x22 && chip_id != 0x23 && chip_id != 0x30 && chip_id != 0x35) {
    return wire::kStatusUnsupportedChip;
  }
  if (chip_select > kMaxChipSelect) return wire::kStatusBadChipSelect;
  state.chip_select = static_cast<uint8_t>(chip_select);

  int32_t enable;
  int32_t service;
  if (!AcceptOption(option_b, service) || !AcceptOption(option_a, enable) || (enable & service) != 0) {
    return wire::kStatusBadOpenOptions;
  }
  state.interrupt_service_mask = static_cast<uint32_t>(service);
  uint32_t disable = kCpsrInterruptMasks;
  if (enable & 1) disable = kCpsrIrqMask;   // FIQ stays enabled
  if (enable & 2) disable &= ~kCpsrIrqMask;  // IRQ stays enabled
  state.interrupt_disable_bits = disable;

  const uint32_t width = GetBusWidth(chip_select);
  if (width != 16 && width != 32) return wire::kStatusBadBusWidth;
  state.bus_width = static_cast<uint8_t>(width);
  *chip_count = ChipCount();

  // The flash lies inside its chip select's window.
  if (base_offset % kBaseOffsetAlignment != 0 || base_offset >= regs::kFlashChipSelectStride) {
    return wire::kStatusInvalidOffset;
  }
  state.base_address = regs::kFlashWindow + chip_select * regs::kFlashChipSelectStride + base_offset;

  InstallCommonRoutines(chip_id);
  state.read_flash_ids = FindReadFlashIds(width);
  if (state.read_flash_ids == nullptr) return wire::kStatusRoutinesNotPlaced;
  const uint32_t clock = GetCpuClockHz();
  state.erase_poll_delay = PollDelayCycles(clock, kErasePollMicroseconds);
  state.program_poll_delay = PollDelayCycles(clock, kProgramPollMicroseconds);

  FlashIds ids;
  BeginFlashAccess();
  state.read_flash_ids(ids);
  EndFlashAccess(0);

  if (width == 32 && (ids.device[1] != ids.device[0] || ids.maker[1] != ids.maker[0])) {
    return wire::kStatusFlashNotFound;
  }
  if ((ids.device[0] == kNoIds && ids.maker[0] == kNoIds) ||
      (ids.device[0] == kAllOnes && ids.maker[0] == kAllOnes)) {
    return wire::kStatusFlashNotFound;
  }

  // The table's route fills table_out, the host's route reads given; with neither
  // there is no description.
  if (given == nullptr && table_out == nullptr) return wire::kStatusNoDescriptor;
  if (given == nullptr) {
    const FlashDescriptor* row = FindFlashPart(ids.device[0], ids.maker[0]);
    if (row == nullptr) {
      table_out->device_id = ids.device[0];
      table_out->maker_id = ids.maker[0];
      return wire::kStatusUnknownFlashType;
    }
    state.current = row;
    state.sector_count = FlashRegionSectorCount(row->regions, row->region_count);
  } else if (const uint32_t status = AcceptDescriptor(*given, ids)) {
    return status;
  }
  state.found = 1;
  state.total_size = state.current->flash_size * ChipCount();
  if (state.total_size > regs::kFlashChipSelectStride - base_offset) return wire::kStatusInvalidOffset;

  const uint16_t options = state.current->options;
  state.block_lock = (options & kOptionBlockLock) != 0;
  state.dq5_check = (options & kOptionNoDq5) == 0;
  state.ready_wait = (options & kOptionReadyWait) != 0;

  const CommandSetRoutines* set = FindCommandSetRoutines(width, state.current->command_set);
  if (set == nullptr) return wire::kStatusRoutinesNotPlaced;
  state.program_words = set->program_words;
  state.erase_block = set->erase_block;
  state.read_block_lock = state.block_lock ? set->read_block_lock : nullptr;
  state.set_block_lock = state.block_lock ? set->set_block_lock : nullptr;

  state.write_unit = width / 8;
  *second_result = options & kOptionEraseSuspend;
  if (*second_result == 0) state.interrupt_service_mask = 0;
  if (given == nullptr) *table_out = *state.current;
  return wire::kStatusOk;
}

uint32_t Open(uint32_t chip_select, uint32_t base_offset, int8_t option_a, int8_t option_b,
              uint32_t* chip_count, uint32_t* second_result, FlashDescriptor* table_out,
              const FlashDescriptor* given) {
  FlashLibraryState& state = FlashState;
  if (state.open || state.opening) return wire::kStatusFlashAlreadyOpened;
  state.opening = 1;
  const uint32_t status =
      OpenSteps(chip_select, base_offset, option_a, option_b, chip_count, second_result, table_out, given);
  state.opening = 0;
  if (status == wire::kStatusOk) {
    state.open = 1;
  } else {
    state.found = 0;
  }
  return status;
}

}  // namespace

uint32_t LibOpenFlash(uint32_t chip_select, uint32_t base_offset, int8_t option_a, int8_t option_b,
                      uint32_t* chip_count, uint32_t* second_result, FlashDescriptor* descriptor) {
  return Open(chip_select, base_offset, option_a, option_b, chip_count, second_result, descriptor, nullptr);
}

uint32_t LibOpenFlashWithDescriptor(uint32_t chip_select, uint32_t base_offset, int8_t option_a,
                                    int8_t option_b, uint32_t* chip_count, uint32_t* second_result,
                                    const FlashDescriptor* descriptor) {
  return Open(chip_select, base_offset, option_a, option_b, chip_count, second_result, nullptr, descriptor);
}

uint32_t LibCloseFlash() {
  FlashState.open = 0;
  FlashState.found = 0;
  return wire::kStatusOk;
}
