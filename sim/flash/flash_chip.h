// One simulated NOR flash chip: a 16-bit part of the flash part table, its array, the
// embedded program/erase operation with its busy time, and injected faults. The
// command-set state machines (AMD-style, Intel-style) derive from it.
//
// Addresses here are the chip's own: `word` is a word address on its 16 data lines,
// `offset` a byte offset into its array (byte 2w is the low byte of word w).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "flash_descriptor.h"
#include "flash_timing.h"

namespace sim {

// What one bus write did to a chip, so the bank can trace it.
struct ChipCycle {
  enum class Effect { None, Program, Erase };
  const char* command = nullptr;  // name of the cycle; "ignored" when the chip did not take it
  Effect effect = Effect::None;
  uint32_t offset = 0;  // programmed word or erased sector, chip bytes
  uint32_t size = 0;
  bool fails = false;  // the operation will report a failure
};

class FlashChip {
 public:
  static std::unique_ptr<FlashChip> Create(const FlashDescriptor& part, const FlashTiming& timing);
  virtual ~FlashChip() = default;

  // One bus cycle on the chip.
  virtual uint16_t Read(uint32_t word, uint64_t now_ns) = 0;
  virtual ChipCycle Write(uint32_t word, uint16_t value, uint64_t now_ns) = 0;

  // The reset pin: any operation stops, the chip reads its array, lock bits return to
  // their power-up state.
  virtual void Reset();

  const FlashDescriptor& Part() const { return part_; }
  uint32_t Size() const { return part_.flash_size; }

  // State, for tests and the tool.
  bool Busy(uint64_t now_ns);            // an operation is running
  bool Suspended(uint64_t now_ns);       // an operation stands suspended
  virtual bool ReadsArray() const = 0;   // reads return array data when not busy
  virtual uint8_t LockBits(uint32_t offset) const;  // bit 0 locked, bit 1 locked down
  virtual uint8_t StatusRegister() const;           // Intel-style status; 0 for AMD-style

  // Raw array access, no commands involved. Bits stuck at 0 stay 0.
  uint8_t Peek(uint32_t offset) const { return array_[offset % array_.size()]; }
  void Poke(uint32_t offset, uint8_t value);

  // Faults.
  void StickBitsAtZero(uint32_t offset, uint8_t mask);
  void FailProgramAt(uint32_t offset);             // programs of the word holding it fail
  void FailEraseAt(uint32_t offset);               // erases of the sector holding it fail
  void LeaveUnerased(uint32_t offset, uint8_t value);  // after an erase the byte reads value
  void SetEraseTime(uint64_t ns);                  // every erase takes this long; 0: timing model
  void SetProgramTime(uint64_t ns);                // every program takes this long; 0: timing model
  void SetVppLow(bool on);                         // every program and erase fails
  void SetSpuriousDq5(bool on);                    // AMD-style: DQ5 reads 1 while busy
  void ReportIds(uint16_t maker_id, uint16_t device_id);  // identify as another part
  void ClearFaults();

 protected:
  struct Sector {
    uint32_t index = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
  };

  enum class OpKind { None, Program, Erase };

  // The embedded operation that a command started.
  struct Operation {
    OpKind kind = OpKind::None;
    bool fails = false;
    bool low_vpp = false;        // fails for lack of programming voltage
    bool timed_out = false;      // ended in failure and waits for a reset (AMD-style)
    uint64_t deadline = 0;
    uint64_t suspend_at = kNever;
    uint64_t remaining = 0;      // busy time left while parked
    uint32_t word = 0;           // programmed word
    uint16_t data = 0;           // programmed data
    Sector sector;               // erased sector
  };

  static constexpr uint64_t kNever = ~uint64_t{0};

  FlashChip(const FlashDescriptor& part, uint64_t program_ns, uint64_t erase_ns,
            uint64_t suspend_latency_ns);

  Sector SectorAt(uint32_t offset) const;
  Sector SectorOfWord(uint32_t word) const { return SectorAt(word * 2); }
  uint16_t ArrayWord(uint32_t word) const;
  bool HasOption(uint16_t option) const { return (part_.options & option) != 0; }
  uint16_t MakerId() const { return maker_id_; }
  uint16_t DeviceId() const { return device_id_; }

  // Start an operation; the array takes its final contents at once, while reads show
  // the chip busy until the deadline. `strict` programs fail when a bit would have to
  // go from 0 to 1. Each returns the trace record of the started operation.
  ChipCycle StartProgram(uint32_t word, uint16_t data, bool strict, uint64_t now_ns);
  ChipCycle StartErase(const Sector& sector, uint64_t now_ns);

  void RequestSuspend(uint64_t now_ns);  // the running operation parks after the latency
  void ResumeParked(uint64_t now_ns);

  // Ends the running operation, or parks it, once its time has come.
  void Advance(uint64_t now_ns);
  // Called when the running operation reaches its deadline; the default ends it.
  virtual void Finish();

  Operation op_;      // running (or timed out)
  Operation parked_;  // suspended
  bool spurious_dq5_ = false;

 private:
  const FlashDescriptor& part_;
  std::vector<uint8_t> array_;
  uint16_t maker_id_;
  uint16_t device_id_;
  uint64_t program_ns_;
  uint64_t erase_ns_;
  uint64_t suspend_latency_ns_;
  uint64_t erase_ns_override_ = 0;
  uint64_t program_ns_override_ = 0;
  bool vpp_low_ = false;
  std::map<uint32_t, uint8_t> stuck_;     // offset -> bits stuck at 0
  std::map<uint32_t, uint8_t> unerased_;  // offset -> value after an erase
  std::vector<uint32_t> failing_words_;
  std::vector<uint32_t> failing_offsets_;  // erases of sectors holding these fail
};

}  // namespace sim
