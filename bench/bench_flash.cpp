// Programming speed against the physical limit: 256 KiB written through FlashWrite and
// verified with FlashCrc on the simulator in realtime mode (bytes paced at 115200
// bit/s, datasheet flash times). The bound is the time that every byte of those
// exchanges needs on the wire plus the time the flash is modeled busy programming; the
// ratio says how close the whole stack comes to it. Also the host's processor share
// (the thread that drives the engine), and the burner's size and RAM.
//
// Then the longest stretch without a look at the UART while the burner programs a block
// (write block, 0x34), for each command set and bus width, at the bus word and at the
// largest write unit: the next request's bytes arrive meanwhile, and the UART holds one,
// so a stretch must stay below one byte time at the fastest line speed.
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
#include "common/module_registers.h"
#include "common/crc.h"
#include "common/protocol.h"
#include "engine/engine.h"
#include "engine/status_text.h"
#include "flash_bank.h"
#include "flash_timing.h"
#include "sim/module.h"
#include "simulated_flash.h"
#include "sim/timing_model.h"
#include "sim/trace.h"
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

// --- the longest stretch without a UART poll while a block programs ---------------------

constexpr uint32_t kFastestSpeed = 921600;
// The most image bytes of a plain block that fit the engine's link buffer.
constexpr uint32_t kGapBlock = engine::kLinkMaxPayload - wire::kWriteBlockHeader;

struct GapRow {
  const char* part;
  unsigned bus_width;
  bool largest_unit;  // the engine's 32 bytes a chip, else the bus word
};

bool WriteBlock(engine::Engine& engine, uint32_t offset, const std::vector<uint8_t>& block) {
  const auto length = static_cast<uint32_t>(block.size());
  uint32_t failureOffset = 0;
  return engine.FlashWriteBlock(offset, length, crc::Crc32Update(block.data(), length, 0xFFFFFFFFu), wire::kBlockPlain,
                                block.data(), length, failureOffset) == engine::kStatusOk;
}

// The longest time between two UART status reads around each block's programming: from
// the last read before its first flash command to the first read after its last one
// (which the command loop makes a little after the programming: the figure errs high),
// or after the acknowledgement of the next request where that goes out first: from
// then on the host sends nothing until it has the response. 0 when the trace does not
// show two blocks.
uint64_t LongestPollGapNs(const std::vector<sim::TraceEvent>& events) {
  std::vector<uint64_t> polls, sent, flash;
  for (const sim::TraceEvent& event : events) {
    if (event.kind == sim::TraceKind::RegisterRead && event.address == regs::kUartStatus) {
      polls.push_back(event.time_ns);
    } else if (event.kind == sim::TraceKind::LineToHost) {
      sent.push_back(event.time_ns);
    } else if (event.kind == sim::TraceKind::FlashCommand || event.kind == sim::TraceKind::FlashProgram) {
      flash.push_back(event.time_ns);
    }
  }
  if (flash.size() < 2) return 0;
  // The blocks part at the longest pause between flash events: the second request's
  // decoding and answer, while within a block the flash takes a command every word.
  size_t split = 1;
  for (size_t i = 2; i < flash.size(); ++i) {
    if (flash[i] - flash[i - 1] > flash[split] - flash[split - 1]) split = i;
  }
  const std::pair<uint64_t, uint64_t> blocks[] = {{flash.front(), flash[split - 1]}, {flash[split], flash.back()}};
  uint64_t longest = 0;
  for (const auto& [first, last] : blocks) {
    const auto begin = std::upper_bound(polls.begin(), polls.end(), first);
    const auto acknowledged = std::upper_bound(sent.begin(), sent.end(), first);
    const uint64_t until = acknowledged == sent.end() ? last : std::min(last, *acknowledged);
    // The read that sent the acknowledgement ends the stretch; else the first one after
    // the programming.
    const auto end = until < last ? std::upper_bound(polls.begin(), polls.end(), until) - 1
                                  : std::lower_bound(polls.begin(), polls.end(), until);
    if (begin == polls.begin() || end == polls.end() || end < begin - 1) return 0;
    for (auto poll = begin - 1; poll != end; ++poll) longest = std::max(longest, poll[1] - poll[0]);
  }
  return longest;
}

// Two plain blocks at 921600 bit/s, the first ending just past a sector boundary of
// every layout (a lock-bit part relocks and unlocks there): the second request streams
// in during all of the first block's programming, and finish blocks arrives during the
// second's. The trace records every UART status read with the module's time.
bool PollGap(const GapRow& row) {
  sim::ModuleOptions options;
  options.realtime = true;
  options.flash_part = row.part;
  options.chip.bus_width = row.bus_width;
  bench::SimulatedFlash flash;
  bench::OpenSimulatedFlash(flash, options, kFastestSpeed, true, "bench_flash");
  if (!flash.module) return false;
  if (flash.status != engine::kStatusOk) {
    std::printf("  %-12s %2u-bit: session or flash open failed: %d \"%s\"\n", row.part, row.bus_width,
                flash.status, engine::StatusText(flash.status));
    if (flash.session_open) flash.engine.SessionClose();
    return false;
  }
  sim::Module* module = flash.module.get();
  engine::Engine& engine = flash.engine;
  const uint32_t unit = row.largest_unit ? row.bus_width / 16 * engine::kWriteBufferPerChip : row.bus_width / 8;
  bool done = engine.FlashSetWriteBufferSize(unit) == engine::kStatusOk;

  std::vector<uint8_t> first(kGapBlock), second(kGapBlock);
  for (uint32_t i = 0; i < kGapBlock; ++i) {
    first[i] = static_cast<uint8_t>(i * 7 + 1);
    second[i] = static_cast<uint8_t>(i * 11 + 5);
  }
  const uint32_t offset = (row.largest_unit ? 0x20000 : 0x8000) - kGapBlock / 2;
  module->trace().EnableRegisterReads(true);
  module->trace().Clear();
  done = done && WriteBlock(engine, offset, first) && WriteBlock(engine, offset + kGapBlock, second);
  uint32_t failureOffset = 0;
  done = done && engine.FlashFinishBlocks(failureOffset) == engine::kStatusOk;
  module->trace().EnableRegisterReads(false);
  const std::vector<sim::TraceEvent> events = module->trace().Take();
  std::vector<uint8_t> in_flash;
  module->Call([&] { in_flash = module->flash()->Contents(offset, 2 * kGapBlock); });
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  done = done && in_flash == both;
  engine.FlashClose();
  engine.SessionClose();

  const uint64_t gap_ns = LongestPollGapNs(events);
  const double goal_ns = static_cast<double>(sim::timing::UartByteNs(kFastestSpeed));
  if (!done || gap_ns == 0) {
    std::printf("  %-12s %2u-bit, %2u-byte unit: %s\n", row.part, row.bus_width, unit,
                done ? "the trace does not show the two blocks" : "the blocks did not program");
    return false;
  }
  std::printf("  %-12s %2u-bit, %2u-byte unit: %4.0f cycles, %5.2f us (goal < %.0f cycles, %.2f us) %s\n", row.part,
              row.bus_width, unit, static_cast<double>(gap_ns) / sim::timing::kNsPerCycle,
              static_cast<double>(gap_ns) / 1e3, goal_ns / sim::timing::kNsPerCycle, goal_ns / 1e3,
              static_cast<double>(gap_ns) < goal_ns ? "met" : "MISSED");
  return true;
}

bool PollGaps() {
  std::printf("longest stretch without a UART poll while a block programs (realtime, module cycles at %.3f MHz):\n",
              static_cast<double>(sim::timing::kCoreClockHz) / 1e6);
  // AMD-style; Intel-style with lock bits; Intel-style with a ready wait before commands.
  const GapRow rows[] = {
      {"AM29LV800BB", 16, false}, {"AM29LV800BB", 16, true}, {"AM29LV800BB", 32, false},
      {"AM29LV800BB", 32, true},  {"28F800C3B", 16, false},  {"28F800C3B", 16, true},
      {"28F800C3B", 32, false},   {"28F800C3B", 32, true},   {"LH28F800BJE", 16, false},
      {"LH28F800BJE", 16, true},  {"LH28F800BJE", 32, false}, {"LH28F800BJE", 32, true},
  };
  bool all = true;
  for (const GapRow& row : rows) all = PollGap(row) && all;
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  // --fast: the simulator unpaced and with short flash times, which shows what the
  // emulation and the host cost beyond the line.
  // --poll-gaps: only the stretches without a UART poll (realtime).
  const bool fast = argc > 1 && std::strcmp(argv[1], "--fast") == 0;
  if (argc > 1 && std::strcmp(argv[1], "--poll-gaps") == 0) return PollGaps() ? 0 : 1;
  sim::ModuleOptions options;
  options.realtime = !fast;
  options.trace_line_bytes = false;
  options.flash_part = kPart;
  std::printf("burner image: %zu bytes (room up to 0x7400: %u bytes); data ends at 0x%X\n", kBurnerImage_length,
              0x7400u, kBurnerZeroEnd);
  std::printf("opening a session on the realtime simulator (%s, 16-bit bus)...\n", kPart);
  // A tool's configuration: no record in memory.
  bench::SimulatedFlash flash;
  bench::OpenSimulatedFlash(flash, options, kSpeed, false, "bench_flash");
  if (!flash.module) return 1;
  if (!flash.session_open) return Fail("session opening", flash.status);
  if (flash.status != engine::kStatusOk) return Fail("flash open", flash.status);
  sim::Module* module = flash.module.get();
  int status = engine::kStatusOk;

  std::mt19937 random(1);
  std::vector<uint8_t> image(kImageSize);
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());

  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  for (uint32_t offset = 0; offset < kImageSize; offset += kImageBlock) {
    status = flash.engine.FlashWrite(offset, image.data() + offset, kImageBlock);
    if (status != engine::kStatusOk) return Fail("write", status);
  }
  const double writeSeconds = Seconds(start);
  uint16_t crc = 0;
  const auto crcStart = Clock::now();
  status = flash.engine.FlashCrc(0, kImageSize, 0xFFFF, crc);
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

  flash.engine.FlashClose();
  flash.engine.SessionClose();
  flash.module.reset();
  // Module time counts only in realtime mode.
  const bool gaps = fast || PollGaps();
  return programmed && gaps ? 0 : 1;
}
