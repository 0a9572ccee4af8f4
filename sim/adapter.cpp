#include "sim/adapter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sim {
namespace {

// One row a model. Payloads: the full-speed FTDI chip's 64-byte packets carry two status
// bytes, the high-speed FT232H's 512-byte ones too; the CP2102's packets are 64 bytes of
// data, the CH340's 32. The CP210x and the CH340 have no settable timer: each sends what
// it has after a short quiet time of its own, modelled as 1 ms.
constexpr AdapterModel kModels[] = {
    {"pty", 0, 0, "pseudo-terminal, no adapter", "", 0, 0, false, 0, RateGenerator::Exact, 0},
    {"ftdi", 0x0403, 0x6001, "FT232R USB UART", "ftdi_sio", 62, 16, true, 3'000'000,
     RateGenerator::FractionalEighths, 3'000'000},
    {"ftdi-hs", 0x0403, 0x6014, "Single RS232-HS", "ftdi_sio", 510, 16, true, 12'000'000,
     RateGenerator::FractionalEighths, 12'000'000},
    {"cp210x", 0x10C4, 0xEA60, "CP2102 USB to UART Bridge Controller", "cp210x", 64, 1, false, 921'600,
     RateGenerator::FixedSet, 0},
    {"ch340", 0x1A86, 0x7523, "USB Serial", "ch341", 32, 1, false, 2'000'000, RateGenerator::PrescalerDivisor,
     48'000'000},
};

// The CP2102's rates: a rate asked for is made as the largest of these not above it.
constexpr uint32_t kCp210xRates[] = {300,    600,    1200,   1800,   2400,   4000,   4800,   7200,
                                     9600,   14400,  16000,  19200,  28800,  38400,  51200,  56000,
                                     57600,  64000,  76800,  115200, 128000, 153600, 230400, 250000,
                                     256000, 460800, 500000, 576000, 921600};

// FTDI: base / (n + k/8), with n up to 16383. Between 1 and 2 only 1 (the base itself)
// and 1.5 exist. The high-speed chips fall back to the 3 MHz base for slow rates, where
// their 12 MHz one would need a divisor beyond the counter.
double FractionalEighthsRate(double base, double requested) {
  if (requested < 1200 && base > 3e6) base = 3e6;
  constexpr long kLeast = 8, kMost = 16383 * 8 + 7;
  long eighths = std::clamp(std::lround(base * 8 / requested), kLeast, kMost);
  if (eighths > 8 && eighths < 16) {
    const long choices[] = {8, 12, 16};
    eighths = *std::min_element(std::begin(choices), std::end(choices), [&](long a, long b) {
      return std::fabs(base * 8 / a - requested) < std::fabs(base * 8 / b - requested);
    });
  }
  return base * 8 / eighths;
}

double FixedSetRate(double requested) {
  double made = kCp210xRates[0];
  for (uint32_t rate : kCp210xRates) {
    if (rate <= requested) made = rate;
  }
  return made;
}

// CH340: 48 MHz / (1 << (12 - 3 * prescaler - fact)) / divisor, prescaler 0..3, fact 0
// or 1, divisor 2..256; the nearest of all those.
double PrescalerDivisorRate(double base, double requested) {
  double best = 0;
  for (int prescaler = 0; prescaler <= 3; ++prescaler) {
    for (int fact = 0; fact <= 1; ++fact) {
      const double clock = base / (1 << (12 - 3 * prescaler - fact));
      for (int divisor = 2; divisor <= 256; ++divisor) {
        const double rate = clock / divisor;
        if (std::fabs(rate - requested) < std::fabs(best - requested)) best = rate;
      }
    }
  }
  return best;
}

}  // namespace

std::span<const AdapterModel> AdapterModels() { return kModels; }

const AdapterModel* FindAdapterModel(std::string_view name) {
  for (const AdapterModel& model : kModels) {
    if (name == model.name) return &model;
  }
  return nullptr;
}

double MadeRate(const AdapterModel& model, double requested) {
  if (requested <= 0) return 0;
  if (model.largest_rate && requested > model.largest_rate) requested = model.largest_rate;
  switch (model.generator) {
    case RateGenerator::Exact: return requested;
    case RateGenerator::FractionalEighths: return FractionalEighthsRate(model.base_clock_hz, requested);
    case RateGenerator::FixedSet: return FixedSetRate(requested);
    case RateGenerator::PrescalerDivisor: return PrescalerDivisorRate(model.base_clock_hz, requested);
  }
  return requested;
}

UsbPackets::UsbPackets(const AdapterModel& model, uint32_t latency_ms)
    : payload_(model.packet_payload), latency_ns_(uint64_t{latency_ms} * 1'000'000) {}

size_t UsbPackets::Take(std::span<const uint8_t> bytes, uint64_t now_ns, std::vector<uint8_t>& out) {
  size_t filled = 0;
  for (uint8_t byte : bytes) {
    if (held_.empty()) first_ns_ = now_ns;
    held_.push_back(byte);
    if (held_.size() < payload_) continue;
    out.insert(out.end(), held_.begin(), held_.end());
    held_.clear();
    ++filled;
  }
  return filled;
}

size_t UsbPackets::Release(uint64_t now_ns, std::vector<uint8_t>& out) {
  if (held_.empty() || now_ns < NextReleaseNs()) return 0;
  const size_t size = held_.size();
  out.insert(out.end(), held_.begin(), held_.end());
  held_.clear();
  return size;
}

uint64_t UsbPackets::NextReleaseNs() const { return held_.empty() ? UINT64_MAX : first_ns_ + latency_ns_; }

}  // namespace sim
