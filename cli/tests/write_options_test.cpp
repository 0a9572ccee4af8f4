// marovaleflash write's options as a user runs them, against simulated modules that
// this test holds: which sectors --erase and --skip-identical erase and program (from
// the simulator's trace), the line speed that --speed sets (the loader's divisor
// writes), refused speeds, --speed auto, and several modules at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "device/common/module_registers.h"
#include "device/common/protocol.h"
#include "flash_bank.h"
#include "sim/module.h"
#include "subprocess.h"
#include "test_bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ProcessResult;
using test_support::RunProcess;
using Bytes = std::vector<uint8_t>;

// AM29LV800BB: 16, 8, 8 and 32 KiB, then 15 sectors of 64 KiB.
constexpr uint32_t kSectorStarts[] = {0x0, 0x4000, 0x6000, 0x8000, 0x10000, 0x20000};
constexpr uint32_t kFlashSectors = 19;
constexpr uint32_t kImageSize = 0x19000;  // into sector 4

using test_support::RandomBytes;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sector index that holds a flash offset, for the sectors that the image covers.
uint32_t SectorOf(uint32_t offset) {
  if (offset >= kSectorStarts[5]) return 5 + (offset - kSectorStarts[5]) / 0x10000;
  return static_cast<uint32_t>(std::upper_bound(std::begin(kSectorStarts), std::end(kSectorStarts), offset) -
                               std::begin(kSectorStarts)) - 1;
}

// What a run did to the flash, from the trace.
struct Effect {
  std::set<uint32_t> erased;      // sector indexes
  std::set<uint32_t> programmed;  // sector indexes that got programmed bytes
  std::vector<uint16_t> divisors;  // UART divisor writes, in order
};

class WriteOptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/marovale-write-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    image_ = RandomBytes(kImageSize, 12);
    imagePath_ = (dir_ / "image.bin").string();
    std::ofstream(imagePath_, std::ios::binary).write(reinterpret_cast<const char*>(image_.data()), image_.size());
  }
  void TearDown() override {
    modules_.clear();
    fs::remove_all(dir_);
  }

  sim::Module& StartModule(uint8_t chipId = 0x22) {
    sim::ModuleOptions options;
    options.flash_part = "AM29LV800BB";
    options.chip.chip_id = chipId;
    options.trace_line_bytes = false;
    std::string error;
    modules_.push_back(sim::Module::Create(options, error));
    EXPECT_TRUE(modules_.back()) << error;
    modules_.back()->Start();
    return *modules_.back();
  }

  static void SetFlash(sim::Module& module, uint32_t offset, const Bytes& bytes) {
    module.Call([&] { module.flash()->SetContents(offset, bytes); });
  }
  static Bytes Flash(sim::Module& module, uint32_t offset, uint32_t length) {
    Bytes bytes;
    module.Call([&] { bytes = module.flash()->Contents(offset, length); });
    return bytes;
  }

  static Effect TakeEffect(sim::Module& module) {
    Effect effect;
    for (const sim::TraceEvent& event : module.trace().Take()) {
      if (event.kind == sim::TraceKind::FlashErase) effect.erased.insert(SectorOf(event.address));
      if (event.kind == sim::TraceKind::FlashProgram) effect.programmed.insert(SectorOf(event.address));
      if (event.kind == sim::TraceKind::RegisterWrite && event.address == regs::kUartDivisor) {
        effect.divisors.push_back(static_cast<uint16_t>(event.value));
      }
    }
    return effect;
  }

  ProcessResult Write(const std::vector<std::string>& ports, std::vector<std::string> options) {
    std::vector<std::string> args = {"write"};
    for (const std::string& port : ports) args.insert(args.end(), {"--port", port});
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(imagePath_);
    return RunProcess(MAROVALEFLASH, args, 180s);
  }

  fs::path dir_;
  Bytes image_;
  std::string imagePath_;
  std::vector<std::unique_ptr<sim::Module>> modules_;
};

std::set<uint32_t> Range(uint32_t first, uint32_t last) {
  std::set<uint32_t> indexes;
  for (uint32_t i = first; i <= last; ++i) indexes.insert(i);
  return indexes;
}

// On a written flash: what each option erases and programs, the divisor that the
// loader gets for the burner phase, and what is left of the old flash beyond the image.
TEST_F(WriteOptionsTest, EachOptionShowsInTheTrace) {
  const Bytes old = RandomBytes(0x100000, 7);
  Bytes nearlyImage = image_;  // one byte off in sectors 0, 2 and 4
  for (uint32_t offset : {0x1234u, 0x7FFFu, 0x18FFFu}) nearlyImage[offset] ^= 0x5A;
  const struct {
    const char* name;
    std::vector<std::string> options;
    const Bytes& before;  // the flash's first bytes before the run (the rest: old)
    std::set<uint32_t> erased, programmed;
    uint16_t burnerDivisor;
    bool keepsTheRest;  // the flash beyond the image's sectors stays as it was
  } kCases[] = {
      {"default", {}, old, Range(0, kFlashSectors - 1), Range(0, 4), 428, false},
      {"erase needed", {"--erase", "needed"}, old, Range(0, 4), Range(0, 4), 428, true},
      {"erase needed at 460800", {"--erase", "needed", "--speed", "460800"}, old, Range(0, 4), Range(0, 4), 108, true},
      {"skip identical", {"--skip-identical", "--speed", "921600"}, nearlyImage, {0, 2, 4}, {0, 2, 4}, 52, true},
      {"skip identical, all identical", {"--skip-identical"}, image_, {}, {}, 428, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    modules_.clear();
    sim::Module& module = StartModule();
    SetFlash(module, 0, old);
    SetFlash(module, 0, c.before);
    module.trace().Take();
    const ProcessResult result = Write({module.PortPath()}, c.options);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const Effect effect = TakeEffect(module);
    EXPECT_EQ(effect.erased, c.erased);
    EXPECT_EQ(effect.programmed, c.programmed);
    EXPECT_NE(std::find(effect.divisors.begin(), effect.divisors.end(), c.burnerDivisor), effect.divisors.end())
        << testing::PrintToString(effect.divisors);
    EXPECT_EQ(Flash(module, 0, kImageSize), image_);
    const Bytes rest = Flash(module, kSectorStarts[5], 0x100000 - kSectorStarts[5]);
    EXPECT_EQ(rest == Bytes(old.begin() + kSectorStarts[5], old.end()), c.keepsTheRest);
    if (Has(c.name, "skip")) {
      EXPECT_TRUE(Has(result.out, "Identical sectors left alone: " + std::to_string(5 - c.erased.size()) + " of 5"))
          << result.out;
    }
  }
}

// A one-byte difference anywhere in a sector is found, in sectors of every size, also
// where a sector's first or last byte differs or the image ends inside the sector.
TEST_F(WriteOptionsTest, SkipIdenticalFindsASingleChangedByteInEachOfSeveralSectors) {
  sim::Module& module = StartModule();
  Bytes flash = image_;
  const uint32_t kChanged[] = {0x0, 0x5FFF, 0x6000, 0xFFFF, 0x18FFF};  // sectors 0, 1, 2, 3 and 4
  for (uint32_t offset : kChanged) flash[offset] = static_cast<uint8_t>(~flash[offset]);
  SetFlash(module, 0, flash);
  module.trace().Take();
  const ProcessResult result = Write({module.PortPath()}, {"--skip-identical"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  const Effect effect = TakeEffect(module);
  EXPECT_EQ(effect.erased, Range(0, 4));
  EXPECT_EQ(Flash(module, 0, kImageSize), image_);

  // Only the 32 KiB sector differs now, in one bit.
  flash = image_;
  flash[0x9ABC] ^= 0x01;
  SetFlash(module, 0x8000, Bytes(flash.begin() + 0x8000, flash.begin() + 0x10000));
  module.trace().Take();
  const ProcessResult again = Write({module.PortPath()}, {"--skip-identical"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  const Effect second = TakeEffect(module);
  EXPECT_EQ(second.erased, std::set<uint32_t>{3});
  EXPECT_EQ(second.programmed, std::set<uint32_t>{3});
  EXPECT_EQ(Flash(module, 0, kImageSize), image_);
}

// Speeds that no chip reaches, or that the port's table lacks, are refused before the
// port is touched; a speed that only other chips reach runs at 115200 with a warning.
TEST_F(WriteOptionsTest, SpeedsRefusedAndFallenBackFrom) {
  sim::Module& module = StartModule(0x23);
  const struct {
    const char* speed;
    const char* says;
  } kRefused[] = {
      {"1152000", "--speed 1152000 works on no chip"},
      {"3500000", "--speed 3500000 works on no chip"},
      {"300000", "--speed 300000 is not a speed of the serial port's table"},
      {"fast", "--speed fast is not a number"},
      {"-115200", "--speed -115200 is not a speed of the serial port's table"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.speed);
    const ProcessResult result = Write({module.PortPath()}, {"--speed", c.speed});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Has(result.err, c.says)) << result.err;
  }
  EXPECT_EQ(module.LineBytes(sim::Direction::FromHost), 0u) << "nothing reached the module";

  const ProcessResult help = RunProcess(MAROVALEFLASH, {"write", "--help"});
  for (const char* line : {"  460800     112   -4.8 %  no           108   -1.3 %  works\n",
                           "  1500000     32   +2.3 %  works         32   +2.3 %  works\n"}) {
    EXPECT_TRUE(Has(help.out, line)) << line << " in\n" << help.out;
  }

  // Chip 0x23 misses 460800 (divisor 112): the burner phase runs at 115200 (divisor 432).
  module.trace().Take();
  const ProcessResult result = Write({module.PortPath()}, {"--speed", "460800", "--erase", "needed"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(Has(result.err, "warning: chip 0x23 does not reach 460800 bit/s within 3 %; writing at 115200 bit/s"))
      << result.err;
  const Effect effect = TakeEffect(module);
  EXPECT_NE(std::find(effect.divisors.begin(), effect.divisors.end(), 432), effect.divisors.end());
  EXPECT_EQ(std::find(effect.divisors.begin(), effect.divisors.end(), 112), effect.divisors.end());
  EXPECT_EQ(Flash(module, 0, kImageSize), image_);

  // The port's speeds above 921600 reach the module too: 1000000 is divisor 48 on 0x23.
  const ProcessResult million = Write({module.PortPath()}, {"--speed", "1000000"});
  EXPECT_EQ(million.exitCode, 0) << million.out << million.err;
  const Effect millionEffect = TakeEffect(module);
  EXPECT_NE(std::find(millionEffect.divisors.begin(), millionEffect.divisors.end(), 48), millionEffect.divisors.end());
}

// --speed auto: the session opens at 115200, then the burner tries the fastest speed
// of the table that the chip makes, stepping down past those that it misses; the
// speed taken carries the whole write, and every speed above it says why it was
// passed over.
TEST_F(WriteOptionsTest, AutoSpeedTakesTheFastestThatTheChipMakes) {
  const struct {
    uint8_t chip;
    uint16_t divisor;  // of the speed taken
    std::vector<std::string> says;
  } kCases[] = {
      {0x22, 12, {"4000000 bit/s: taken, a line test passed both ways",
                  "Line speed 4000000 bit/s, the fastest that passed a line test"}},
      {0x23, 16, {"4000000 bit/s: passed over, chip 0x23 misses it by -23.3 %",
                  "3500000 bit/s: passed over, chip 0x23 misses it by -12.3 %",
                  "3000000 bit/s: taken, a line test passed both ways",
                  "Line speed 3000000 bit/s, the fastest that passed a line test"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.chip);
    sim::Module& module = StartModule(c.chip);
    module.trace().Take();
    const ProcessResult result = Write({module.PortPath()}, {"--speed", "auto", "--erase", "needed"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    for (const std::string& line : c.says) EXPECT_TRUE(Has(result.out, line)) << line << " in\n" << result.out;
    EXPECT_FALSE(Has(result.out, "line failure")) << result.out;
    const Effect effect = TakeEffect(module);
    ASSERT_FALSE(effect.divisors.empty());
    EXPECT_EQ(effect.divisors.back(), c.divisor);
    EXPECT_EQ(Flash(module, 0, kImageSize), image_);
    EXPECT_TRUE(module.WaitForMode(sim::ModuleMode::Nmea, 3s));
  }
}

// A module that traces its line bytes, for the tests that aim a fault at one frame: a
// first run tells where the frame lies among the bytes of one direction, and a run again
// sends the same bytes up to there.
std::unique_ptr<sim::Module> TracingModule() {
  sim::ModuleOptions options;
  options.flash_part = "AM29LV800BB";
  std::string error;
  std::unique_ptr<sim::Module> module = sim::Module::Create(options, error);
  EXPECT_TRUE(module) << error;
  if (module) module->Start();
  return module;
}

// The bytes that crossed in that direction during a run, and the line's count before it.
struct RunBytes {
  uint64_t before = 0;
  Bytes bytes;
};
RunBytes BytesOfARun(sim::Module& module, sim::Direction direction, const std::function<void()>& run) {
  RunBytes result;
  result.before = module.LineBytes(direction);
  module.trace().Take();
  run();
  const sim::TraceKind kind = direction == sim::Direction::FromHost ? sim::TraceKind::LineFromHost
                                                                    : sim::TraceKind::LineToHost;
  for (const sim::TraceEvent& event : module.trace().Take()) {
    if (event.kind == kind) result.bytes.push_back(static_cast<uint8_t>(event.value));
  }
  EXPECT_EQ(module.LineBytes(direction) - result.before, result.bytes.size());
  return result;
}

// Where each frame that starts with `head` starts among the bytes.
std::vector<uint64_t> FramesStarting(const Bytes& bytes, const Bytes& head) {
  std::vector<uint64_t> at;
  for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), head.begin(), head.end())) != bytes.end(); ++it) {
    at.push_back(static_cast<uint64_t>(it - bytes.begin()));
  }
  return at;
}

// A try whose line test the line garbles (a host byte of that frame corrupted) ends back
// at 115200 by itself; auto steps down to the next speed, and the write goes on there
// without a line failure counted.
TEST_F(WriteOptionsTest, AutoSpeedStepsDownPastATryThatTheLineGarbles) {
  std::unique_ptr<sim::Module> module = TracingModule();
  ASSERT_TRUE(module);
  const RunBytes first = BytesOfARun(*module, sim::Direction::FromHost, [&] {
    EXPECT_EQ(Write({module->PortPath()}, {"--speed", "auto"}).exitCode, 0);
  });
  // 259 payload bytes: the opcode, the count and 256 bytes of pattern.
  const std::vector<uint64_t> lineTests = FramesStarting(first.bytes, {0x01, 0x03, wire::kOpLineTest, 0x01, 0x00});
  ASSERT_FALSE(lineTests.empty());

  ASSERT_TRUE(module->WaitForMode(sim::ModuleMode::Nmea, 3s));
  sim::LineFault fault;
  fault.direction = sim::Direction::FromHost;
  fault.index = module->LineBytes(sim::Direction::FromHost) + lineTests.front() + 40;
  module->AddLineFault(fault);
  module->trace().Take();
  const ProcessResult result = Write({module->PortPath()}, {"--speed", "auto", "--erase", "needed"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  for (const char* line : {"4000000 bit/s: tried, the line garbled the line test; back at the speed before",
                           "3000000 bit/s: taken, a line test passed both ways"}) {
    EXPECT_TRUE(Has(result.out, line)) << line << " in\n" << result.out;
  }
  EXPECT_FALSE(Has(result.out, "line failure")) << result.out;
  const Effect effect = TakeEffect(*module);
  ASSERT_FALSE(effect.divisors.empty());
  EXPECT_EQ(effect.divisors.back(), 16);
  EXPECT_EQ(Flash(*module, 0, kImageSize), image_);
  EXPECT_TRUE(module->WaitForMode(sim::ModuleMode::Nmea, 3s));
}

// In a run at a speed picked by trying, line failures (a byte of two block requests
// lost) are mended, and after the second the burner steps down one speed and the run
// says so; the image is written and verified at the slower speed. The second fault lies
// eight blocks after the first: the first mending's own bytes move it, but not out of
// the blocks.
TEST_F(WriteOptionsTest, AutoSpeedStepsDownAfterRepeatedLineFailures) {
  const Bytes image = RandomBytes(256 * 1024, 13);
  std::ofstream(imagePath_, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(image.data()), image.size());
  std::unique_ptr<sim::Module> module = TracingModule();
  ASSERT_TRUE(module);
  const RunBytes first = BytesOfARun(*module, sim::Direction::FromHost, [&] {
    EXPECT_EQ(Write({module->PortPath()}, {"--speed", "auto"}).exitCode, 0);
  });
  // Write-block requests of a plain block of 16 KiB (random bytes do not compress).
  const uint32_t payload = wire::kWriteBlockHeader + wire::kBlockSize;
  const std::vector<uint64_t> blocks = FramesStarting(
      first.bytes, {static_cast<uint8_t>(payload >> 8), static_cast<uint8_t>(payload), wire::kOpWriteBlock});
  ASSERT_EQ(blocks.size(), 16u);

  ASSERT_TRUE(module->WaitForMode(sim::ModuleMode::Nmea, 3s));
  SetFlash(*module, 0, Bytes(image.size(), 0xFF));
  const uint64_t start = module->LineBytes(sim::Direction::FromHost);
  for (size_t block : {1, 9}) {
    sim::LineFault fault;
    fault.kind = sim::LineFault::Kind::Drop;
    fault.direction = sim::Direction::FromHost;
    fault.index = start + blocks[block] + 1000;
    module->AddLineFault(fault);
  }
  const ProcessResult result = Write({module->PortPath()}, {"--speed", "auto", "--erase", "needed"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  for (const char* line : {"4000000 bit/s: taken, a line test passed both ways",
                           "2 line failures mended: stepped down to 3000000 bit/s"}) {
    EXPECT_TRUE(Has(result.out, line)) << line << " in\n" << result.out;
  }
  EXPECT_EQ(Flash(*module, 0, static_cast<uint32_t>(image.size())), image);
  EXPECT_TRUE(module->WaitForMode(sim::ModuleMode::Nmea, 3s));
}

// Several modules with --skip-identical: each worker gets the options as they were
// given, and the module that already holds the image is left alone. The image fills
// sector 0 only, so that two simulators at once stay quick.
TEST_F(WriteOptionsTest, SeveralModulesSkippingIdentical) {
  const Bytes image(image_.begin(), image_.begin() + 0x4000);
  std::ofstream(imagePath_, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(image.data()), image.size());
  std::vector<std::string> ports;
  for (int i = 0; i < 2; ++i) ports.push_back(StartModule().PortPath());
  SetFlash(*modules_[0], 0, image);
  const ProcessResult result = Write(ports, {"--skip-identical"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(Has(result.out, "[" + ports[0] + "] Identical sectors left alone: 1 of 1")) << result.out;
  for (const auto& module : modules_) EXPECT_EQ(Flash(*module, 0, 0x4000), image);
}

// The firmware-like sample image in large blocks, compressed by default and plain with
// --no-compress, with the other options and on two modules at once. The run log tells
// the stream bytes that went out: fewer than the bytes written when compressed (the
// image's code shrinks to about two thirds), all of them when not.
TEST_F(WriteOptionsTest, TheFirmwareImageGoesInBlocks) {
  std::ifstream file(MAROVALE_FIRMWARE_IMAGE, std::ios::binary);
  image_.assign(std::istreambuf_iterator<char>(file), {});
  ASSERT_GE(image_.size(), 0x10000u) << MAROVALE_FIRMWARE_IMAGE;
  imagePath_ = MAROVALE_FIRMWARE_IMAGE;
  const auto size = static_cast<uint32_t>(image_.size());
  Bytes nearlyImage = image_;  // one byte off in the 32 KiB sector 3
  nearlyImage[0x8005] ^= 0x5A;
  const Bytes old = RandomBytes(0x100000, 8);
  const struct {
    const char* name;
    std::vector<std::string> options;
    const Bytes& before;
    size_t ports;
    uint32_t written;  // image bytes programmed
    bool compressed;
  } kCases[] = {
      {"default", {}, old, 1, size, true},
      {"no compress at 921600", {"--no-compress", "--speed", "921600"}, old, 1, size, false},
      {"erase needed at 460800, no compress", {"--erase", "needed", "--speed", "460800", "--no-compress"}, old, 1, size,
       false},
      {"skip identical", {"--skip-identical"}, nearlyImage, 1, 0x8000, true},
      {"skip identical, no compress", {"--skip-identical", "--no-compress"}, nearlyImage, 1, 0x8000, false},
      {"two modules, erase needed at 460800", {"--erase", "needed", "--speed", "460800"}, old, 2, size, true},
  };
  const std::regex blocks(R"("blocks":\{"stream":([0-9]+),"resends":([0-9]+)\})");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    modules_.clear();
    std::vector<std::string> ports;
    for (size_t i = 0; i < c.ports; ++i) {
      sim::Module& module = StartModule();
      SetFlash(module, 0, old);
      SetFlash(module, 0, c.before);
      ports.push_back(module.PortPath());
    }
    const std::string log = (dir_ / (std::string(c.name) + ".jsonl")).string();
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--log", log});
    const ProcessResult result = Write(ports, options);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    for (const auto& module : modules_) EXPECT_EQ(Flash(*module, 0, size), image_);

    std::ifstream lines(log);
    size_t logged = 0;
    for (std::string line; std::getline(lines, line); ++logged) {
      std::smatch match;
      ASSERT_TRUE(std::regex_search(line, match, blocks)) << line;
      const uint64_t stream = std::stoull(match[1]);
      if (c.compressed) {
        EXPECT_LT(stream, c.written) << line;
      } else {
        EXPECT_EQ(stream, c.written) << line;
      }
      EXPECT_EQ(match[2], "0") << line;
    }
    EXPECT_EQ(logged, c.ports);
  }
}

// Three modules at once, the second failing to program: the other two are written, the
// summary has a row per port, and the exit code is the failing module's.
TEST_F(WriteOptionsTest, ThreeModulesAtOnceWithOneFaulted) {
  std::vector<std::string> ports;
  for (int i = 0; i < 3; ++i) ports.push_back(StartModule().PortPath());
  modules_[1]->Call([&] { modules_[1]->flash()->FailProgramAt(0x8100); });
  const ProcessResult result = Write(ports, {"--erase", "needed", "--speed", "460800"});
  EXPECT_EQ(result.exitCode, 5) << result.out << result.err;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(ports[i]);
    EXPECT_TRUE(Has(result.out, "[" + ports[i] + "] One AMD AM29LV800BB chip found")) << result.out;
    const std::regex row(ports[i] + R"( +AMD AM29LV800BB +[0-9.]+ s  )" +
                         (i == 1 ? R"(failed \(exit 5\): Error: Flash write error)" : "verified"));
    EXPECT_TRUE(std::regex_search(result.out, row)) << result.out;
    EXPECT_EQ(Flash(*modules_[i], 0, kImageSize) == image_, i != 1);
    EXPECT_TRUE(modules_[i]->WaitForMode(sim::ModuleMode::Nmea, 3s));
  }
  EXPECT_TRUE(Has(result.err, "1 of 3 modules failed; exit code 5 is that of " + ports[1])) << result.err;

  const ProcessResult twice = Write({ports[0], ports[0]}, {});
  EXPECT_EQ(twice.exitCode, 2);
  EXPECT_TRUE(Has(twice.err, "is given twice")) << twice.err;
  const ProcessResult info = RunProcess(MAROVALEFLASH, {"info", "--port", ports[0], "--port", ports[2]});
  EXPECT_EQ(info.exitCode, 2) << info.out << info.err;
}

}  // namespace
