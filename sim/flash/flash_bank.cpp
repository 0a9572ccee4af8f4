/*
 * Splits bus accesses into cycles no wider than the bus, passes them to one or two chips, and
 * joins what is read or traces what was written. Read and Write align the access and call
 * ReadCycle or WriteCycle once or twice; WriteCycle hands each chip's report to Record. Content
 * and most fault calls reach the chips through LaneOf or ForEachChip instead. mutex_ is not
 * recursive: LaneOf, ReadCycle, WriteCycle and Record expect it to be held already, and code
 * holding it must not call a method that locks.
 */
#include "flash_bank.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "flash_parts.h"

namespace sim {

namespace {

// What the core drives on the data bus for a store: a byte on every lane, a halfword
// in both halves, a word as it is.
uint32_t BusData(unsigned size, uint32_t value) {
  // A byte 0xAA becomes 0xAAAAAAAA and a halfword 0x1234 becomes 0x12341234, so WriteCycle can cut
  // each chip's 16 bits from its own half wherever the access falls.
  switch (size) {
    case 1: return (value & 0xFF) * 0x01010101u;
    case 2: return (value & 0xFFFF) * 0x00010001u;
    default: return value;
  }
}

unsigned AccessSize(unsigned size) { return size >= 4 ? 4 : size >= 2 ? 2 : 1; }

// Size 4 is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t SizeMask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

std::string Labelled(bool per_chip, unsigned chip, const char* text, bool fails) {
  std::string label;
  if (per_chip) {
    label = "chip " + std::to_string(chip);
  }
  if (text != nullptr && *text != '\0') {
    label += (label.empty() ? "" : ": ") + std::string(text);
  }
  if (fails) {
    label += label.empty() ? "fails" : " (fails)";
  }
  return label;
}

// Compares the text, not the pointers; a null command matches nothing, not even another null.
bool SameCommand(const ChipCycle& a, const ChipCycle& b) {
  return a.command != nullptr && b.command != nullptr && std::string_view(a.command) == b.command;
}

bool SameEffect(const ChipCycle& a, const ChipCycle& b) {
  return a.effect == b.effect && a.offset == b.offset && a.size == b.size && a.fails == b.fails;
}

}  // namespace

std::unique_ptr<FlashBank> FlashBank::Create(std::string_view part_name, unsigned bus_width,
                                             const FlashTiming& timing, Trace* trace) {
  // The lookup takes a C string, and a string_view need not be terminated, hence the copy.
  const FlashDescriptor* part = FindFlashPartByName(std::string(part_name).c_str());
  if (part == nullptr || (bus_width != 16 && bus_width != 32)) {
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it. The bank keeps a reference to the
  // descriptor, which must outlive it.
  return std::unique_ptr<FlashBank>(new FlashBank(*part, bus_width, timing, trace));
}

FlashBank::FlashBank(const FlashDescriptor& part, unsigned bus_width, const FlashTiming& timing,
                     Trace* trace)
    : part_(part), bus_width_(bus_width), trace_(trace) {
  for (unsigned i = 0; i < bus_width / 16; ++i) {
    chips_.push_back(FlashChip::Create(part, timing));
  }
}

uint32_t FlashBank::WindowSize() const { return part_.flash_size * ChipCount(); }

FlashBank::Lane FlashBank::LaneOf(uint32_t offset) const {
  offset %= WindowSize();
  if (ChipCount() == 1) {
    return {0, offset};
  }
  // Bit 1 of the offset picks the chip; the bus word number and bit 0 give the byte within it.
  // Offset 7 is chip 1, byte (7 >> 2) * 2 + 1 = 3.
  return {(offset >> 1) & 1, (offset >> 2) * 2 + (offset & 1)};
}

// fn runs with the lock held, so it must work on the chip alone and not call back into the bank's
// locking methods.
template <typename Fn>
void FlashBank::ForEachChip(Fn fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& chip : chips_) {
    fn(*chip);
  }
}

uint32_t FlashBank::Read(uint32_t offset, unsigned size, uint64_t now_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  size = AccessSize(size);
  // Clearing the low bits aligns downwards, which works because size is now 1, 2 or 4: a word read
  // at offset 6 becomes one at 4.
  offset = (offset % WindowSize()) & ~(size - 1);
  if (size * 8 > bus_width_) {
    const uint32_t low = ReadCycle(offset, 2, now_ns);
    return low | ReadCycle((offset + 2) % WindowSize(), 2, now_ns) << 16;
  }
  return ReadCycle(offset, size, now_ns);
}

uint32_t FlashBank::ReadCycle(uint32_t offset, unsigned size, uint64_t now_ns) {
  const unsigned bus_bytes = bus_width_ / 8;
  const uint32_t word = offset / bus_bytes;
  uint32_t bus = 0;
  for (unsigned c = 0; c < ChipCount(); ++c) {
    bus |= uint32_t{chips_[c]->Read(word, now_ns)} << (16 * c);
  }
  // A byte at offset 5 on a 32-bit bus lies in word 1, so the bus value is shifted right by 8 * 1
  // and masked with 0xFF.
  return (bus >> (8 * (offset % bus_bytes))) & SizeMask(size);
}

void FlashBank::Write(uint32_t offset, unsigned size, uint32_t value, uint64_t now_ns, uint32_t cpsr) {
  std::lock_guard<std::mutex> lock(mutex_);
  size = AccessSize(size);
  offset = (offset % WindowSize()) & ~(size - 1);
  if (size * 8 > bus_width_) {
    WriteCycle(offset, 2, value & 0xFFFF, now_ns, cpsr);
    WriteCycle((offset + 2) % WindowSize(), 2, value >> 16, now_ns, cpsr);
    return;
  }
  WriteCycle(offset, size, value, now_ns, cpsr);
}

void FlashBank::WriteCycle(uint32_t offset, unsigned size, uint32_t value, uint64_t now_ns,
                           uint32_t cpsr) {
  const unsigned bus_bytes = bus_width_ / 8;
  const uint32_t word = offset / bus_bytes;
  const unsigned first_lane = offset % bus_bytes;
  const uint32_t bus = BusData(size, value);
  ChipCycle cycles[2];
  bool reached[2] = {false, false};
  const unsigned chips = std::min(ChipCount(), 2u);  // one on a 16-bit bus, two on a 32-bit bus
  for (unsigned c = 0; c < chips; ++c) {
    // Tests whether the written bytes overlap lanes 2c and 2c + 1. A halfword at offset 2 of a
    // 32-bit bus covers lanes 2 and 3: for chip 0, 2 < 2 fails; for chip 1, 2 < 4 and 4 > 2 both
    // hold.
    reached[c] = first_lane < 2 * c + 2 && first_lane + size > 2 * c;
    if (reached[c]) {
      cycles[c] = chips_[c]->Write(word, static_cast<uint16_t>(bus >> (16 * c)), now_ns);
    }
  }
  Record(offset, size, value & SizeMask(size), cycles, reached, now_ns, cpsr);
}

void FlashBank::Record(uint32_t offset, unsigned size, uint32_t value, const ChipCycle* cycles,
                       const bool* reached, uint64_t now_ns, uint32_t cpsr) {
  if (trace_ == nullptr || !trace_->Recording()) {
    return;
  }
  const unsigned chips = ChipCount();
  const bool both = chips == 2 && reached[0] && reached[1];

  // Two chips driven in step give one event without a chip label. When they differ, or only one of
  // them is written, each command gets its own event naming the chip.
  const bool one_command = both && SameCommand(cycles[0], cycles[1]);
  for (unsigned c = 0; c < chips; ++c) {
    if (reached[c] && cycles[c].command != nullptr && !(one_command && c == 1)) {
      trace_->Record({TraceKind::FlashCommand, now_ns, offset, value, size,
                      Labelled(chips == 2 && !one_command, c, cycles[c].command, false), cpsr});
    }
  }

  const bool one_effect = both && SameEffect(cycles[0], cycles[1]);
  const uint32_t bus = BusData(size, value);
  for (unsigned c = 0; c < chips; ++c) {
    const ChipCycle& cycle = cycles[c];
    if (!reached[c] || cycle.effect == ChipCycle::Effect::None || (one_effect && c == 1)) {
      continue;
    }
    const bool per_chip = chips == 2 && !one_effect;
    // Chip ranges are scaled to the bank because the chips interleave: a sector at 0x10000 in each
    // of two chips starts at bank offset 0x20000.
    TraceEvent event{TraceKind::FlashErase, now_ns, cycle.offset * chips, 0, cycle.size * chips,
                     Labelled(per_chip, c, nullptr, cycle.fails), cpsr};
    if (cycle.effect == ChipCycle::Effect::Program) {
      event.kind = TraceKind::FlashProgram;
      // For word 3 of chip 1 the chip offset 6 has been doubled to 12; adding 2 gives 14, the
      // upper half of that bus word.
      event.address += per_chip ? 2 * c : 0;
      event.size = per_chip ? 2 : bus_width_ / 8;
      event.value = per_chip ? (bus >> (16 * c)) & 0xFFFF : bus & SizeMask(bus_width_ / 8);
    }
    trace_->Record(std::move(event));
  }
}

void FlashBank::Reset() {
  ForEachChip([](FlashChip& chip) { chip.Reset(); });
}

std::vector<uint8_t> FlashBank::Contents(uint32_t offset, uint32_t length) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) {
    const Lane lane = LaneOf(offset + i);
    bytes[i] = chips_[lane.chip]->Peek(lane.offset);
  }
  return bytes;
}

void FlashBank::SetContents(uint32_t offset, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const Lane lane = LaneOf(offset + static_cast<uint32_t>(i));
    chips_[lane.chip]->Poke(lane.offset, bytes[i]);
  }
}

// Only a regular file, and only one that fits: its size is known before a byte is read,
// so a device (/dev/zero), a FIFO or a directory is refused at once instead of being read
// for ever or failing half-way.
bool FlashBank::LoadFile(const std::string& path, std::string* error) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before fstat can refuse it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  std::vector<uint8_t> image;
  bool good = false;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = path + " is not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > WindowSize()) {
    *error = path + " holds " + std::to_string(info.st_size) + " bytes, more than the " +
             std::to_string(WindowSize()) + " of the flash";
  } else {
    image.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    errno = 0;
    while (done < image.size()) {
      const ssize_t got = read(fd, image.data() + done, image.size() - done);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        break;  // an error, or the file shrank meanwhile
      }
      done += static_cast<size_t>(got);
    }
    good = done == image.size();
    if (!good) {
      *error = "cannot read " + path + ": " + (errno ? std::strerror(errno) : "it shrank while read");
    }
  }
  close(fd);
  if (!good) {
    return false;
  }
  // The bank is touched only from here on, so a failed load leaves it as it was. SetContents takes
  // the lock itself.
  image.resize(WindowSize(), 0xFF);
  SetContents(0, image);
  return true;
}

bool FlashBank::SaveFile(const std::string& path, std::string* error) const {
  // The copy is made under the lock and written out without it, so slow file output does not hold
  // up bus accesses.
  const std::vector<uint8_t> image = Contents(0, WindowSize());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  // Closing flushes the buffer, so the check below also catches an error that shows only then; a
  // failed open ends up there too.
  file.close();
  if (!file) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Narrows a fault to one chip: on a 32-bit bus, offset 6 becomes byte 2 of chip 1 and chip 0 stays
// unaffected.
template <typename Fn>
void FlashBank::AtLane(uint32_t offset, Fn fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Lane lane = LaneOf(offset);
  fn(*chips_[lane.chip], lane.offset);
}

void FlashBank::StickBitsAtZero(uint32_t offset, uint8_t mask) {
  AtLane(offset, [mask](FlashChip& chip, uint32_t at) { chip.StickBitsAtZero(at, mask); });
}

void FlashBank::FailProgramAt(uint32_t offset) {
  AtLane(offset, [](FlashChip& chip, uint32_t at) { chip.FailProgramAt(at); });
}

void FlashBank::FailEraseAt(uint32_t offset) {
  AtLane(offset, [](FlashChip& chip, uint32_t at) { chip.FailEraseAt(at); });
}

void FlashBank::LeaveUnerased(uint32_t offset, uint8_t value) {
  AtLane(offset, [value](FlashChip& chip, uint32_t at) { chip.LeaveUnerased(at, value); });
}

void FlashBank::SetEraseTime(uint64_t ns) {
  ForEachChip([ns](FlashChip& chip) { chip.SetEraseTime(ns); });
}

void FlashBank::SetProgramTime(uint64_t ns) {
  ForEachChip([ns](FlashChip& chip) { chip.SetProgramTime(ns); });
}

void FlashBank::SetVppLow(bool on) {
  ForEachChip([on](FlashChip& chip) { chip.SetVppLow(on); });
}

void FlashBank::SetSpuriousDq5(bool on) {
  ForEachChip([on](FlashChip& chip) { chip.SetSpuriousDq5(on); });
}

void FlashBank::ReportIds(unsigned chip, uint16_t maker_id, uint16_t device_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // at() throws std::out_of_range for a chip the bank does not have.
  chips_.at(chip)->ReportIds(maker_id, device_id);
}

void FlashBank::ClearFaults() {
  ForEachChip([](FlashChip& chip) { chip.ClearFaults(); });
}

}  // namespace sim
