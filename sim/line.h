// The serial line between the host and the module's UART: what a receiver makes of a
// byte sent at another bit rate, the faults injected on demand, the counting of line
// bytes and frames, and the trace of every byte that crosses.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/trace.h"

namespace sim {

enum class Direction { ToHost, FromHost };

// Rates within this relative difference receive each other's bytes intact.
inline constexpr double kRateTolerance = 0.03;

bool RatesMatch(double sender_rate, double receiver_rate);

// What a receiver clocked at receiver_rate reads from one 8N1 byte sent at sender_rate:
// it syncs on the start bit's edge and samples each bit cell at its middle by its own
// clock. Beyond the tolerance a byte that happens to survive the sampling still loses
// its last data bit (sampled at the edge of its cell). A rate of 0 (no clock) garbles
// everything.
uint8_t ReceiveAtRate(uint8_t byte, double sender_rate, double receiver_rate);

struct LineFault {
  enum class Kind { Corrupt, Drop, Insert };
  Kind kind = Kind::Corrupt;
  Direction direction = Direction::FromHost;
  uint64_t index = 0;  // line byte index in that direction, counted from 0 at module start
  uint8_t value = 0;   // Corrupt: XOR mask (0 means 0xFF); Insert: the byte put in before the indexed one
};

// Faults at random line bytes, on average one in `every` bytes in each direction, from a
// seeded generator so that a seed gives the same faults at the same line byte indices:
//  - drop: the byte is lost;
//  - flip: one of its bits is flipped;
//  - noise: a burst of 1 to noise_bytes random bytes arrives before it;
//  - stall: the adapter stops passing bytes for stall_ns before it.
struct RandomLineFaults {
  enum Kind : unsigned { kDrop = 1, kFlip = 2, kNoise = 4, kStall = 8 };
  uint64_t every = 0;  // 0: none
  unsigned kinds = kDrop | kFlip | kNoise | kStall;
  uint64_t stall_ns = 50'000'000;
  unsigned noise_bytes = 8;
  uint64_t seed = 1;
};

class Line {
 public:
  explicit Line(Trace& trace) : trace_(trace) {}

  void AddFault(const LineFault& fault);
  // Makes the receiver answer NAK to frame `number` (from 1) sent in `direction`, by
  // corrupting that frame's checksum byte on the line. Frames count from the entry into
  // the boot ROM loader: from the host, 1 is the initial-load frame; to the host, 1 is
  // the first-stage loader's "%" answer.
  void CorruptFrame(Direction direction, uint32_t number);
  void SetRandomFaults(const RandomLineFaults& faults);
  void ClearFaults();

  // Frame counting runs while the link protocol is spoken (boot ROM loader onwards);
  // NMEA text is not framed.
  void StartFraming();
  void StopFraming();

  // Carries one byte across the line; `received` becomes what the receiver gets (none,
  // the byte, or the byte after inserted ones). Returns 0, or, when the adapter stalls
  // before this byte, how long: the byte has not crossed then (`received` is empty), and
  // the caller offers it again once that time has passed.
  uint64_t Carry(Direction direction, uint8_t byte, double sender_rate, double receiver_rate, uint64_t now_ns,
                 std::vector<uint8_t>& received);

  uint64_t Count(Direction direction) const;
  void SetTraceBytes(bool on) { trace_bytes_ = on; }
  bool TracesBytes() const { return trace_bytes_; }

 private:
  // A frame is sent in one go: a pause longer than this in the middle of one means
  // the sender gave up on it, and the next byte starts afresh.
  static constexpr uint64_t kFrameGapNs = 100'000'000;
  struct Framer {
    enum class State { Idle, Length, Body } state = State::Idle;
    uint64_t last_ns = 0;
    uint32_t length_high = 0;
    uint32_t remaining = 0;  // payload and checksum bytes still to come
    uint32_t frames = 0;
    bool owes_ack = false;   // this side received a frame: its next idle byte is the ack
    uint32_t corrupt_frame = 0;
  };
  // Follows the framing; true when the byte is the checksum byte of the frame to corrupt.
  bool TrackFrame(Direction direction, uint8_t byte, uint64_t now_ns);
  // Where the random faults stand in one direction.
  struct RandomState {
    uint64_t rng = 0;
    uint64_t next_index = 0;
    unsigned kind = 0;     // a RandomLineFaults::Kind
    bool stalled = false;  // the stall before next_index has been served
  };
  uint64_t Random(RandomState& state);
  void ScheduleRandomFault(RandomState& state, uint64_t after_index);
  // The random fault due at this byte, applied; returns the stall before it, if that is the fault.
  uint64_t ApplyRandomFault(Direction direction, uint64_t index, uint8_t& byte, bool& drop,
                            std::vector<uint8_t>& received, uint64_t now_ns);

  Trace& trace_;
  mutable std::mutex mutex_;
  std::vector<LineFault> faults_;
  RandomLineFaults random_;
  RandomState random_states_[2];
  Framer framers_[2];
  bool framing_ = false;
  uint64_t counts_[2] = {0, 0};
  bool trace_bytes_ = true;
};

}  // namespace sim
