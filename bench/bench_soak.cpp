// A soak of the write through faulty lines: the firmware-like sample image written again
// and again through each USB-serial adapter model at its best speed (the fastest of the
// port's table that the adapter makes and the module's chip reaches), with random line
// faults (a byte dropped, a bit flipped, a burst of noise, a stall) at about one per
// 32 KiB in each direction. Each run is marovaleflash write's job with its retries. Per
// model: the runs verified and lost, the line failures mended, and the time of a run
// against a fault-free one. A run lost or not verified fails the benchmark.
//
// Usage: bench_soak [RUNS [EVERY]]: RUNS runs per model (100), a fault per EVERY line
// bytes in each direction (32768). The simulator runs in fast mode (the adapters'
// packets and latency timers still hold the module's bytes), so that a soak takes
// minutes; `--realtime` as the first argument paces it as the module would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "engine/message_box.h"
#include "engine/serial_port.h"
#include "engine/session.h"
#include "flash_job.h"
#include "sim/adapter.h"
#include "sim/line.h"
#include "sim/module.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPart = "AM29LV800BB";

// The fastest speed of the port's table, from 115200 up, that the adapter makes within
// the line's tolerance and the chip reaches.
uint32_t BestSpeed(const sim::AdapterModel& adapter, uint8_t chipId) {
  uint32_t best = job::kFinalSpeed;
  for (uint32_t speed : engine::kPortSpeeds) {
    if (speed < job::kFinalSpeed || !engine::SpeedWorksOnChip(speed, chipId)) continue;
    if (adapter.largest_rate != 0 && speed > adapter.largest_rate) continue;
    if (sim::RatesMatch(sim::MadeRate(adapter, speed), speed)) best = speed;
  }
  return best;
}

struct Run {
  bool verified = false;
  bool finished = false;
  double seconds = 0;
  uint32_t retries = 0;
};

Run WriteOnce(const sim::AdapterModel& adapter, bool realtime, uint32_t speed, uint64_t every, uint64_t seed,
              const std::string& imagePath) {
  sim::ModuleOptions options;
  options.realtime = realtime;
  options.trace_line_bytes = false;
  options.flash_part = kPart;
  options.adapter = adapter.name;
  std::string error;
  auto module = sim::Module::Create(options, error);
  if (!module) {
    std::fprintf(stderr, "bench_soak: %s\n", error.c_str());
    std::exit(1);
  }
  module->Start();
  if (every > 0) {
    sim::RandomLineFaults faults;
    faults.every = every;
    faults.seed = seed;
    module->SetRandomLineFaults(faults);
  }
  engine::Engine engine;
  job::CMyThread job(engine);
  Run run;
  job.SetEventHandler([&](const job::JobEvent& event) {
    if (const auto* end = std::get_if<job::FinishedEvent>(&event)) {
      run.finished = true;
      run.verified = end->outcome == job::kJobVerified;
      run.retries = end->retries;
    }
  });
  job::JobOptions jobOptions;
  jobOptions.speed = speed;
  jobOptions.crcInStretches = true;
  jobOptions.blockWrites = job::BlockWrites::kCompressed;
  jobOptions.retries = job::kDefaultRetries;
  jobOptions.nmeaSpeed = options.nmea_speed;
  job.SetImagePath(imagePath.c_str());
  job.SetPortPath(module->PortPath());
  job.SetOptions(jobOptions);
  const auto start = Clock::now();
  job.Start();
  while (!(job::IsFinalJobState(job.State()) && !job.IsRunning())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  job.Stop();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!run.verified) job.CleanUpAfterFailure();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  engine::SetMessageBoxHandler({});
  int arg = 1;
  const bool realtime = argc > arg && std::string(argv[arg]) == "--realtime";
  if (realtime) ++arg;
  const int runs = argc > arg ? std::atoi(argv[arg]) : 100;
  const uint64_t every = argc > arg + 1 ? std::strtoull(argv[arg + 1], nullptr, 0) : 32768;
  if (runs <= 0) {
    std::fprintf(stderr, "usage: bench_soak [--realtime] [RUNS [EVERY]]\n");
    return 2;
  }
  std::ifstream file(FIRMWARE_IMAGE, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (image.empty()) {
    std::fprintf(stderr, "bench_soak: cannot read %s\n", FIRMWARE_IMAGE);
    return 1;
  }
  const std::string imagePath = (std::filesystem::temp_directory_path() / "marovale-bench-soak.bin").string();
  std::ofstream(imagePath, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));

  const uint8_t chipId = sim::ModuleOptions{}.chip.chip_id;
  std::printf("soak: the firmware-like sample (%zu bytes) written %d times per adapter model, %s simulator (%s, chip "
              "0x%02X), a line fault per %llu bytes in each direction (drop, flip, noise, stall)\n\n",
              image.size(), runs, realtime ? "realtime" : "fast", kPart, chipId, static_cast<unsigned long long>(every));
  std::printf("| adapter | bit/s | fault-free run | mean run | against fault-free | line failures mended | result |\n"
              "|---|---:|---:|---:|---:|---:|---|\n");
  bool ok = true;
  for (const sim::AdapterModel& adapter : sim::AdapterModels()) {
    const uint32_t speed = BestSpeed(adapter, chipId);
    const Run clean = WriteOnce(adapter, realtime, speed, 0, 0, imagePath);
    int verified = 0, lost = 0;
    uint64_t retries = 0;
    double seconds = 0;
    for (int i = 0; i < runs; ++i) {
      const Run run = WriteOnce(adapter, realtime, speed, every, 1000 + static_cast<uint64_t>(i), imagePath);
      verified += run.verified;
      lost += !run.verified;
      retries += run.retries;
      seconds += run.seconds;
      if (!run.verified) std::fprintf(stderr, "bench_soak: %s, seed %d: not verified\n", adapter.name, 1000 + i);
    }
    const double mean = seconds / runs;
    std::printf("| %s | %u | %.2f s%s | %.2f s | %.2fx | %llu | %d lost, %d verified |\n", adapter.name, speed,
                clean.seconds, clean.verified ? "" : " (FAILED)", mean, mean / clean.seconds,
                static_cast<unsigned long long>(retries), lost, verified);
    std::fflush(stdout);
    ok = ok && clean.verified && lost == 0;
  }
  std::filesystem::remove(imagePath);
  return ok ? 0 : 1;
}
