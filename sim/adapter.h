// The USB-serial adapter between the host's port (the pty) and the module's UART, as a
// bench has one: which bit rates its rate generator can make, and how it hands the
// module's bytes to the host in USB packets.
//
// Rates: the host asks for a rate (the pty's line settings); the adapter puts on the wire
// the nearest rate that its generator makes, and no more than its largest speed. The Line
// then compares that rate with the module's, so a rate the adapter cannot make well
// garbles as it does on the bench.
//
// Packets towards the host: bytes that crossed the line gather in the adapter; a packet
// goes to the host when its payload is full, or when the latency timer, started by the
// packet's first byte, runs out. The timer runs on the module's clock (the wall clock in
// fast mode, the module's own time in realtime mode). The host's bytes towards the module
// are not held: the adapter puts them on the wire as they come.
//
// The "pty" model is no adapter: every rate is made exactly and nothing is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sim {

// How a model's rate generator makes a rate.
enum class RateGenerator {
  Exact,            // any rate, as asked
  FractionalEighths,  // base clock / divisor, the divisor in eighths (FTDI)
  FixedSet,         // the largest rate of a fixed list not above the one asked (CP210x)
  PrescalerDivisor,  // 48 MHz / prescaler / 8-bit divisor, the nearest (CH340)
};

struct AdapterModel {
  const char* name;          // as --adapter takes it
  uint16_t vendor_id;
  uint16_t product_id;
  const char* product;       // the product string the chip reports
  const char* driver;        // the Linux kernel driver that binds it
  size_t packet_payload;     // data bytes in one USB packet towards the host (0: not held)
  uint32_t latency_ms;       // default latency timer
  bool latency_settable;     // whether the host may set the latency timer
  uint32_t largest_rate;     // bit/s (0: no limit)
  RateGenerator generator;
  uint32_t base_clock_hz;    // the rate generator's base, where it has one
};

// The models, "pty" first (the default).
std::span<const AdapterModel> AdapterModels();
// nullptr if no model has that name.
const AdapterModel* FindAdapterModel(std::string_view name);
// The rate that the model puts on the wire when the host asks for `requested` bit/s;
// 0 stays 0 (no clock).
double MadeRate(const AdapterModel& model, double requested);

// Bytes towards the host, gathered into USB packets.
class UsbPackets {
 public:
  UsbPackets(const AdapterModel& model, uint32_t latency_ms);

  // Bytes that crossed the line at now_ns: each packet that fills goes to `out` at
  // once. Returns how many packets filled.
  size_t Take(std::span<const uint8_t> bytes, uint64_t now_ns, std::vector<uint8_t>& out);
  // The short packet, once its timer ran out by now_ns, goes to `out`; returns its size
  // (0: none went).
  size_t Release(uint64_t now_ns, std::vector<uint8_t>& out);
  // When the partial packet's timer runs out; UINT64_MAX if nothing is held.
  uint64_t NextReleaseNs() const;
  size_t Held() const { return held_.size(); }
  void Clear() { held_.clear(); }

 private:
  size_t payload_;
  uint64_t latency_ns_;
  std::vector<uint8_t> held_;
  uint64_t first_ns_ = 0;  // when the held packet's first byte came
};

}  // namespace sim
