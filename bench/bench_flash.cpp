// Programming speed against the physical limit: 256 KiB written through FlashWrite and
// verified with FlashCrc on the simulator in realtime mode (bytes paced at 115200
// bit/s, datasheet flash times). The bound is the time that every byte of those
// exchanges needs on the wire plus the time the flash is modeled busy programming; the
// ratio says how close the whole stack comes to it. Also the host's processor share
// (the thread that drives the engine), and the burner's size and RAM.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "burner_symbols.h"
#include "device_images.h"
#include "engine/flash_commands.h"
#include "engine/serial_port.h"
#include "engine/session.h"
#include "engine/status_text.h"
#include "flash_bank.h"
#include "flash_timing.h"
#include "sim/module.h"
#include "wire_model.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kImageSize = 256 * 1024;
constexpr uint32_t kImageBlock = 4096;  // the flash job's block
constexpr uint32_t kSpeed = 115200;
constexpr uint32_t kRamTop = 0x10000;    // the burner's stack top
constexpr uint32_t kLoaderTop = 0x8000;  // the first-stage loader lies and stacks below
constexpr const char* kPart = "AM29LV800BB";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double ThreadCpuSeconds() {
  timespec spent{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
  return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

int Fail(const char* what, int status) {
  std::fprintf(stderr, "bench_flash: %s failed: %d \"%s\"\n", what, status, engine::StatusText(status));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // --fast: the simulator unpaced and with short flash times, which shows what the
  // emulation and the host cost beyond the line.
  const bool fast = argc > 1 && std::strcmp(argv[1], "--fast") == 0;
  sim::ModuleOptions options;
  options.realtime = !fast;
  options.trace_line_bytes = false;
  options.flash_part = kPart;
  std::string error;
  auto module = sim::Module::Create(options, error);
  if (!module) {
    std::fprintf(stderr, "bench_flash: %s\n", error.c_str());
    return 1;
  }
  module->trace().KeepInMemory(0);  // a tool's configuration: no record in memory
  module->Start();

  char sentence[32] = "$PSRF105,583";
  engine::NmeaAddChecksum(sentence);
  engine::NmeaSpeed = options.nmea_speed;
  std::printf("burner image: %zu bytes (room up to 0x7400: %u bytes); data ends at 0x%X\n", kBurnerImage_length,
              0x7400u, kBurnerZeroEnd);
  std::printf("opening a session on the realtime simulator (%s, 16-bit bus)...\n", kPart);
  int status = engine::SessionOpenPath(sentence, module->PortPath().c_str(), kSpeed);
  if (status != engine::kStatusOk) return Fail("session opening", status);
  engine::FlashDescriptorStorage storage;
  uint32_t chips = 0;
  status = engine::FlashOpen(0, 0, chips, storage.descriptor);
  if (status != engine::kStatusOk) return Fail("flash open", status);

  std::mt19937 random(1);
  std::vector<uint8_t> image(kImageSize);
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());

  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  for (uint32_t offset = 0; offset < kImageSize; offset += kImageBlock) {
    status = engine::FlashWrite(offset, image.data() + offset, kImageBlock);
    if (status != engine::kStatusOk) return Fail("write", status);
  }
  const double writeSeconds = Seconds(start);
  uint16_t crc = 0;
  const auto crcStart = Clock::now();
  status = engine::FlashCrc(0, kImageSize, 0xFFFF, crc);
  if (status != engine::kStatusOk) return Fail("CRC", status);
  const double crcSeconds = Seconds(crcStart);
  const double totalSeconds = Seconds(start);
  const double cpuSeconds = ThreadCpuSeconds() - cpuStart;

  std::vector<uint8_t> inFlash;
  module->Call([&] { inFlash = module->flash()->Contents(0, kImageSize); });
  const bool programmed = inFlash == image;

  // The bound: 10 bits per byte at the line rate, and one word-program time per
  // 16-bit word.
  const uint64_t wireBytes = bench::WriteBytes(kImageSize) + bench::CrcBytes();
  const double wireSeconds = bench::WireSeconds(wireBytes, kSpeed);
  const double busySeconds = static_cast<double>(kImageSize / 2) * sim::FlashTiming::Realtime().amd_program_ns / 1e9;
  const double bound = wireSeconds + busySeconds;

  std::printf("programmed %u KiB in %.2f s, CRC in %.3f s (device CRC 0x%04X; flash contents %s the image)\n",
              kImageSize / 1024, writeSeconds, crcSeconds, crc, programmed ? "match" : "DIFFER from");
  std::printf("bound: %.2f s = %.2f s on the wire (%llu bytes at %u bit/s) + %.2f s flash busy\n", bound, wireSeconds,
              static_cast<unsigned long long>(wireBytes), kSpeed, busySeconds);
  std::printf("ratio: %.3f (goal <= 1.02); effective rate %.0f bytes/s\n", totalSeconds / bound,
              kImageSize / totalSeconds);
  std::printf("host CPU: %.3f s of the engine's thread over %.2f s = %.2f %% of a core (goal < 2 %%)\n", cpuSeconds,
              totalSeconds, 100 * cpuSeconds / totalSeconds);

  // The burner's stack grows down from 0x10000 into RAM that nothing else wrote (the
  // first-stage loader and its stack stay below 0x8000): the lowest byte it touched
  // gives its depth.
  const uint32_t from = std::max<uint32_t>(kBurnerZeroEnd, kLoaderTop);
  const std::vector<uint8_t> ram = module->ReadMemory(from, kRamTop - from);
  size_t untouched = 0;
  while (untouched < ram.size() && ram[untouched] == 0) ++untouched;
  std::printf("burner RAM: image and data end at 0x%X, %u bytes below the stack top; the stack used about %zu "
              "bytes of them\n",
              kBurnerZeroEnd, kRamTop - kBurnerZeroEnd, ram.size() - untouched);

  engine::FlashClose();
  engine::SessionClose();
  return programmed ? 0 : 1;
}
