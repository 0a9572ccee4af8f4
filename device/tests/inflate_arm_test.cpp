// The block decoder built as the burner builds it, run on the simulator's ARM core: round
// trips of blocks of several kinds, a damaged block whose output stays within its
// bounds, and the decoder's cost counted on the emulated core (instructions and ARM7TDMI
// cycles by the simulator's timing model), held against the fastest line.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "block_samples.h"
#include "common/inflate.h"
#include "deflate_block.h"
#include "inflate_program_symbols.h"
#include "sim/cpu.h"
#include "sim/module_clock.h"

extern const unsigned char kInflateProgram[];
extern const std::size_t kInflateProgram_length;

namespace device_test {
namespace {

using Bytes = std::vector<uint8_t>;

// The program sits at 0 with its data; the stack grows down from the input.
constexpr uint32_t kInput = 0x10000;
constexpr uint32_t kOutput = 0x18000;
constexpr uint32_t kRoom = 0x8000;  // bytes for each of input and output
constexpr uint32_t kRamSize = kOutput + kRoom;
constexpr uint8_t kUnwritten = 0x5A;

// The module's core clock, and the most that the line brings per second (921600 bit/s,
// ten bits a byte).
constexpr double kCoreHz = 49'107'000;
constexpr double kFastestLineBytesPerSecond = 92'160;

class NoDevices : public sim::Cpu::Devices {
 public:
  uint32_t ReadRegister(uint32_t, unsigned) override { return 0; }
  void WriteRegister(uint32_t, unsigned, uint32_t) override {}
  uint32_t ReadFlash(uint32_t, unsigned) override { return 0; }
  void WriteFlash(uint32_t, unsigned, uint32_t) override {}
};

struct ArmRun {
  uint32_t status = ~0u;
  uint32_t output_length = 0;
  uint32_t input_used = 0;
  Bytes block;  // the output area, all of it
  uint64_t cycles = 0;  // on the module clock
};

// Runs the program once over input, with an output block of capacity bytes.
ArmRun RunOnCore(const Bytes& input, uint32_t capacity) {
  ArmRun run;
  NoDevices devices;
  sim::Cpu::Layout layout;
  layout.ram_size = kRamSize;
  std::string error;
  std::unique_ptr<sim::Cpu> cpu = sim::Cpu::Create(layout, devices, error);
  EXPECT_TRUE(cpu) << error;
  if (!cpu || input.size() > kRoom || capacity > kRoom) return run;
  const Bytes unwritten(kRoom, kUnwritten);
  const uint32_t job[4] = {kInput, static_cast<uint32_t>(input.size()), kOutput, capacity};
  EXPECT_TRUE(cpu->WriteMemory(0, kInflateProgram, kInflateProgram_length));
  EXPECT_TRUE(cpu->WriteMemory(kInput, input.data(), input.size()));
  EXPECT_TRUE(cpu->WriteMemory(kOutput, unwritten.data(), unwritten.size()));
  EXPECT_TRUE(cpu->WriteMemory(kInflateJob, reinterpret_cast<const uint8_t*>(job), sizeof job));
  sim::ModuleClock clock;
  EXPECT_TRUE(cpu->KeepTime(clock, 32));
  cpu->StartAt(0, kInput);
  EXPECT_EQ(cpu->Run(), sim::Cpu::Stop::RomEntry) << cpu->CrashReason();
  uint32_t results[3] = {};
  EXPECT_TRUE(cpu->ReadMemory(kInflateJob + sizeof job, reinterpret_cast<uint8_t*>(results), sizeof results));
  run.status = results[0];
  run.output_length = results[1];
  run.input_used = results[2];
  run.block.resize(kRoom);
  EXPECT_TRUE(cpu->ReadMemory(kOutput, run.block.data(), run.block.size()));
  run.cycles = static_cast<uint64_t>(static_cast<double>(clock.Now()) / sim::timing::kNsPerCycle + 0.5);
  return run;
}

struct Block {
  std::string name;
  Bytes bytes;
};

std::vector<Block> MeasuredBlocks() {
  constexpr uint32_t kBlock = 16384;
  std::vector<Block> blocks = {
      {"random", SampleBlock(Kind::kRandom, kBlock)},
      {"erased (0xFF)", SampleBlock(Kind::kErased, kBlock)},
      {"NMEA text", SampleBlock(Kind::kText, kBlock)},
      {"burner image", Bytes(kBurnerImage, kBurnerImage + kBurnerImage_length)},
  };
  const Bytes firmware = FirmwareImage();
  if (firmware.size() >= 2 * kBlock) {
    blocks.push_back({"firmware, first block", Bytes(firmware.begin(), firmware.begin() + kBlock)});
    const auto middle = firmware.begin() + static_cast<long>(firmware.size() / 2 / kBlock * kBlock);
    blocks.push_back({"firmware, middle block", Bytes(middle, middle + kBlock)});
  }
  return blocks;
}

// Prints the ratio and cost of each block, and holds the cost against the fastest line
// (921600 bit/s): the core must turn out a block's bytes in less than half the time that
// the line takes to bring them uncompressed, and a block that the line brings compressed
// at least a fifth smaller (the line is the bottleneck then, not the flash) faster than
// the line brings its compressed bytes.
TEST(InflateArmTest, DecodesBlocksFasterThanTheFastestLine) {
  const double cycles_per_line_byte = kCoreHz / kFastestLineBytesPerSecond;
  std::printf("%-24s %7s %7s %6s %12s %11s %11s\n", "block", "bytes", "packed", "ratio", "cycles", "cyc/out B",
              "cyc/in B");
  for (const Block& block : MeasuredBlocks()) {
    SCOPED_TRACE(block.name);
    const Bytes stream = marovale::DeflateBlock(block.bytes.data(), block.bytes.size());
    const ArmRun run = RunOnCore(stream, static_cast<uint32_t>(block.bytes.size()));
    EXPECT_EQ(run.status, static_cast<uint32_t>(raw_deflate::Status::kOk));
    EXPECT_EQ(run.input_used, stream.size());
    ASSERT_EQ(run.output_length, block.bytes.size());
    EXPECT_TRUE(std::equal(block.bytes.begin(), block.bytes.end(), run.block.begin()));
    const double per_output = static_cast<double>(run.cycles) / static_cast<double>(block.bytes.size());
    const double per_input = static_cast<double>(run.cycles) / static_cast<double>(stream.size());
    std::printf("%-24s %7zu %7zu %6.3f %12llu %11.1f %11.1f\n", block.name.c_str(), block.bytes.size(),
                stream.size(), static_cast<double>(stream.size()) / static_cast<double>(block.bytes.size()),
                static_cast<unsigned long long>(run.cycles), per_output, per_input);
    EXPECT_LT(per_output, cycles_per_line_byte / 2) << "block bytes come out slower than the fastest line";
    if (stream.size() * 5 >= block.bytes.size()) {
      EXPECT_LT(per_input, cycles_per_line_byte) << "decodes slower than the fastest line brings the stream";
    }
  }
}

// A cut stream and a block too small for the stream, on the core: the status says so and
// nothing past the block's capacity changes.
TEST(InflateArmTest, DamagedStreamsStayInTheirBlock) {
  const Bytes original = SampleBlock(Kind::kCode, 8192);
  const Bytes stream = marovale::DeflateBlock(original.data(), original.size());
  struct Case {
    const char* name;
    Bytes input;
    uint32_t capacity;
    raw_deflate::Status status;
  } cases[] = {
      {"cut in half", Bytes(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2)), 8192,
       raw_deflate::Status::kTruncated},
      {"block too small", stream, 5000, raw_deflate::Status::kOutputFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArmRun run = RunOnCore(c.input, c.capacity);
    EXPECT_EQ(run.status, static_cast<uint32_t>(c.status));
    ASSERT_LE(run.output_length, c.capacity);
    EXPECT_TRUE(std::equal(run.block.begin(), run.block.begin() + run.output_length, original.begin()));
    EXPECT_TRUE(std::all_of(run.block.begin() + c.capacity, run.block.end(), [](uint8_t b) { return b == kUnwritten; }));
  }
}

}  // namespace
}  // namespace device_test
