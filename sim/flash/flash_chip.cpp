/*
 * Holds the array, the running operation in op_ and the suspended one in parked_ for the
 * command-set classes built on it. Starting a program or erase changes the array at once, unless
 * it is made to fail, and sets a deadline; Advance later ends or parks the operation from the time
 * the caller passes. Injected faults live apart from the operation state, so they survive Reset
 * and last until ClearFaults.
 */
#include "flash_chip.h"

#include <algorithm>

#include "amd_flash_chip.h"
#include "intel_flash_chip.h"

namespace sim {

std::unique_ptr<FlashChip> FlashChip::Create(const FlashDescriptor& part,
                                             const FlashTiming& timing) {
  if (part.command_set == kCommandSetIntel) {
    return std::make_unique<IntelFlashChip>(part, timing);
  }
  return std::make_unique<AmdFlashChip>(part, timing);
}

FlashChip::FlashChip(const FlashDescriptor& part, uint64_t program_ns, uint64_t erase_ns,
                     uint64_t suspend_latency_ns)
    : part_(part),
      array_(part.flash_size, 0xFF),
      maker_id_(part.maker_id),
      device_id_(part.device_id),
      program_ns_(program_ns),
      erase_ns_(erase_ns),
      suspend_latency_ns_(suspend_latency_ns) {}

// The array keeps what StartProgram or StartErase has already written; an interrupted operation is
// not undone.
void FlashChip::Reset() {
  op_ = {};
  parked_ = {};
}

bool FlashChip::Busy(uint64_t now_ns) {
  Advance(now_ns);
  // A failure held for a reset still occupies op_ but no longer counts as busy.
  return op_.kind != OpKind::None && !op_.timed_out;
}

bool FlashChip::Suspended(uint64_t now_ns) {
  Advance(now_ns);
  return parked_.kind != OpKind::None;
}

uint8_t FlashChip::LockBits(uint32_t) const { return 0; }

uint8_t FlashChip::StatusRegister() const { return 0; }

void FlashChip::Poke(uint32_t offset, uint8_t value) {
  offset %= array_.size();
  auto stuck = stuck_.find(offset);
  array_[offset] = stuck == stuck_.end() ? value : value & ~stuck->second;
}

void FlashChip::StickBitsAtZero(uint32_t offset, uint8_t mask) {
  offset %= array_.size();
  // Masks add up: 0x01 and then 0x80 leave 0x81 stuck. The bits drop to 0 at once, not at the next
  // erase.
  stuck_[offset] |= mask;
  array_[offset] &= ~mask;
}

void FlashChip::FailProgramAt(uint32_t offset) {
  failing_words_.push_back((offset % array_.size()) / 2);
}

void FlashChip::FailEraseAt(uint32_t offset) { failing_offsets_.push_back(offset % array_.size()); }

void FlashChip::LeaveUnerased(uint32_t offset, uint8_t value) {
  unerased_[offset % array_.size()] = value;
}

void FlashChip::SetEraseTime(uint64_t ns) { erase_ns_override_ = ns; }

void FlashChip::SetProgramTime(uint64_t ns) { program_ns_override_ = ns; }

void FlashChip::SetVppLow(bool on) { vpp_low_ = on; }

void FlashChip::SetSpuriousDq5(bool on) { spurious_dq5_ = on; }

void FlashChip::ReportIds(uint16_t maker_id, uint16_t device_id) {
  maker_id_ = maker_id;
  device_id_ = device_id;
}

// The array is left alone, so bits a fault has cleared stay 0 until they are erased or poked.
void FlashChip::ClearFaults() {
  ReportIds(part_.maker_id, part_.device_id);
  stuck_.clear();
  unerased_.clear();
  failing_words_.clear();
  failing_offsets_.clear();
  erase_ns_override_ = 0;
  program_ns_override_ = 0;
  vpp_low_ = false;
  spurious_dq5_ = false;
}

FlashChip::Sector FlashChip::SectorAt(uint32_t offset) const {
  offset %= array_.size();
  Sector sector;
  // Walks the regions, adding up sectors and bytes passed. With 8 sectors of 0x2000 followed by
  // sectors of 0x10000, offset 0x25000 skips the first region (index 8, offset 0x10000), then goes
  // 0x15000 / 0x10000 = 1 sector further: index 9 at 0x20000.
  for (uint8_t r = 0; r < part_.region_count; ++r) {
    const FlashRegion& region = part_.regions[r];
    const uint32_t bytes = region.sector_count * region.sector_size;
    if (offset < sector.offset + bytes) {
      const uint32_t within = (offset - sector.offset) / region.sector_size;
      sector.index += within;
      sector.offset += within * region.sector_size;
      sector.size = region.sector_size;
      return sector;
    }
    sector.index += region.sector_count;
    sector.offset += bytes;
  }
  return sector;  // unreachable: the regions of every part cover its array
}

uint16_t FlashChip::ArrayWord(uint32_t word) const {
  const uint32_t offset = (word * 2) % array_.size();
  return static_cast<uint16_t>(array_[offset] | array_[offset + 1] << 8);
}

ChipCycle FlashChip::StartProgram(uint32_t word, uint16_t data, bool strict, uint64_t now_ns) {
  word %= array_.size() / 2;
  const uint16_t old = ArrayWord(word);
  const bool forced = vpp_low_ || std::find(failing_words_.begin(), failing_words_.end(), word) !=
                                      failing_words_.end();
  if (!forced) {
    const uint16_t programmed = old & data;
    array_[word * 2] = static_cast<uint8_t>(programmed);
    array_[word * 2 + 1] = static_cast<uint8_t>(programmed >> 8);
  }
  op_ = {};
  op_.kind = OpKind::Program;
  // A program can only clear bits. With 0x00F0 in the array and data 0x0FF0 the word stays 0x00F0,
  // and strict makes it fail because 0x0F00 asks for bits that are already 0.
  op_.fails = forced || (strict && (data & ~old) != 0);
  op_.low_vpp = vpp_low_;
  op_.deadline = now_ns + (program_ns_override_ != 0 ? program_ns_override_ : program_ns_);
  op_.word = word;
  op_.data = data;
  return {nullptr, ChipCycle::Effect::Program, word * 2, 2, op_.fails};
}

ChipCycle FlashChip::StartErase(const Sector& sector, uint64_t now_ns) {
  const uint32_t end = sector.offset + sector.size;
  const bool forced =
      vpp_low_ || std::any_of(failing_offsets_.begin(), failing_offsets_.end(),
                              [&](uint32_t o) { return o >= sector.offset && o < end; });
  if (!forced) {
    std::fill(array_.begin() + sector.offset, array_.begin() + end, uint8_t{0xFF});
    // Must follow the fill, which would otherwise set the stuck bits again; the unerased bytes
    // come last and go through Poke, which applies the stuck bits to them too.
    for (auto it = stuck_.lower_bound(sector.offset); it != stuck_.end() && it->first < end; ++it) {
      array_[it->first] &= ~it->second;
    }
    for (auto it = unerased_.lower_bound(sector.offset); it != unerased_.end() && it->first < end;
         ++it) {
      Poke(it->first, it->second);
    }
  }
  op_ = {};
  op_.kind = OpKind::Erase;
  op_.fails = forced;
  op_.low_vpp = vpp_low_;
  op_.deadline = now_ns + (erase_ns_override_ != 0 ? erase_ns_override_ : erase_ns_);
  op_.sector = sector;
  return {nullptr, ChipCycle::Effect::Erase, sector.offset, sector.size, op_.fails};
}

void FlashChip::RequestSuspend(uint64_t now_ns) {
  // A repeated request does not postpone the suspend already pending.
  if (op_.suspend_at == kNever) {
    op_.suspend_at = now_ns + suspend_latency_ns_;
  }
}

void FlashChip::ResumeParked(uint64_t now_ns) {
  // Overwrites op_, so the caller must make sure nothing is running.
  op_ = parked_;
  op_.deadline = now_ns + parked_.remaining;
  parked_ = {};
}

void FlashChip::Advance(uint64_t now_ns) {
  if (op_.kind == OpKind::None || op_.timed_out) {
    return;
  }
  // Whichever came first wins, and a tie finishes. An erase due at 1000 with suspend_at 420 is
  // parked with 580 remaining, even if the next access comes at 5000; resumed at 6000, it is due
  // at 6580.
  if (op_.deadline <= now_ns && op_.deadline <= op_.suspend_at) {
    Finish();
  } else if (op_.suspend_at <= now_ns) {
    parked_ = op_;
    parked_.remaining = op_.deadline - op_.suspend_at;
    parked_.suspend_at = kNever;
    op_ = {};
  }
}

void FlashChip::Finish() { op_ = {}; }

}  // namespace sim
