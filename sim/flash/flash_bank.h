// The flash on one chip select of the module: one 16-bit chip, or two identical
// chips side by side on a 32-bit bus (chip 0 on the low half). Offsets are relative to
// the chip-select window; the bus is little-endian, and the chips decode only their
// own address lines, so the contents repeat through a window larger than the bank.
//
// Accesses are bus cycles as the core issues them, aligned to their size (1, 2 or 4
// bytes). A word access on a 16-bit bus is two halfword cycles, low half first. Every
// read cycle reaches every chip of the bank (they share output enable); a write reaches
// the chips whose lanes it drives, a byte write carrying its byte on both lanes of the
// chip. Every write is traced: the command cycle it was, the range it programmed or
// erased.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flash_chip.h"
#include "flash_timing.h"
#include "sim/trace.h"

namespace sim {

class FlashBank {
 public:
  // nullptr for a part that is not in the flash part table or a bus width other than 16 or 32.
  static std::unique_ptr<FlashBank> Create(std::string_view part_name, unsigned bus_width,
                                           const FlashTiming& timing, Trace* trace);

  uint32_t Read(uint32_t offset, unsigned size, uint64_t now_ns);
  // `cpsr` is the writing core's status, carried into the flash events of the trace.
  void Write(uint32_t offset, unsigned size, uint32_t value, uint64_t now_ns, uint32_t cpsr = 0);

  uint32_t WindowSize() const;  // bytes of the whole bank: flash size x chips
  unsigned BusWidth() const { return bus_width_; }
  unsigned ChipCount() const { return static_cast<unsigned>(chips_.size()); }
  const FlashDescriptor& Part() const { return part_; }

  // The reset pin of every chip.
  void Reset();

  // Contents as the bus sees them, bypassing the commands.
  std::vector<uint8_t> Contents(uint32_t offset, uint32_t length) const;
  void SetContents(uint32_t offset, std::span<const uint8_t> bytes);
  // The whole bank from a raw image (a shorter file leaves the rest erased) or into one.
  // On failure they return false and say why in *error.
  bool LoadFile(const std::string& path, std::string* error);
  bool SaveFile(const std::string& path, std::string* error) const;

  // Faults. A failing program or erase reports itself the way its command set does:
  // AMD-style parts raise DQ5 at the end of the busy time and keep DQ7 wrong until a
  // reset (parts without DQ5 just end, with the array as far as it got); Intel-style
  // parts set SR.4 (program) or SR.5 (erase), with SR.3 for a low programming voltage.
  //
  // These take bus offsets and concern the chip whose lanes hold the offset.
  void StickBitsAtZero(uint32_t offset, uint8_t mask);  // erase leaves them 0
  void FailProgramAt(uint32_t offset);   // programs of that word fail and change nothing
  void FailEraseAt(uint32_t offset);     // erases of that sector fail and change nothing
  void LeaveUnerased(uint32_t offset, uint8_t value = 0x00);  // the chip reports success
  // These concern every chip.
  void SetEraseTime(uint64_t ns);  // every erase stays busy this long; 0: the timing model
  void SetProgramTime(uint64_t ns);  // every program stays busy this long; 0: the timing model
  void SetVppLow(bool on);
  void SetSpuriousDq5(bool on);    // DQ5 reads 1 while busy, even on parts without DQ5
  // One chip identifies itself with other codes (an unknown part, or unlike chips).
  void ReportIds(unsigned chip, uint16_t maker_id, uint16_t device_id);
  void ClearFaults();

  // A chip's own state, for tests. Not locked: use it while nothing else drives the bank.
  FlashChip& Chip(unsigned index) { return *chips_.at(index); }

 private:
  struct Lane {
    unsigned chip;
    uint32_t offset;  // byte offset in that chip
  };

  FlashBank(const FlashDescriptor& part, unsigned bus_width, const FlashTiming& timing,
            Trace* trace);

  Lane LaneOf(uint32_t offset) const;
  uint32_t ReadCycle(uint32_t offset, unsigned size, uint64_t now_ns);
  void WriteCycle(uint32_t offset, unsigned size, uint32_t value, uint64_t now_ns, uint32_t cpsr);
  void Record(uint32_t offset, unsigned size, uint32_t value, const ChipCycle* cycles,
              const bool* reached, uint64_t now_ns, uint32_t cpsr);
  template <typename Fn>
  void ForEachChip(Fn fn);
  template <typename Fn>
  void AtLane(uint32_t offset, Fn fn);

  const FlashDescriptor& part_;
  const unsigned bus_width_;
  Trace* const trace_;
  std::vector<std::unique_ptr<FlashChip>> chips_;
  mutable std::mutex mutex_;
};

}  // namespace sim
