// Simulator figures: emulated instructions per second, what one device access costs the
// host, the realtime module's clock against the wall clock, the burner's time for one
// 1 KiB write exchange on the realtime module against the timing model's (and the host
// bytes it lost to receive overruns), UART bytes per second through a polling ARM echo
// loop over the pty (fast mode), the module thread's CPU share while its program waits
// for input, and resident memory under host traffic (as the marovale-sim tool runs the
// module and as tests do). Where a figure has a goal it is printed beside it.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/status_text.h"
#include "flash_timing.h"
#include "sim/host_port.h"
#include "sim/module.h"
#include "sim/timing_model.h"
#include "simulated_flash.h"
#include "wire_model.h"

extern const unsigned char kEchoProgram[];
extern const std::size_t kEchoProgram_length;
extern const unsigned char kSpinProgram[];
extern const std::size_t kSpinProgram_length;
extern const unsigned char kAccessProgram[];
extern const std::size_t kAccessProgram_length;
extern const unsigned char kBusyProgram[];
extern const std::size_t kBusyProgram_length;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kSpinInstructions = 2.0 * 50'000'000;  // spin.S: subs + bne per round
constexpr size_t kEchoBytes = 2 * 1024 * 1024;
constexpr double kLineBytesPerSecond = 115200 / 10.0;

struct Bench {
  std::unique_ptr<sim::Module> module;
  sim::HostPort host;

  bool Start(const unsigned char* image, std::size_t length, sim::ModuleOptions options = {},
             bool trace_kept = true) {
    options.trace_line_bytes = false;
    std::string error;
    module = sim::Module::Create(options, error);
    if (!module) {
      std::fprintf(stderr, "bench_sim: %s\n", error.c_str());
      return false;
    }
    if (!trace_kept) module->trace().KeepInMemory(0);
    module->Start();
    if (!host.Open(module->PortPath(), 38400)) return false;
    host.ReadFor(50ms);
    host.Drain();
    return module->LoadAndStart(std::vector<uint8_t>(image, image + length));
  }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void InstructionsPerSecond() {
  Bench bench;
  auto start = Clock::now();
  if (!bench.Start(kSpinProgram, kSpinProgram_length)) return;
  auto got = bench.host.Read(1, 120s);
  double seconds = Seconds(Clock::now() - start);
  if (got != std::vector<uint8_t>{'D'}) {
    std::printf("instructions: the spin program did not finish\n");
    return;
  }
  std::printf("emulated instructions:  %.1f M/s (%.0f M in %.2f s, tight ARM loop)\n",
              kSpinInstructions / seconds / 1e6, kSpinInstructions / 1e6, seconds);
}

// access.S: four phases of kAccessRounds rounds, each ended by its letter on the line.
// A phase's time less the empty phase's, per round, is what one access costs the host.
constexpr double kAccessRounds = 2'000'000;

// With the trace kept in memory (the library's default, as tests run it) every flash
// write records an event; without (KeepInMemory(0), as the other benchmarks run it) the
// access alone is measured.
void DeviceAccessCost(bool trace_kept) {
  Bench bench;
  sim::ModuleOptions options;
  options.flash_part = "AM29LV800BB";
  if (!bench.Start(kAccessProgram, kAccessProgram_length, options, trace_kept)) return;
  auto mark = Clock::now();
  double seconds[4] = {};
  for (int phase = 0; phase < 4; ++phase) {
    auto got = bench.host.Read(1, 60s);
    auto now = Clock::now();
    if (got != std::vector<uint8_t>{static_cast<uint8_t>('A' + phase)}) {
      std::printf("device accesses: the access program did not finish phase %d\n", phase);
      return;
    }
    seconds[phase] = Seconds(now - mark);
    mark = now;
  }
  auto per_access_ns = [&](int phase) { return (seconds[phase] - seconds[0]) / kAccessRounds * 1e9; };
  // Goal: no access costs the host more than it lasts on the module (its instruction's
  // cycles and its wait states), so that device-bound code keeps the module's time.
  namespace t = sim::timing;
  const double model_ns[4] = {
      0, (t::kInstructionCycles + t::kLoadExtraCycles + t::kRegisterWaitStates) * t::kNsPerCycle,
      (t::kInstructionCycles + t::kLoadExtraCycles + t::FlashAccessExtraCycles(2, 16)) * t::kNsPerCycle,
      (t::kInstructionCycles + t::kStoreExtraCycles + t::FlashAccessExtraCycles(2, 16)) * t::kNsPerCycle};
  const char* names[4] = {"", "register read", "flash read", "flash write"};
  std::printf("host cost per device access (fast mode, trace %s, beyond the loop's %.1f ns a round; goal: at "
              "most the access's time on the module):\n",
              trace_kept ? "kept" : "off", seconds[0] / kAccessRounds * 1e9);
  for (int phase = 1; phase < 4; ++phase) {
    std::printf("  %-13s %6.0f ns (module: %.0f ns) %s\n", names[phase], per_access_ns(phase), model_ns[phase],
                per_access_ns(phase) <= model_ns[phase] ? "met" : "NOT met");
  }
}

// A busy program on the realtime module for 10 s: the module's clock against the wall
// clock (goal: within 1 %), and how far either ran ahead of the other.
void ModuleClockAgainstWall() {
  Bench bench;
  sim::ModuleOptions options;
  options.realtime = true;
  options.flash_part = "AM29LV800BB";
  if (!bench.Start(kBusyProgram, kBusyProgram_length, options)) return;
  std::this_thread::sleep_for(200ms);
  const sim::ModuleClock::Sample start = bench.module->ClockSample();
  const double cpu_start = bench.module->ThreadCpuSeconds();
  std::this_thread::sleep_for(10s);
  const sim::ModuleClock::Sample end = bench.module->ClockSample();
  const double cpu = bench.module->ThreadCpuSeconds() - cpu_start;
  const double module_s = static_cast<double>(end.module_ns - start.module_ns) / 1e9;
  const double wall_s = static_cast<double>(end.wall_ns - start.wall_ns) / 1e9;
  const double off = std::abs(module_s / wall_s - 1);
  std::printf("module clock (realtime, busy program): %.4f s against %.4f s of wall clock: %.3f %% off (goal: "
              "within 1 %%) %s\n",
              module_s, wall_s, off * 100, off <= 0.01 ? "met" : "NOT met");
  std::printf("  at most %.2f ms ahead, %.2f ms behind; %.2f ms of lag given up; module thread %.0f %% of a core\n",
              static_cast<double>(end.most_ahead_ns) / 1e6, static_cast<double>(end.most_behind_ns) / 1e6,
              static_cast<double>(end.dropped_ns) / 1e6, 100 * cpu / wall_s);
}

// The module's own time for the burner's part of one exchange, from the line bytes of
// the trace: from the request's last byte received to the response's first byte sent,
// less the acknowledgement's byte time that the wire figure already holds.
double ModuleBurnerMs(const std::vector<sim::TraceEvent>& events, uint32_t speed) {
  uint64_t request_end = 0;
  for (const sim::TraceEvent& event : events) {
    if (event.kind == sim::TraceKind::LineFromHost && event.time_ns > request_end) request_end = event.time_ns;
  }
  int to_host = 0;
  for (const sim::TraceEvent& event : events) {
    // The first byte to the host is the request's acknowledgement, the second the response's first.
    if (event.kind == sim::TraceKind::LineToHost && event.time_ns >= request_end && ++to_host == 2) {
      return static_cast<double>(event.time_ns - request_end - sim::timing::UartByteNs(speed)) / 1e6;
    }
  }
  return 0;
}

// The burner's time for one 1 KiB write exchange on the realtime module: the exchange's
// wall time as the engine sees it, less what its bytes need on the wire, beside the same
// span on the module's clock, which the timing model drives.
void WriteExchange() {
  constexpr uint32_t kSpeed = 115200;
  constexpr uint32_t kPiece = 1024;
  constexpr int kExchanges = 16;
  sim::ModuleOptions options;
  options.realtime = true;
  options.flash_part = "AM29LV800BB";
  bench::SimulatedFlash flash;
  bench::OpenSimulatedFlash(flash, options, kSpeed, true, "bench_sim");
  if (!flash.module) return;
  sim::Module* module = flash.module.get();
  int status = flash.status;
  std::vector<uint8_t> data(kPiece);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  std::vector<double> burner_ms, model_ms;
  const double wire_s = bench::WireSeconds(bench::WriteBytes(kPiece), kSpeed);
  for (int i = 0; i < kExchanges && status == engine::kStatusOk; ++i) {
    module->trace().Clear();
    auto start = Clock::now();
    status = flash.engine.FlashWrite(static_cast<uint32_t>(i) * kPiece, data.data(), kPiece);
    burner_ms.push_back((Seconds(Clock::now() - start) - wire_s) * 1e3);
    model_ms.push_back(ModuleBurnerMs(module->trace().Snapshot(), kSpeed));
  }
  flash.engine.FlashClose();
  flash.engine.SessionClose();
  if (status != engine::kStatusOk) {
    std::printf("write exchange: failed: %d \"%s\"\n", status, engine::StatusText(status));
    return;
  }
  std::sort(burner_ms.begin(), burner_ms.end());
  std::sort(model_ms.begin(), model_ms.end());
  const double burner = burner_ms[burner_ms.size() / 2];
  const double model = model_ms[model_ms.size() / 2];
  const double off = std::abs(burner / model - 1);
  std::printf("1 KiB write exchange (realtime, %u bit/s): the burner takes %.2f ms (median of %d; %.2f to %.2f) "
              "beyond the %.2f ms on the wire\n",
              kSpeed, burner, kExchanges, burner_ms.front(), burner_ms.back(), wire_s * 1e3);
  std::printf("  the model's figure: %.2f ms on the module's clock (%.2f to %.2f), of which %.2f ms flash busy; "
              "%.1f %% off (goal: within 10 %%) %s\n",
              model, model_ms.front(), model_ms.back(),
              kPiece / 2 * static_cast<double>(sim::FlashTiming::Realtime().amd_program_ns) / 1e6, off * 100,
              off <= 0.10 ? "met" : "NOT met");
  const uint64_t lost = module->ReceiveOverruns();
  std::printf("  host bytes the burner lost to receive overruns: %llu (goal: none) %s\n",
              static_cast<unsigned long long>(lost), lost == 0 ? "met" : "NOT met");
}

void EchoThroughput() {
  Bench bench;
  if (!bench.Start(kEchoProgram, kEchoProgram_length)) return;
  std::vector<uint8_t> data(kEchoBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> back;
  auto start = Clock::now();
  std::thread writer([&] {
    for (size_t at = 0; at < data.size(); at += 4096) {
      bench.host.Write(std::vector<uint8_t>(data.begin() + static_cast<long>(at),
                                            data.begin() + static_cast<long>(std::min(at + 4096, data.size()))));
    }
  });
  back = bench.host.Read(data.size(), 120s);
  double seconds = Seconds(Clock::now() - start);
  writer.join();
  double rate = static_cast<double>(back.size()) / seconds;
  std::printf("UART echo (fast mode):  %.0f bytes/s each way, %.1f x the 115200 bit/s line (%zu bytes, %s)\n", rate,
              rate / kLineBytesPerSecond, back.size(), back == data ? "intact" : "NOT intact");
}

void IdleShare() {
  Bench bench;
  if (!bench.Start(kEchoProgram, kEchoProgram_length)) return;
  std::this_thread::sleep_for(200ms);
  double before = bench.module->ThreadCpuSeconds();
  auto start = Clock::now();
  std::this_thread::sleep_for(3s);
  double share = (bench.module->ThreadCpuSeconds() - before) / Seconds(Clock::now() - start);
  std::printf("idle CPU share:         %.2f %% of a core (program polling an empty UART, 3 s)\n", share * 100);
}

double ResidentMb() {
  long pages = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Host bytes pushed at the NMEA firmware as fast as the pty takes them, every one traced.
// The tool's configuration streams the trace to its file and keeps none of it in memory;
// the library's default keeps every event for the tests to read.
void MemoryUnderTraffic(bool as_tool, size_t megabytes) {
  sim::ModuleOptions options;
  std::string error;
  auto module = sim::Module::Create(options, error);
  if (!module) {
    std::fprintf(stderr, "bench_sim: %s\n", error.c_str());
    return;
  }
  std::FILE* log = nullptr;
  if (as_tool) {
    log = std::fopen("/dev/null", "w");
    module->trace().SetLogFile(log);
    module->trace().KeepInMemory(0);
  }
  module->Start();
  sim::HostPort host;
  if (!host.Open(module->PortPath(), options.nmea_speed)) return;
  std::vector<uint8_t> chunk(4096);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = i % 64 == 63 ? '\n' : static_cast<uint8_t>('a' + i % 26);
  const uint64_t total = megabytes * 1000 * 1000 / chunk.size() * chunk.size();
  double before = ResidentMb();
  auto start = Clock::now();
  uint64_t start_count = module->LineBytes(sim::Direction::FromHost);
  for (uint64_t sent = 0; sent < total; sent += chunk.size()) host.Write(chunk);
  while (module->LineBytes(sim::Direction::FromHost) - start_count < total && Clock::now() - start < 300s) {
    host.ReadFor(10ms);
  }
  double seconds = Seconds(Clock::now() - start);
  double after = ResidentMb();
  module->Stop();
  module->trace().SetLogFile(nullptr);
  if (log) std::fclose(log);
  std::printf("resident memory (%s): %.1f MB before, %.1f MB after %.1f MB of host bytes in %.1f s\n",
              as_tool ? "tool, trace streamed" : "library default, every event kept", before, after,
              static_cast<double>(total) / 1e6, seconds);
}

}  // namespace

int main() {
  InstructionsPerSecond();
  DeviceAccessCost(true);
  DeviceAccessCost(false);
  ModuleClockAgainstWall();
  WriteExchange();
  EchoThroughput();
  IdleShare();
  MemoryUnderTraffic(true, 8);
  MemoryUnderTraffic(false, 2);
  return 0;
}
