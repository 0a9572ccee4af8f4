/*
 * Models the serial line between host and module, one byte at a time and separately for each
 * direction. Carry is the centre: it lets a random fault act first, then counts the byte, applies
 * the faults listed for its index, may spoil a frame checksum, and finally samples the byte at the
 * receiver's rate. What comes out may be no byte, one or several. The setters, Carry and Count
 * take mutex_, while TrackFrame, ScheduleRandomFault and ApplyRandomFault rely on their caller
 * holding it.
 */
#include "sim/line.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace sim {
namespace {

constexpr int Side(Direction direction) { return direction == Direction::ToHost ? 0 : 1; }

// Level of the sender's line at bit time `cell` of the byte (start, 8 data bits LSB
// first, stop, then idle).
int LineLevel(uint8_t byte, long cell) {
  if (cell <= 0) return 0;
  if (cell <= 8) return (byte >> (cell - 1)) & 1;
  return 1;
}

}  // namespace

bool RatesMatch(double sender_rate, double receiver_rate) {
  if (sender_rate <= 0 || receiver_rate <= 0) return false;
  return std::fabs(sender_rate - receiver_rate) <= kRateTolerance * receiver_rate;
}

uint8_t ReceiveAtRate(uint8_t byte, double sender_rate, double receiver_rate) {
  if (RatesMatch(sender_rate, receiver_rate)) return byte;
  if (sender_rate <= 0 || receiver_rate <= 0) return static_cast<uint8_t>(~byte);
  double ratio = sender_rate / receiver_rate;
  uint8_t sampled = 0;
  for (int bit = 1; bit <= 8; ++bit) {
    // Samples fall in the middle of the receiver's bits, counted in sender bits. Sending 0x55 at
    // 19200 to a receiver at 38400 gives ratio 0.5 and cells 0, 1, 1, 2, 2, 3, 3, 4, which read as
    // 0x66.
    long cell = static_cast<long>(std::floor((bit + 0.5) * ratio));
    sampled |= static_cast<uint8_t>(LineLevel(byte, cell) << (bit - 1));
  }
  // A mismatch must always show: 0x00 at ratio 0.5 would sample as 0x00 again, so it becomes 0x80.
  // Carry relies on this to note garbled bytes.
  if (sampled == byte) sampled ^= 0x80;
  return sampled;
}

void Line::AddFault(const LineFault& fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(fault);
}

void Line::CorruptFrame(Direction direction, uint32_t number) {
  std::lock_guard lock(mutex_);
  framers_[Side(direction)].corrupt_frame = number;
}

void Line::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  random_ = RandomLineFaults{};
  for (Framer& framer : framers_) framer.corrupt_frame = 0;
}

void Line::StartFraming() {
  std::lock_guard lock(mutex_);
  for (Framer& framer : framers_) {
    // Kept over the reset, so CorruptFrame may be called before StartFraming.
    uint32_t corrupt = framer.corrupt_frame;
    framer = Framer{};
    framer.corrupt_frame = corrupt;
  }
  framing_ = true;
}

void Line::StopFraming() {
  std::lock_guard lock(mutex_);
  framing_ = false;
}

bool Line::TrackFrame(Direction direction, uint8_t byte, uint64_t now_ns) {
  Framer& framer = framers_[Side(direction)];
  Framer& other = framers_[1 - Side(direction)];
  // A long pause abandons a half-read frame, so lost bytes cannot shift the framing for good.
  if (framer.state != Framer::State::Idle && now_ns - framer.last_ns > kFrameGapNs) framer.state = Framer::State::Idle;
  framer.last_ns = now_ns;
  switch (framer.state) {
    case Framer::State::Idle:
      // After a whole frame from one side, the other side's next byte outside a frame is its
      // acknowledgement and must not be read as a length.
      if (framer.owes_ack) {
        framer.owes_ack = false;
        return false;
      }
      framer.length_high = byte;
      framer.state = Framer::State::Length;
      return false;
    case Framer::State::Length:
      // The length is followed by that many bytes and a checksum: 0x00 0x03 leaves 4 to come.
      framer.remaining = ((framer.length_high << 8) | byte) + 1;
      framer.state = Framer::State::Body;
      return false;
    case Framer::State::Body:
      if (--framer.remaining != 0) return false;
      framer.state = Framer::State::Idle;
      ++framer.frames;
      other.owes_ack = true;
      return framer.frames == framer.corrupt_frame;
  }
  return false;
}

uint64_t Line::Carry(Direction direction, uint8_t byte, double sender_rate, double receiver_rate, uint64_t now_ns,
                     std::vector<uint8_t>& received) {
  received.clear();
  std::lock_guard lock(mutex_);
  uint64_t index = counts_[Side(direction)];
  bool drop = false;
  if (random_.every) {
    // A stall leaves before the byte is counted, so the caller has to offer the same byte again
    // later, under the same index.
    if (uint64_t stall = ApplyRandomFault(direction, index, byte, drop, received, now_ns)) return stall;
  }
  ++counts_[Side(direction)];
  if (direction == Direction::ToHost && trace_bytes_) {
    trace_.Record({TraceKind::LineToHost, now_ns, static_cast<uint32_t>(index), byte, 1, {}});
  }
  std::string note;
  for (const LineFault& fault : faults_) {
    if (fault.direction != direction || fault.index != index) continue;
    char text[64];
    switch (fault.kind) {
      case LineFault::Kind::Corrupt:
        byte ^= fault.value ? fault.value : 0xFF;
        std::snprintf(text, sizeof text, "fault: corrupted to 0x%02X", byte);
        break;
      case LineFault::Kind::Drop:
        drop = true;
        std::snprintf(text, sizeof text, "fault: dropped");
        break;
      case LineFault::Kind::Insert:
        received.push_back(ReceiveAtRate(fault.value, sender_rate, receiver_rate));
        std::snprintf(text, sizeof text, "fault: 0x%02X inserted before", fault.value);
        break;
    }
    note = text;
  }
  // Called for dropped bytes too, so the frame position keeps in step with the sender. True comes
  // on the checksum byte, the last of the frame.
  if (framing_ && TrackFrame(direction, byte, now_ns)) {
    byte ^= 0x01;
    note = "fault: frame checksum corrupted";
  }
  if (!drop) {
    uint8_t got = ReceiveAtRate(byte, sender_rate, receiver_rate);
    if (got != byte && note.empty()) {
      char text[80];
      std::snprintf(text, sizeof text, "garbled: %.0f bit/s read at %.0f bit/s", sender_rate, receiver_rate);
      note = text;
    }
    received.push_back(got);
  }
  if (!trace_bytes_) return 0;
  if (direction == Direction::FromHost) {
    for (uint8_t got : received) trace_.Record({TraceKind::LineFromHost, now_ns, static_cast<uint32_t>(index), got, 1, note});
    if (received.empty()) trace_.Record({TraceKind::Event, now_ns, static_cast<uint32_t>(index), byte, 1, "from host: " + note});
  } else if (!note.empty()) {
    trace_.Record({TraceKind::Event, now_ns, static_cast<uint32_t>(index), byte, 1, "to host: " + note});
  }
  return 0;
}

void Line::SetRandomFaults(const RandomLineFaults& faults) {
  std::lock_guard lock(mutex_);
  random_ = faults;
  if (!faults.every) return;
  for (int side = 0; side < 2; ++side) {
    RandomState& state = random_states_[side];
    state = RandomState{};
    // Gives each direction its own starting state, and neighbouring seeds do not overlap: seed 7
    // uses 14 and 15, seed 8 uses 16 and 17.
    state.rng = faults.seed * 2 + static_cast<uint64_t>(side);
    ScheduleRandomFault(state, counts_[side]);
  }
}

// splitmix64: small, and the same numbers on every machine.
uint64_t Line::Random(RandomState& state) {
  uint64_t z = (state.rng += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The gap to the next fault is uniform in 1 .. 2 * every - 1: one fault in `every` bytes
// on average. Its kind is one of those asked for, each as likely.
void Line::ScheduleRandomFault(RandomState& state, uint64_t from_index) {
  // from_index is already one past the last fault, so the remainder starts at 0. With every = 4 it
  // is 0 to 6, a gap of 1 to 7.
  state.next_index = from_index + Random(state) % (2 * random_.every - 1);
  unsigned kinds[4];
  unsigned count = 0;
  for (unsigned kind = 1; kind <= RandomLineFaults::kStall; kind <<= 1) {
    if (random_.kinds & kind) kinds[count++] = kind;
  }
  // At least one kind must be asked for, as count is the divisor.
  state.kind = kinds[Random(state) % count];
  state.stalled = false;
}

uint64_t Line::ApplyRandomFault(Direction direction, uint64_t index, uint8_t& byte, bool& drop,
                                std::vector<uint8_t>& received, uint64_t now_ns) {
  RandomState& state = random_states_[Side(direction)];
  if (index != state.next_index) return 0;
  // The byte came back after its stall: let it through now and plan the next fault. Without the
  // flag it would stall for ever.
  if (state.kind == RandomLineFaults::kStall && state.stalled) {
    ScheduleRandomFault(state, index + 1);
    return 0;
  }
  char text[96];
  const char* side = direction == Direction::ToHost ? "to-host" : "from-host";
  const int length = std::snprintf(text, sizeof text, "line fault: %s #%" PRIu64 " ", side, index);
  char* what = text + length;
  const size_t room = sizeof text - static_cast<size_t>(length);
  uint64_t stall = 0;
  switch (state.kind) {
    case RandomLineFaults::kDrop:
      drop = true;
      std::snprintf(what, room, "drop");
      break;
    case RandomLineFaults::kFlip: {
      const unsigned bit = static_cast<unsigned>(Random(state) % 8);
      std::snprintf(what, room, "flip bit %u (0x%02X to 0x%02X)", bit, byte, byte ^ (1u << bit));
      byte ^= static_cast<uint8_t>(1u << bit);
      break;
    }
    case RandomLineFaults::kNoise: {
      const auto count = static_cast<unsigned>(1 + Random(state) % random_.noise_bytes);
      for (unsigned i = 0; i < count; ++i) received.push_back(static_cast<uint8_t>(Random(state)));
      std::snprintf(what, room, "noise %u bytes", count);
      break;
    }
    case RandomLineFaults::kStall:
      stall = random_.stall_ns;
      state.stalled = true;
      std::snprintf(what, room, "stall %.3f ms", static_cast<double>(stall) / 1e6);
      break;
  }
  trace_.Record({TraceKind::Event, now_ns, static_cast<uint32_t>(index), byte, 1, text});
  // A stall keeps its state for the byte's second visit; the other kinds are finished and get a
  // successor at once.
  if (!stall) ScheduleRandomFault(state, index + 1);
  return stall;
}

// Counts bytes taken from the sender, including dropped ones but not inserted bytes or noise.
uint64_t Line::Count(Direction direction) const {
  std::lock_guard lock(mutex_);
  return counts_[Side(direction)];
}

}  // namespace sim
