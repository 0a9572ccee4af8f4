// The whole flash job against the physical limit: images of 64 KiB, 512 KiB and 1 MiB
// flashed by CMyThread into the simulator in realtime mode (bytes paced at the line
// rates, datasheet flash times), once on blank flash and once on written flash. The
// bound for a run is the fixed waits of the session opening, every wire byte at its
// line rate, and the modeled erase and program busy time; the host's CPU share is the
// process's processor time without the simulator's thread, over the run's time.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/flash_commands.h"
#include "engine/message_box.h"
#include "engine/serial_port.h"
#include "engine/session.h"
#include "flash_bank.h"
#include "flash_job.h"
#include "flash_parts.h"
#include "flash_timing.h"
#include "sim/module.h"
#include "wire_model.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPart = "AM29LV800BB";
constexpr double kFixedWaits = 4 * 0.5;  // two port settles and two switch-sentence pauses

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wire bytes and busy time of the job's flash commands after the session opening.
struct Bound {
  double wire = 0;
  double busy = 0;
};

Bound JobBound(uint32_t imageSize, bool erase) {
  const FlashDescriptor& part = *FindFlashPartByName(kPart);
  const sim::FlashTiming timing = sim::FlashTiming::Realtime();
  uint64_t bytes = bench::ExchangeBytes(1 + 16, 1 + 12 + 12 + 2 + 5 + 8 + 1 + part.region_count * 8 + 3);  // open
  bytes += bench::ExchangeBytes(5, 5) + bench::ExchangeBytes(9, 5);  // write buffer size, blank check
  Bound bound;
  if (erase) {
    const uint32_t sectors = FlashRegionSectorCount(part.regions, part.region_count);
    bytes += bench::ExchangeBytes(1, 9) + sectors * (bench::ExchangeBytes(5, 13) + bench::ExchangeBytes(9, 5));
    bound.busy += sectors * static_cast<double>(timing.amd_erase_ns) / 1e9;
  }
  bytes += bench::WriteBytes(imageSize) + bench::CrcBytes() + bench::ExchangeBytes(1, 5) + bench::ExchangeBytes(1, 1);
  bound.busy += static_cast<double>(imageSize + 1) / 2 * static_cast<double>(timing.amd_program_ns) / 1e9;
  bound.wire = bench::WireSeconds(bytes, job::kFinalSpeed) + bench::SessionUploadSeconds(job::kFinalSpeed);
  return bound;
}

bool RunOne(uint32_t imageSize, bool written, const std::string& imagePath) {
  sim::ModuleOptions options;
  options.realtime = true;
  options.trace_line_bytes = false;
  options.flash_part = kPart;
  std::string error;
  auto module = sim::Module::Create(options, error);
  if (!module) {
    std::fprintf(stderr, "bench_job: %s\n", error.c_str());
    return false;
  }
  module->Start();
  std::mt19937 random(imageSize);
  if (written) {
    std::vector<uint8_t> old(module->flash()->WindowSize());
    for (uint8_t& byte : old) byte = static_cast<uint8_t>(random());
    module->Call([&] { module->flash()->SetContents(0, old); });
  }
  std::vector<uint8_t> image(imageSize);
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());
  std::ofstream(imagePath, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

  engine::NmeaSpeed = options.nmea_speed;
  engine::Grf3wClockHz = 0;
  job::CMyThread run(nullptr);
  run.SetImagePath(imagePath.c_str());
  run.SetPortPath(module->PortPath());
  const double cpuStart = ProcessCpuSeconds() - module->ThreadCpuSeconds();
  const auto start = Clock::now();
  run.Start();
  while (!(job::IsFinalJobState(job::JobState) && !run.IsRunning())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - module->ThreadCpuSeconds() - cpuStart;
  run.Stop();
  const bool verified = job::JobState == job::kJobVerified;

  const Bound bound = JobBound(imageSize, written);
  const double limit = kFixedWaits + bound.wire + bound.busy;
  std::printf("| %4u KiB | %-7s | %-8s | %7.1f s | %7.1f s = %.1f + %5.1f + %5.1f | %5.3f | %5.2f %% |\n",
              imageSize / 1024, written ? "written" : "blank", verified ? "verified" : "FAILED", seconds, limit,
              kFixedWaits, bound.wire, bound.busy, seconds / limit, 100 * cpu / seconds);
  std::fflush(stdout);
  return verified;
}

}  // namespace

int main() {
  engine::SetMessageBoxHandler({});
  const std::string imagePath = (std::filesystem::temp_directory_path() / "marovale-bench-job.bin").string();
  std::printf("the whole job on the realtime simulator (%s, 16-bit bus, chip 0x22)\n", kPart);
  std::printf("bound = fixed waits + wire (every byte at its line rate) + flash busy (modeled erase and program)\n\n");
  std::printf("| image    | flash   | result   | time      | bound                            | ratio | host CPU |\n");
  std::printf("|---------:|---------|----------|----------:|----------------------------------|------:|---------:|\n");
  bool ok = true;
  for (uint32_t size : {64u * 1024, 512u * 1024, 1024u * 1024}) {
    for (bool written : {false, true}) ok = RunOne(size, written, imagePath) && ok;
  }
  std::filesystem::remove(imagePath);
  return ok ? 0 : 1;
}
