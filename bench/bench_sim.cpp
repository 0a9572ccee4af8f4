// Simulator figures: emulated instructions per second, UART bytes per second through a
// polling ARM echo loop over the pty (fast mode), and the module thread's CPU share
// while its program waits for input. Prints figures; passes no judgement.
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

}  // namespace

int main() {
  InstructionsPerSecond();
  EchoThroughput();
  IdleShare();
  return 0;
}
