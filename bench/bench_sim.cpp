// Simulator figures: emulated instructions per second, UART bytes per second through a
// polling ARM echo loop over the pty (fast mode), the module thread's CPU share while its
// program waits for input, and resident memory under host traffic, as the marovale-sim
// tool runs the module and as tests do. Prints figures; passes no judgement.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sim/host_port.h"
#include "sim/module.h"

extern const unsigned char kEchoProgram[];
extern const std::size_t kEchoProgram_length;
extern const unsigned char kSpinProgram[];
extern const std::size_t kSpinProgram_length;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kSpinInstructions = 2.0 * 50'000'000;  // spin.S: subs + bne per round
constexpr size_t kEchoBytes = 2 * 1024 * 1024;
constexpr double kLineBytesPerSecond = 115200 / 10.0;

struct Bench {
  std::unique_ptr<sim::Module> module;
  sim::HostPort host;

  bool Start(const unsigned char* image, std::size_t length) {
    sim::ModuleOptions options;
    options.trace_line_bytes = false;
    std::string error;
    module = sim::Module::Create(options, error);
    if (!module) {
      std::fprintf(stderr, "bench_sim: %s\n", error.c_str());
      return false;
    }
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
  EchoThroughput();
  IdleShare();
  MemoryUnderTraffic(true, 8);
  MemoryUnderTraffic(false, 2);
  return 0;
}
