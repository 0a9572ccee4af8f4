// The USB-serial adapter models and the random line faults, through the module's pty with
// the echo program running on the emulated core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <map>
#include <thread>

#include "sim/adapter.h"
#include "sim/host_port.h"
#include "sim/module.h"
#include "sim/tests/programs.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

struct Echo {
  std::unique_ptr<Module> module;
  HostPort host;
};

// The echo program at 49.107 MHz / divisor, behind the adapter, the host's port at host_rate.
std::unique_ptr<Echo> StartEcho(ModuleOptions options, uint32_t divisor, uint32_t host_rate) {
  options.chip.chip_id = 0x23;  // clock locked from power-on: the fast rates work
  auto echo = std::make_unique<Echo>();
  std::string error;
  echo->module = Module::Create(options, error);
  EXPECT_TRUE(echo->module) << error;
  if (!echo->module) return nullptr;
  echo->module->Start();
  EXPECT_TRUE(echo->host.Open(echo->module->PortPath(), host_rate));
  std::vector<uint8_t> image = testing::Image(kEchoProgram, kEchoProgram_length);
  for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<uint8_t>(divisor >> (8 * i));
  EXPECT_TRUE(echo->module->LoadAndStart(image));
  echo->host.ReadFor(100ms);  // whatever the NMEA firmware said before the start
  return echo;
}

bool HasEvent(const std::vector<TraceEvent>& events, const std::string& text) {
  for (const TraceEvent& event : events) {
    if (event.kind == TraceKind::Event && event.text == text) return true;
  }
  return false;
}

// What each adapter puts on the wire for the rate that the host asks for, and whether the
// module, at the rate its divisor makes nearest to the one asked, then hears it.
TEST(Adapter, MakesOnlyTheRatesItsGeneratorCan) {
  struct Case {
    const char* adapter;
    uint32_t asked;
    double made;
    uint32_t divisor;  // the module's rate: 49.107 MHz / divisor
    bool echoes;
  };
  const Case cases[] = {
      {"pty", 3000000, 3000000, 16, true},            // no adapter: any rate
      {"ftdi", 115200, 24e6 / 208, 426, true},        // 3 MHz / 26
      {"ftdi", 3000000, 3000000, 16, true},           // the base itself
      {"ftdi", 2500000, 3000000, 20, false},          // no divisor between 1 and 1.5
      {"ftdi", 4000000, 3000000, 12, false},          // above its largest speed
      {"ftdi-hs", 4000000, 4000000, 12, true},        // 12 MHz / 3
      {"cp210x", 921600, 921600, 53, true},
      {"cp210x", 1500000, 921600, 33, false},         // beyond its set
      {"cp210x", 1000000, 921600, 49, false},
      {"ch340", 921600, 12e6 / 13, 53, true},
      {"ch340", 2000000, 2000000, 25, true},
      {"ch340", 3000000, 2000000, 16, false},         // above its largest speed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.adapter) + " at " + std::to_string(c.asked));
    const AdapterModel* model = FindAdapterModel(c.adapter);
    ASSERT_NE(model, nullptr);
    EXPECT_NEAR(MadeRate(*model, c.asked), c.made, 0.5);

    ModuleOptions options;
    options.adapter = c.adapter;
    auto echo = StartEcho(options, c.divisor, c.asked);
    ASSERT_TRUE(echo);
    const std::vector<uint8_t> bytes = {0x55, 0xA3, 0x0F, 0x7E};
    echo->host.Write(bytes);
    EXPECT_EQ(echo->host.Read(bytes.size(), c.echoes ? 2s : 300ms) == bytes, c.echoes);
    char made[96];
    std::snprintf(made, sizeof made, "adapter %s: %u bit/s asked, %.0f bit/s made", c.adapter, c.asked, c.made);
    EXPECT_EQ(HasEvent(echo->module->trace().Snapshot(), made), c.made != c.asked);
  }
}

// Bytes towards the host leave the adapter in packets: at once when a packet is full,
// else when the latency timer, started by the packet's first byte, runs out. Read from
// the trace, on the module's clock: every byte that crossed the line is in one packet, in
// order, and no short packet left before its timer ran out.
TEST(Adapter, HoldsBytesForTheHostUntilAPacketFillsOrTheTimerRunsOut) {
  struct Case {
    const char* adapter;
    uint32_t latency_ms;  // 0: the model's own
    bool realtime;
    uint32_t rate;
    uint32_t divisor;
    size_t least_full;  // packets that fill before their timer runs out
  };
  // The echo program holds a byte while its transmitter is busy: at a rate where the
  // module sends hardly faster than the host, it falls behind by a few cycles a byte and
  // loses host bytes after some tens of them. So the high rates, where the short timers
  // let a packet fill, run in fast mode, the host's burst arriving at once.
  const Case cases[] = {
      {"ftdi", 0, true, 115200, 426, 2},   // 62 bytes take 5.4 ms, the timer 16
      {"ftdi", 3, true, 115200, 426, 0},   // the timer runs out first
      {"cp210x", 0, true, 115200, 426, 0},
      {"ftdi", 0, false, 115200, 426, 2},  // fast mode: the timer on the wall clock
      {"cp210x", 0, false, 921600, 53, 2},
      {"ch340", 0, false, 921600, 53, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.adapter) + (c.realtime ? " realtime" : " fast") + ", latency " +
                 std::to_string(c.latency_ms));
    ModuleOptions options;
    options.adapter = c.adapter;
    options.latency_ms = c.latency_ms;
    options.realtime = c.realtime;
    auto echo = StartEcho(options, c.divisor, c.rate);
    ASSERT_TRUE(echo);
    echo->module->trace().Clear();
    for (size_t burst : {5, 150, 1}) {
      std::vector<uint8_t> bytes(burst);
      for (size_t i = 0; i < burst; ++i) bytes[i] = static_cast<uint8_t>(i);
      echo->host.Write(bytes);
      EXPECT_EQ(echo->host.Read(burst, 3s), bytes);
    }
    const AdapterModel& model = echo->module->adapter();
    const uint64_t latency_ns = uint64_t{c.latency_ms ? c.latency_ms : model.latency_ms} * 1'000'000;
    std::deque<uint64_t> crossed;  // times of the bytes in the adapter
    size_t full = 0, short_ones = 0;
    for (const TraceEvent& event : echo->module->trace().Snapshot()) {
      if (event.kind == TraceKind::LineToHost) crossed.push_back(event.time_ns);
      if (event.kind != TraceKind::Event || event.text.rfind("usb packet to host: ", 0) != 0) continue;
      ASSERT_LE(event.size, crossed.size()) << event.text;
      ASSERT_LE(event.size, model.packet_payload);
      const uint64_t first = crossed.front(), last = crossed[event.size - 1];
      crossed.erase(crossed.begin(), crossed.begin() + event.size);
      if (event.text.ends_with("(full)")) {
        ++full;
        EXPECT_EQ(event.size, model.packet_payload);
        EXPECT_EQ(event.time_ns, last);
      } else {
        ++short_ones;
        EXPECT_LT(event.size, model.packet_payload);
        EXPECT_GE(event.time_ns, first + latency_ns) << event.text;
        if (c.realtime) {
          EXPECT_LE(event.time_ns, first + latency_ns + 1'000'000) << event.text;
        }
      }
    }
    EXPECT_TRUE(crossed.empty());
    EXPECT_GE(full, c.least_full);
    EXPECT_GE(short_ones, 2u);
  }
}

struct InjectedFault {
  std::string direction;
  uint64_t index;
  std::string kind;  // with its details
  bool operator==(const InjectedFault&) const = default;
};

std::ostream& operator<<(std::ostream& out, const InjectedFault& fault) {
  return out << fault.direction << " #" << fault.index << " " << fault.kind;
}

// The echo program at 38400 bit/s behind an FT232R, with random faults on the line;
// the host sends `bytes` bytes and reads what comes back until the line goes quiet.
std::vector<InjectedFault> FaultsOfAnEchoRun(const RandomLineFaults& faults, size_t bytes,
                                             uint64_t* host_bytes = nullptr) {
  ModuleOptions options;
  options.adapter = "ftdi";
  options.latency_ms = 1;
  auto echo = StartEcho(options, 1280, 38400);
  if (!echo) return {};
  echo->module->SetRandomLineFaults(faults);
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::thread writer([&] { echo->host.Write(data); });
  while (!echo->host.ReadFor(500ms).empty()) {
  }
  writer.join();
  if (host_bytes) *host_bytes = echo->module->LineBytes(Direction::FromHost);
  std::vector<InjectedFault> found;
  for (const TraceEvent& event : echo->module->trace().Snapshot()) {
    char direction[16];
    uint64_t index = 0;
    int kind_at = 0;
    if (event.kind != TraceKind::Event ||
        std::sscanf(event.text.c_str(), "line fault: %15s #%" SCNu64 " %n", direction, &index, &kind_at) != 2) {
      continue;
    }
    EXPECT_EQ(event.address, static_cast<uint32_t>(index));
    found.push_back({direction, index, event.text.substr(static_cast<size_t>(kind_at))});
  }
  // How the two directions interleave depends on the threads' timing; each one's order does not.
  std::stable_sort(found.begin(), found.end(),
                   [](const InjectedFault& a, const InjectedFault& b) { return a.direction < b.direction; });
  return found;
}

// One fault in `every` line bytes on average in each direction, of each kind asked for;
// the same seed gives the same faults at the same bytes, another seed others.
TEST(LineFaults, RandomFaultsOfEachKindAtTheirRateRepeatably) {
  RandomLineFaults faults;
  faults.every = 64;
  faults.stall_ns = 1'000'000;
  faults.seed = 7;
  constexpr size_t kBytes = 16384;
  uint64_t host_bytes = 0;
  const std::vector<InjectedFault> first = FaultsOfAnEchoRun(faults, kBytes, &host_bytes);
  EXPECT_EQ(host_bytes, kBytes);
  std::map<std::string, std::map<std::string, size_t>> kinds;  // direction, kind: count
  std::map<std::string, size_t> per_direction;
  for (const InjectedFault& fault : first) {
    ++kinds[fault.direction][fault.kind.substr(0, fault.kind.find(' '))];
    ++per_direction[fault.direction];
  }
  for (const char* direction : {"from-host", "to-host"}) {
    SCOPED_TRACE(direction);
    // The module echoes what reaches it: about as many bytes as the host sent each way.
    EXPECT_GT(per_direction[direction], kBytes / 64 * 3 / 4);
    EXPECT_LT(per_direction[direction], kBytes / 64 * 5 / 4);
    for (const char* kind : {"drop", "flip", "noise", "stall"}) EXPECT_GT(kinds[direction][kind], 30u) << kind;
  }
  EXPECT_EQ(FaultsOfAnEchoRun(faults, kBytes), first);
  faults.seed = 8;
  faults.kinds = RandomLineFaults::kDrop | RandomLineFaults::kFlip;
  const std::vector<InjectedFault> other = FaultsOfAnEchoRun(faults, kBytes);
  EXPECT_NE(other, first);
  for (const InjectedFault& fault : other) EXPECT_TRUE(fault.kind == "drop" || fault.kind.starts_with("flip"));
}

}  // namespace
}  // namespace sim
