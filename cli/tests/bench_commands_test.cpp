// The bench subcommands as a user runs them (info, read, verify, erase, reset, the run
// log), against a simulated module that this test holds: the happy paths, a fault on
// the way for each, and the module back in its NMEA firmware after every run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "device_images.h"
#include "engine/session.h"
#include "flash_bank.h"
#include "sim/host_port.h"
#include "sim/module.h"
#include "subprocess.h"
#include "test_bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ProcessResult;
using test_support::RunProcess;
using Bytes = std::vector<uint8_t>;

using test_support::RandomBytes;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class BenchCommands : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/marovale-bench-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    module_.reset();
    fs::remove_all(dir_);
  }

  void StartModule(const std::string& part = "AM29LV800BB", uint8_t chipId = 0x22) {
    sim::ModuleOptions options;
    options.flash_part = part;
    options.chip.chip_id = chipId;
    std::string error;
    module_ = sim::Module::Create(options, error);
    ASSERT_TRUE(module_) << error;
    module_->Start();
  }

  ProcessResult Run(std::vector<std::string> args, std::chrono::milliseconds timeout = 120s, int signal = SIGKILL,
                    const std::string& stopWhenOut = {}) {
    args.insert(args.begin() + 1, {"--port", module_->PortPath()});
    return RunProcess(MAROVALEFLASH, args, timeout, signal, stopWhenOut);
  }

  void SetFlash(const Bytes& bytes) { module_->Call([&] { module_->flash()->SetContents(0, bytes); }); }
  Bytes Flash(uint32_t offset, uint32_t length) {
    Bytes bytes;
    module_->Call([&] { bytes = module_->flash()->Contents(offset, length); });
    return bytes;
  }

  // After every run the module is back in its NMEA firmware.
  void ExpectNmea() { EXPECT_TRUE(module_->WaitForMode(sim::ModuleMode::Nmea, 3s)) << "the module stayed in the burner"; }

  std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  std::vector<fs::path> FilesInDir() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_)) files.push_back(entry.path().filename());
    return files;
  }

  fs::path dir_;
  std::unique_ptr<sim::Module> module_;
};

TEST_F(BenchCommands, InfoShowsTheChipThePartAndTheSectorMap) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const ProcessResult result = Run({"info"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  for (const char* line : {"Chip:        neither 0x23 nor 0x30 (the loader reports 0x00), RF variant 2, GRF3w clock 26000000 Hz", "Flash:       AMD AM29LV800BB (maker id 0x0001, device id 0x225B)",
                           "Total size:  1048576 bytes (1 MiB)", "Sectors:     19",
                           "  1-2        0x004000  0x007FFF  2 x 8 KiB", "  4-18       0x010000  0x0FFFFF  15 x 64 KiB"}) {
    EXPECT_TRUE(Has(result.out, line)) << line << " in\n" << result.out;
  }
  ExpectNmea();

  // A flash that the burner does not know: the open fails, the session still ends.
  module_->Call([&] { module_->flash()->ReportIds(0, 0x0001, 0x1234); });
  const ProcessResult unknown = Run({"info"});
  EXPECT_EQ(unknown.exitCode, 4);
  EXPECT_TRUE(Has(unknown.err, "cannot open the flash: Unknown flash type")) << unknown.err;
  ExpectNmea();
}

TEST_F(BenchCommands, ReadBacksUpARangeCheckedByTheModulesCrc) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const Bytes flash = RandomBytes(0x100000, 1);
  SetFlash(flash);
  const fs::path out = dir_ / "backup.bin";
  const std::string log = (dir_ / "runs.jsonl").string();
  const ProcessResult result = Run({"read", out.string(), "--offset", "0x1FF3", "--length", "5000", "--log", log});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadFile(out), Bytes(flash.begin() + 0x1FF3, flash.begin() + 0x1FF3 + 5000));
  EXPECT_TRUE(Has(result.out, "the module's agrees")) << result.out;
  ExpectNmea();

  // The run log: one whole JSON line per run.
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  for (const char* field : {"\"subcommand\":\"read\"", "\"size\":5000", "\"part\":\"AMD AM29LV800BB\"", "\"chips\":1",
                            "\"result\":0", "\"seconds\":"}) {
    EXPECT_TRUE(Has(line, field)) << field << " in " << line;
  }
  EXPECT_EQ(line.front(), '{');
  EXPECT_EQ(line.back(), '}');
  EXPECT_FALSE(std::getline(in, line));

  // A range beyond the flash is refused before anything is read.
  const ProcessResult beyond = Run({"read", (dir_ / "beyond.bin").string(), "--offset", "0xFFFFF", "--length", "2"});
  EXPECT_EQ(beyond.exitCode, 2);
  EXPECT_TRUE(Has(beyond.err, "is not inside the flash")) << beyond.err;
  EXPECT_FALSE(fs::exists(dir_ / "beyond.bin"));
  ExpectNmea();
}

// An interrupted read never leaves a file under the real name: SIGINT cleans up and
// says so; even SIGKILL leaves at most the temporary file beside it.
TEST_F(BenchCommands, AnInterruptedReadLeavesNoFileUnderTheRealName) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const fs::path out = dir_ / "backup.bin";
  const ProcessResult interrupted = Run({"read", out.string()}, 5s, SIGINT);
  EXPECT_EQ(interrupted.exitCode, 5) << interrupted.err;
  EXPECT_TRUE(Has(interrupted.err, "interrupted; nothing written to")) << interrupted.err;
  EXPECT_TRUE(FilesInDir().empty()) << testing::PrintToString(FilesInDir());
  ExpectNmea();

  const ProcessResult killed = Run({"read", out.string()}, 5s, SIGKILL);
  EXPECT_EQ(killed.exitCode, -1);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(BenchCommands, VerifyFindsASingleChangedByteInALargeImage) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const Bytes image = RandomBytes(768 * 1024 + 5, 2);
  const std::string path = WriteFile("image.bin", image);
  SetFlash(image);
  ProcessResult result = Run({"verify", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Has(result.out, "Equal: the flash holds the image")) << result.out;
  ExpectNmea();

  Bytes changed = image;
  changed[0x9ABCD] ^= 0x10;
  SetFlash(changed);
  result = Run({"verify", path});
  EXPECT_EQ(result.exitCode, 7) << result.err;
  char expected[128];
  std::snprintf(expected, sizeof expected, "first difference at 0x09ABCD: the flash holds 0x%02X, the image 0x%02X",
                changed[0x9ABCD], image[0x9ABCD]);
  EXPECT_TRUE(Has(result.out, expected)) << result.out;
  ExpectNmea();
}

TEST_F(BenchCommands, EraseCoversTheRangeOrTheWholeFlash) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const Bytes old(0x100000, 0x00);
  SetFlash(old);
  // 0x5000..0x8FFF touches the 8 KiB sectors at 0x4000 and 0x6000 and the 32 KiB one at 0x8000.
  ProcessResult result = Run({"erase", "--offset", "0x5000", "--length", "0x4000"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const Bytes flash = Flash(0, 0x20000);
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 0x4000, [](uint8_t b) { return b == 0x00; }));
  EXPECT_TRUE(std::all_of(flash.begin() + 0x4000, flash.begin() + 0x10000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(flash.begin() + 0x10000, flash.end(), [](uint8_t b) { return b == 0x00; }));
  ExpectNmea();

  const ProcessResult outside = Run({"erase", "--offset", "0x100000", "--length", "1"});
  EXPECT_EQ(outside.exitCode, 2);
  EXPECT_TRUE(Has(outside.err, "is not inside the flash")) << outside.err;
  ExpectNmea();

  module_->Call([&] { module_->flash()->FailEraseAt(0x30000); });
  const ProcessResult failing = Run({"erase", "--quiet"});
  EXPECT_EQ(failing.exitCode, 5);
  EXPECT_TRUE(Has(failing.err, "erasing the sector at 0x030000 (64 KiB) failed: Erase sector error")) << failing.err;
  EXPECT_TRUE(failing.out.empty()) << failing.out;
  ExpectNmea();
}

// A run killed in the middle of programming leaves the burner running; reset ends its
// session and the next write needs no power cycle.
TEST_F(BenchCommands, ResetBringsBackAModuleLeftInTheBurner) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const std::string image = WriteFile("image.bin", RandomBytes(128 * 1024, 3));
  const ProcessResult killed = Run({"write", image}, 60s, SIGKILL, "Programming..20 %");
  ASSERT_EQ(killed.exitCode, -1) << "the write ended before it was killed:\n" << killed.out;
  ASSERT_TRUE(Has(killed.out, "Programming..")) << killed.out;
  EXPECT_EQ(module_->Mode(), sim::ModuleMode::Running);

  ProcessResult reset = Run({"reset"});
  EXPECT_EQ(reset.exitCode, 0) << reset.err;
  EXPECT_TRUE(Has(reset.out, "the burner ended its session; the module talks NMEA again")) << reset.out;
  ExpectNmea();

  const ProcessResult again = Run({"write", image, "-q"});
  EXPECT_EQ(again.exitCode, 0) << again.err;

  // Nothing to reset: it says so and succeeds.
  reset = Run({"reset"});
  EXPECT_EQ(reset.exitCode, 0) << reset.err;
  EXPECT_TRUE(Has(reset.out, "no burner is running: the module already talks NMEA at 57600 bit/s")) << reset.out;
}

// A module that neither runs the burner nor talks NMEA (here: left in its resident
// loader by a switch sentence) needs a power cycle, and reset says so.
TEST_F(BenchCommands, ResetSaysWhenOnlyAPowerCycleHelps) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  char sentence[32] = "$PSRF105,583";
  engine::NmeaAddChecksum(sentence);
  sim::HostPort port;
  ASSERT_TRUE(port.Open(module_->PortPath(), 57600));
  ASSERT_TRUE(port.Write(std::string(sentence)));
  port.Close();
  ASSERT_TRUE(module_->WaitForMode(sim::ModuleMode::BootLoader, 3s));
  const ProcessResult reset = Run({"reset"});
  EXPECT_EQ(reset.exitCode, 4);
  EXPECT_TRUE(Has(reset.err, "the module needs a power cycle")) << reset.err;
}

}  // namespace
