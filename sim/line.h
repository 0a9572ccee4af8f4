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

class Line {
 public:
  explicit Line(Trace& trace) : trace_(trace) {}

  void AddFault(const LineFault& fault);
  // Makes the receiver answer NAK to frame `number` (from 1) sent in `direction`, by
  // corrupting that frame's checksum byte on the line. Frames count from the entry into
  // the boot ROM loader: from the host, 1 is the initial-load frame; to the host, 1 is
  // the first-stage loader's "%" answer.
  void CorruptFrame(Direction direction, uint32_t number);
  void ClearFaults();

  // Frame counting runs while the link protocol is spoken (boot ROM loader onwards);
  // NMEA text is not framed.
  void StartFraming();
  void StopFraming();

  // Carries one byte across the line; `received` becomes what the receiver gets (0, 1 or 2 bytes).
  void Carry(Direction direction, uint8_t byte, double sender_rate, double receiver_rate, uint64_t now_ns,
             std::vector<uint8_t>& received);

  uint64_t Count(Direction direction) const;
  void SetTraceBytes(bool on) { trace_bytes_ = on; }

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

  Trace& trace_;
  mutable std::mutex mutex_;
  std::vector<LineFault> faults_;
  Framer framers_[2];
  bool framing_ = false;
  uint64_t counts_[2] = {0, 0};
  bool trace_bytes_ = true;
};

}  // namespace sim
