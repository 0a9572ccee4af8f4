// The whole flash job against the physical limit: images of 64 KiB, 512 KiB and 1 MiB
// flashed by CMyThread into the simulator in realtime mode (bytes paced at the line
// rates, datasheet flash times), once on blank flash and once on written flash. The
// bound for a run is the fixed waits of the session opening, every wire byte at its
// line rate, and the modeled erase and program busy time; the host's CPU share is the
// process's processor time without the simulator's thread, over the run's time.
//
// `bench_job dialog` runs the operator dialog's run (compressed blocks where the burner
// offers them) beside the 1024-byte run, on the firmware-like sample and a 64 KiB random
// image at 115200 bit/s.
//
// `bench_job blocks` runs the rows of the block writes that marovaleflash write uses:
// the firmware-like sample image and a 1 MiB random image at 115200, 460800 and (on a
// chip that reaches it) 921600 bit/s, each with its transfer rate (image bytes over the
// time from the flash found open to the job's end, which is the CRC verify plus the
// flash close and end-session exchanges) against the line's data rate (speed / 10),
// the whole job's time, the bytes sent as streams, the resends and the bytes that the
// module's UART lost, and the host's CPU share; the 1024-byte path of the dialog's run
// beside them for comparison.
//
// `bench_job adapters` runs marovaleflash write's run through the USB-serial adapter
// models (FTDI with its 16 ms latency timer and with 1 ms, CP210x, CH340) beside the
// plain port, at 115200 and 921600 bit/s: the session opening and the whole job against
// the plain port's.
//
// `bench_job options` runs the rows of marovaleflash write's options instead: erasing
// only what the image needs at a faster line against the default run, skipping a
// sector-identical image, a 1 MiB image at 460800 bit/s against its bound, and three
// modules at once (a thread and an engine per port) against one.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "engine/message_box.h"
#include "engine/session.h"
#include "flash_bank.h"
#include "flash_job.h"
#include "flash_parts.h"
#include "flash_timing.h"
#include "marovale_flash_dlg.h"
#include "sim/module.h"
#include "wire_model.h"

extern char** environ;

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

Bound JobBound(uint32_t imageSize, bool erase, uint32_t speed = job::kFinalSpeed) {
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
  bound.wire = bench::WireSeconds(bytes, speed) + bench::SessionUploadSeconds(speed);
  return bound;
}

// adapter: the USB-serial adapter model between the port and the module, with its
// latency timer in ms (0: the model's own).
std::unique_ptr<sim::Module> RealtimeModule(const std::string& adapter = "pty", uint32_t latencyMs = 0) {
  sim::ModuleOptions options;
  options.realtime = true;
  options.trace_line_bytes = false;
  options.flash_part = kPart;
  options.adapter = adapter;
  options.latency_ms = latencyMs;
  std::string error;
  auto module = sim::Module::Create(options, error);
  if (!module) {
    std::fprintf(stderr, "bench_job: %s\n", error.c_str());
    std::exit(1);
  }
  module->Start();
  return module;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool RunOne(uint32_t imageSize, bool written, const std::string& imagePath) {
  auto module = RealtimeModule();
  std::mt19937 random(imageSize);
  if (written) {
    std::vector<uint8_t> old(module->flash()->WindowSize());
    for (uint8_t& byte : old) byte = static_cast<uint8_t>(random());
    module->Call([&] { module->flash()->SetContents(0, old); });
  }
  std::vector<uint8_t> image(imageSize);
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());
  WriteFile(imagePath, image);

  engine::Engine engine;
  job::CMyThread run(engine);
  job::JobOptions options;
  options.nmeaSpeed = sim::ModuleOptions{}.nmea_speed;
  run.SetImagePath(imagePath.c_str());
  run.SetPortPath(module->PortPath());
  run.SetOptions(options);
  const double cpuStart = ProcessCpuSeconds() - module->ThreadCpuSeconds();
  const auto start = Clock::now();
  run.Start();
  while (!(job::IsFinalJobState(run.State()) && !run.IsRunning())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - module->ThreadCpuSeconds() - cpuStart;
  run.Stop();
  const bool verified = run.State() == job::kJobVerified;
  if (!verified) run.CleanUpAfterFailure();  // so that the next row starts from NMEA

  const Bound bound = JobBound(imageSize, written);
  const double limit = kFixedWaits + bound.wire + bound.busy;
  std::printf("| %4u KiB | %-7s | %-8s | %7.1f s | %7.1f s = %.1f + %5.1f + %5.1f | %5.3f | %5.2f %% |\n",
              imageSize / 1024, written ? "written" : "blank", verified ? "verified" : "FAILED", seconds, limit,
              kFixedWaits, bound.wire, bound.busy, seconds / limit, 100 * cpu / seconds);
  std::fflush(stdout);
  return verified;
}

struct JobRun {
  bool verified = false;
  double seconds = 0;
  double sessionSeconds = 0;  // until the burner answers at the burner speed
  size_t erased = 0;          // erase and program events in the simulator's trace
  size_t programmed = 0;
};

// Starts a job on the module's port and polls it to its end; onLook runs at each look.
void RunToEnd(job::CMyThread& run, sim::Module& module, const std::string& imagePath, const job::JobOptions& options,
              const std::function<void()>& onLook = {}) {
  run.SetImagePath(imagePath.c_str());
  run.SetPortPath(module.PortPath());
  job::JobOptions atNmeaSpeed = options;
  atNmeaSpeed.nmeaSpeed = 57600;
  run.SetOptions(atNmeaSpeed);
  run.Start();
  while (!(job::IsFinalJobState(run.State()) && !run.IsRunning())) {
    if (onLook) onLook();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.Stop();
}

JobRun RunJob(sim::Module& module, const std::string& imagePath, const job::JobOptions& options) {
  module.trace().Take();
  engine::Engine engine;
  job::CMyThread run(engine);
  JobRun result;
  const auto start = Clock::now();
  RunToEnd(run, module, imagePath, options, [&] {
    if (result.sessionSeconds == 0 && run.LineSpeed != 0) {
      result.sessionSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
  });
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.verified = run.State() == job::kJobVerified;
  if (!result.verified) run.CleanUpAfterFailure();
  for (const sim::TraceEvent& event : module.trace().Take()) {
    result.erased += event.kind == sim::TraceKind::FlashErase;
    result.programmed += event.kind == sim::TraceKind::FlashProgram;
  }
  return result;
}

// marovaleflash write with these ports; seconds to its end, or a negative value when it
// did not verify them all.
double RunCli(const std::vector<std::string>& ports, const std::vector<std::string>& options, const std::string& image) {
  std::vector<std::string> args = {"marovaleflash", "write", "--quiet"};
  for (const std::string& port : ports) args.insert(args.end(), {"--port", port});
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(image);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, MAROVALEFLASH, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -seconds;
}

const char* Met(bool met) { return met ? "met" : "MISSED"; }

bool RunOptionRows(const std::string& imagePath) {
  std::mt19937 random(12);
  const auto randomBytes = [&](size_t n) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
  };
  bool ok = true;
  std::printf("marovaleflash write's options on the realtime simulator (%s, chip 0x22)\n\n", kPart);
  std::printf("| row | run | result | time | figure | goal |\n|---|---|---|---:|---|---|\n");

  // 64 KiB on a written 1 MiB flash: the default run, then --erase needed --speed 460800.
  const std::vector<uint8_t> old = randomBytes(1024 * 1024);
  const std::vector<uint8_t> image = randomBytes(64 * 1024);
  WriteFile(imagePath, image);
  auto module = RealtimeModule();
  module->Call([&] { module->flash()->SetContents(0, old); });
  const JobRun slow = RunJob(*module, imagePath, {});
  module->Call([&] { module->flash()->SetContents(0, old); });
  const JobRun fast = RunJob(*module, imagePath, {job::EraseScope::kNeeded, false, 460800});
  const double speedUp = slow.seconds / fast.seconds;
  std::printf("| 1 | 64 KiB, written flash, default | %s | %.1f s | %zu erased | |\n", slow.verified ? "verified" : "FAILED",
              slow.seconds, slow.erased);
  std::printf("| 1 | 64 KiB, written flash, --erase needed --speed 460800 | %s | %.1f s | %.2fx faster, %zu erased | "
              ">= 3x: %s |\n", fast.verified ? "verified" : "FAILED", fast.seconds, speedUp, fast.erased,
              Met(speedUp >= 3));
  ok = ok && slow.verified && fast.verified;

  // The same image again, sector-identical.
  const JobRun same = RunJob(*module, imagePath, {job::EraseScope::kNeeded, true, 460800});
  const bool sameMet = same.erased == 0 && same.programmed == 0 && same.seconds <= same.sessionSeconds + 1;
  std::printf("| 2 | the same again, --skip-identical --speed 460800 | %s | %.2f s | session %.2f s + %.2f s, %zu erased, "
              "%zu programmed | nothing written, <= session + 1 s: %s |\n", same.verified ? "verified" : "FAILED",
              same.seconds, same.sessionSeconds, same.seconds - same.sessionSeconds, same.erased, same.programmed,
              Met(sameMet));
  ok = ok && same.verified;
  module.reset();

  // 1 MiB at 460800 on blank flash against its bound.
  const std::vector<uint8_t> whole = randomBytes(1024 * 1024);
  WriteFile(imagePath, whole);
  module = RealtimeModule();
  const JobRun big = RunJob(*module, imagePath, {job::EraseScope::kNeeded, false, 460800});
  const Bound bound = JobBound(1024 * 1024, false, 460800);
  const double limit = kFixedWaits + bound.wire + bound.busy;
  std::printf("| 3 | 1 MiB, blank flash, --speed 460800 | %s | %.1f s | bound %.1f s = %.1f + %.1f + %.1f, ratio %.3f | "
              "<= 1.05: %s |\n", big.verified ? "verified" : "FAILED", big.seconds, limit, kFixedWaits, bound.wire,
              bound.busy, big.seconds / limit, Met(big.seconds / limit <= 1.05));
  ok = ok && big.verified;
  module.reset();

  // Three modules at once against one, in one command line process: a thread per port.
  const std::vector<uint8_t> quarter = randomBytes(256 * 1024);
  WriteFile(imagePath, quarter);
  std::vector<std::unique_ptr<sim::Module>> modules;
  for (int i = 0; i < 3; ++i) modules.push_back(RealtimeModule());
  const std::vector<std::string> options = {"--erase", "needed", "--speed", "460800"};
  const double one = RunCli({modules[0]->PortPath()}, options, imagePath);
  for (auto& m : modules) m->Call([&] { m->flash()->SetContents(0, std::vector<uint8_t>(256 * 1024, 0xFF)); });
  const double three =
      RunCli({modules[0]->PortPath(), modules[1]->PortPath(), modules[2]->PortPath()}, options, imagePath);
  std::printf("| 4 | 256 KiB into one module, --erase needed --speed 460800 | %s | %.1f s | | |\n",
              one > 0 ? "verified" : "FAILED", std::abs(one));
  std::printf("| 4 | the same into three modules at once | %s | %.1f s | %.3fx the time of one | <= 1.1x: %s |\n",
              three > 0 ? "verified" : "FAILED", std::abs(three), std::abs(three / one),
              Met(std::abs(three / one) <= 1.1));
  return ok && one > 0 && three > 0;
}

struct TimedRun {
  bool verified = false;
  double whole = 0;     // start to end
  double transfer = 0;  // flash found open to end
  uint64_t streamBytes = 0;
  uint32_t resends = 0;
  uint64_t lostBytes = 0;
  double cpu = 0;  // host CPU share, without the simulator's thread
};

TimedRun RunTimed(sim::Module& module, const std::string& imagePath, const job::JobOptions& options) {
  engine::Engine engine;
  job::CMyThread run(engine);
  Clock::time_point flashOpen{}, finished{};
  job::FinishedEvent end;
  run.SetEventHandler([&](const job::JobEvent& event) {
    if (std::holds_alternative<job::FlashFoundEvent>(event)) flashOpen = Clock::now();
    if (const auto* e = std::get_if<job::FinishedEvent>(&event)) {
      finished = Clock::now();
      end = *e;
    }
  });
  const uint64_t lostBefore = module.ReceiveOverruns();
  const double cpuStart = ProcessCpuSeconds() - module.ThreadCpuSeconds();
  const auto start = Clock::now();
  RunToEnd(run, module, imagePath, options);
  TimedRun result;
  result.whole = std::chrono::duration<double>(finished - start).count();
  result.transfer = std::chrono::duration<double>(finished - flashOpen).count();
  result.cpu = (ProcessCpuSeconds() - module.ThreadCpuSeconds() - cpuStart) / result.whole;
  result.verified = end.outcome == job::kJobVerified;
  result.streamBytes = end.streamBytes;
  result.resends = end.resends;
  result.lostBytes = module.ReceiveOverruns() - lostBefore;
  if (!result.verified) run.CleanUpAfterFailure();
  return result;
}

// The firmware-like sample image of our build; empty (and said) when it cannot be read.
std::vector<uint8_t> FirmwareImage() {
  std::ifstream file(FIRMWARE_IMAGE, std::ios::binary);
  std::vector<uint8_t> firmware((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (firmware.empty()) std::fprintf(stderr, "bench_job: cannot read %s\n", FIRMWARE_IMAGE);
  return firmware;
}

// size random bytes from the seed.
std::vector<uint8_t> RandomImage(size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 generator(seed);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
  return bytes;
}

bool RunBlockRows(const std::string& imagePath) {
  struct Image {
    const char* name;
    std::vector<uint8_t> bytes;
    double goal115200, goal460800;  // least transfer rate against the line's, 0: none
  };
  const std::vector<uint8_t> firmware = FirmwareImage();
  if (firmware.empty()) return false;
  const Image images[] = {{"firmware-like", firmware, 1.6, 1.3}, {"1 MiB random", RandomImage(1024 * 1024, 19), 0.97, 0}};
  std::vector<uint32_t> speeds = {115200, 460800};
  if (engine::SpeedWorksOnChip(921600, sim::ModuleOptions{}.chip.chip_id)) speeds.push_back(921600);

  std::printf("block writes on the realtime simulator (%s, 16-bit bus, chip 0x%02X, blank flash)\n", kPart,
              sim::ModuleOptions{}.chip.chip_id);
  std::printf("transfer rate = image bytes / (flash found open .. job's end) against the line's data rate "
              "(speed / 10)\n\n");
  std::printf("| image | bit/s | path | result | transfer | rate | goal | whole job | streams | resends | lost | "
              "host CPU |\n|---|---:|---|---|---:|---:|---|---:|---:|---:|---:|---:|\n");
  bool ok = true;
  for (const Image& image : images) {
    WriteFile(imagePath, image.bytes);
    for (uint32_t speed : speeds) {
      struct Path {
        const char* name;
        job::BlockWrites blocks;
      };
      std::vector<Path> paths = {{"compressed blocks", job::BlockWrites::kCompressed}};
      // The 1024-byte path beside the fast one, where it takes less than a minute.
      if (image.bytes.size() < 512 * 1024 && speed <= 460800) paths.push_back({"1024-byte pieces", job::BlockWrites::kOff});
      for (const Path& path : paths) {
        auto module = RealtimeModule();
        job::JobOptions options;
        options.speed = speed;
        options.crcInStretches = true;
        options.blockWrites = path.blocks;
        const TimedRun run = RunTimed(*module, imagePath, options);
        const double rate = static_cast<double>(image.bytes.size()) / run.transfer / (speed / 10.0);
        const double goal = path.blocks == job::BlockWrites::kOff ? 0
                            : speed == 115200                     ? image.goal115200
                            : speed == 460800                     ? image.goal460800
                                                                  : 0;
        char goalText[32] = "";
        if (goal > 0) std::snprintf(goalText, sizeof goalText, ">= %.2fx: %s", goal, Met(rate >= goal));
        std::printf("| %s, %zu KiB | %u | %s | %s | %.2f s | %.3fx | %s | %.1f s | %llu | %u | %llu | %.2f %% |\n",
                    image.name, image.bytes.size() / 1024, speed, path.name, run.verified ? "verified" : "FAILED",
                    run.transfer, rate, goalText, run.whole, static_cast<unsigned long long>(run.streamBytes), run.resends,
                    static_cast<unsigned long long>(run.lostBytes), 100 * run.cpu);
        std::fflush(stdout);
        ok = ok && run.verified;
      }
    }
  }
  return ok;
}

// The operator dialog's run (its options, as the dialog sets them) beside the
// 1024-byte run that it made before, at 115200 bit/s on blank flash.
bool RunDialogRows(const std::string& imagePath) {
  const std::vector<uint8_t> firmware = FirmwareImage();
  if (firmware.empty()) return false;
  const std::vector<uint8_t> random = RandomImage(64 * 1024, 23);
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
  } images[] = {{"firmware-like", firmware}, {"random", random}};

  std::printf("the dialog's run on the realtime simulator (%s, 16-bit bus, chip 0x%02X, blank flash, 115200 bit/s)\n",
              kPart, sim::ModuleOptions{}.chip.chip_id);
  std::printf("transfer = flash found open .. job's end; whole job = Start .. job's end\n\n");
  std::printf("| image | run | result | transfer | rate | whole job | against 1024-byte |\n"
              "|---|---|---|---:|---:|---:|---:|\n");
  bool ok = true;
  for (const auto& image : images) {
    WriteFile(imagePath, image.bytes);
    double pieces = 0;
    for (bool dialog : {false, true}) {
      auto module = RealtimeModule();
      const job::JobOptions options = dialog ? app::DialogJobOptions(57600) : job::JobOptions{};
      const TimedRun run = RunTimed(*module, imagePath, options);
      const double rate = static_cast<double>(image.bytes.size()) / run.transfer / (115200 / 10.0);
      if (!dialog) pieces = run.whole;
      std::printf("| %s, %zu KiB | %s | %s | %.2f s | %.3fx | %.1f s | %.2fx |\n", image.name,
                  image.bytes.size() / 1024, dialog ? "dialog (compressed blocks)" : "1024-byte pieces",
                  run.verified ? "verified" : "FAILED", run.transfer, rate, run.whole, pieces / run.whole);
      std::fflush(stdout);
      ok = ok && run.verified;
    }
  }
  return ok;
}

// marovaleflash write's run (compressed blocks, the CRC-32 in stretches) through the
// USB-serial adapter models beside the plain port: the session opening and the whole
// job, each against the plain port's. An adapter holds the module's bytes until a USB
// packet fills or its latency timer runs out, so every short answer waits out the
// timer; the goals are those of a write that does not pay it on every exchange.
bool RunAdapterRows(const std::string& imagePath) {
  const std::vector<uint8_t> firmware = FirmwareImage();
  if (firmware.empty()) return false;
  const std::vector<uint8_t> random = RandomImage(64 * 1024, 29);
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
  } images[] = {{"firmware-like", firmware}, {"random", random}};
  const struct Adapter {
    const char* model;
    uint32_t latencyMs;
    const char* label;
    double sessionGoal, jobGoal;  // most time against the plain port's, 0: none
  } adapters[] = {{"pty", 0, "plain port", 0, 0},
                  {"ftdi", 16, "ftdi, 16 ms", 1.2, 1.15},
                  {"ftdi", 1, "ftdi, 1 ms", 0, 1.05},
                  {"cp210x", 0, "cp210x", 0, 0},
                  {"ch340", 0, "ch340", 0, 0}};

  std::printf("marovaleflash write's run through adapter models on the realtime simulator (%s, chip 0x%02X, blank "
              "flash)\n",
              kPart, sim::ModuleOptions{}.chip.chip_id);
  std::printf("session = Start .. the burner answers at the line speed; job = Start .. the job's end\n\n");
  std::printf("| image | bit/s | adapter | result | session | against plain | job | against plain | goal |\n"
              "|---|---:|---|---|---:|---:|---:|---:|---|\n");
  bool ok = true;
  for (const auto& image : images) {
    WriteFile(imagePath, image.bytes);
    for (uint32_t speed : {115200u, 921600u}) {
      double plainSession = 0, plainJob = 0;
      for (const Adapter& adapter : adapters) {
        auto module = RealtimeModule(adapter.model, adapter.latencyMs);
        job::JobOptions options;
        options.speed = speed;
        options.crcInStretches = true;
        options.blockWrites = job::BlockWrites::kCompressed;
        options.retries = job::kDefaultRetries;
        const JobRun run = RunJob(*module, imagePath, options);
        if (plainJob == 0) {
          plainSession = run.sessionSeconds;
          plainJob = run.seconds;
        }
        const double session = run.sessionSeconds / plainSession;
        const double whole = run.seconds / plainJob;
        std::string goal;
        if (adapter.sessionGoal > 0) {
          goal += "session <= " + std::to_string(adapter.sessionGoal).substr(0, 4) + "x: " +
                  Met(session <= adapter.sessionGoal) + "; ";
        }
        if (adapter.jobGoal > 0 && image.bytes.size() > random.size()) {
          goal += "job <= " + std::to_string(adapter.jobGoal).substr(0, 4) + "x: " + Met(whole <= adapter.jobGoal);
        }
        std::printf("| %s, %zu KiB | %u | %s | %s | %.2f s | %.3fx | %.2f s | %.3fx | %s |\n", image.name,
                    image.bytes.size() / 1024, speed, adapter.label, run.verified ? "verified" : "FAILED",
                    run.sessionSeconds, session, run.seconds, whole, goal.c_str());
        std::fflush(stdout);
        ok = ok && run.verified;
      }
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  engine::SetMessageBoxHandler({});
  if (argc > 1 && std::string(argv[1]) == "blocks") {
    const std::string path = (std::filesystem::temp_directory_path() / "marovale-bench-blocks.bin").string();
    const bool ok = RunBlockRows(path);
    std::filesystem::remove(path);
    return ok ? 0 : 1;
  }
  if (argc > 1 && std::string(argv[1]) == "dialog") {
    const std::string path = (std::filesystem::temp_directory_path() / "marovale-bench-dialog.bin").string();
    const bool ok = RunDialogRows(path);
    std::filesystem::remove(path);
    return ok ? 0 : 1;
  }
  if (argc > 1 && std::string(argv[1]) == "adapters") {
    const std::string path = (std::filesystem::temp_directory_path() / "marovale-bench-adapters.bin").string();
    const bool ok = RunAdapterRows(path);
    std::filesystem::remove(path);
    return ok ? 0 : 1;
  }
  if (argc > 1 && std::string(argv[1]) == "options") {
    const std::string path = (std::filesystem::temp_directory_path() / "marovale-bench-options.bin").string();
    const bool ok = RunOptionRows(path);
    std::filesystem::remove(path);
    return ok ? 0 : 1;
  }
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
