// The bench subcommands as a user runs them (info, read, verify, erase, reset, the run
// log), against a simulated module that this test holds: the happy paths, a fault on
// the way for each, and the module back in its NMEA firmware after every run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/common/module_registers.h"
#include "device_images.h"
#include "engine/session.h"
#include "flash_bank.h"
#include "flash_job.h"
#include "image_source.h"
#include "protocol.h"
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

  void StartModule(const std::string& part = "AM29LV800BB", uint8_t chipId = 0x22, bool realtime = false) {
    sim::ModuleOptions options;
    options.flash_part = part;
    options.chip.chip_id = chipId;
    options.realtime = realtime;
    std::string error;
    module_ = sim::Module::Create(options, error);
    ASSERT_TRUE(module_) << error;
    module_->Start();
  }

  ProcessResult Run(std::vector<std::string> args, std::chrono::milliseconds timeout = 120s, int signal = SIGKILL,
                    const std::string& stopWhenOut = {}, bool signalTwice = false) {
    args.insert(args.begin() + 1, {"--port", module_->PortPath()});
    return RunProcess(MAROVALEFLASH, args, timeout, signal, stopWhenOut, signalTwice);
  }
  // The run with its standard output and standard error in one pipe, as 2>&1 makes it.
  ProcessResult RunMerged(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--port", module_->PortPath()});
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", MAROVALEFLASH});
    return RunProcess("/bin/sh", args);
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
  // The port's lines as a block: the adapter and the latency follow the port.
  const std::vector<std::string> lines = {
      "Port:        " + module_->PortPath() +
          "\nAdapter:     not a USB adapter (a pseudo-terminal)"
          "\nLow latency: not possible: the driver has no low-latency flag; no latency timer",
      "Chip:        neither 0x23 nor 0x30 (the loader reports 0x00), RF variant 2, GRF3w clock 26000000 Hz",
      "Flash:       AMD AM29LV800BB (maker id 0x0001, device id 0x225B)",
      "Total size:  1048576 bytes (1 MiB)",
      "Sectors:     19",
      "  1-2        0x004000  0x007FFF  2 x 8 KiB",
      "  4-18       0x010000  0x0FFFFF  15 x 64 KiB"};
  for (const std::string& line : lines) {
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

// linktest: a row for every speed of the table, those that chip 0x23 misses not tried,
// the others carrying 8 KiB each way; the fastest clean one recommended, and the module
// back in NMEA.
TEST_F(BenchCommands, LinktestTriesEverySpeedTheChipMakesAndRecommendsOne) {
  ASSERT_NO_FATAL_FAILURE(StartModule("AM29LV800BB", 0x23));
  const ProcessResult result = Run({"linktest"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  for (const char* line :
       {"Line test on " , "chip 0x23: a speed try, then 8 KiB to the module and back at each speed",
        "  115200    carries it: 0 of 8 frames wrong, 0 of 8192 bytes wrong",
        "  460800    not tried: the chip's UART misses it by -4.8 %",
        "  3000000   carries it: 0 of 8 frames wrong, 0 of 8192 bytes wrong",
        "  4000000   not tried: the chip's UART misses it by -23.3 %",
        "Recommended: --speed 3000000 (the fastest speed that carried every frame)"}) {
    EXPECT_TRUE(Has(result.out, line)) << line << " in\n" << result.out;
  }
  size_t rows = 0;
  for (size_t at = 0; (at = result.out.find("\n  ", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 1 + 14u) << result.out;  // the heading and each speed of the table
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

// OUT must be a regular file or a new name. A device, a FIFO or a directory is refused
// before the session opens and stays as it was; a symbolic link is followed, its target
// replaced whole from beside it, and the link stays.
TEST_F(BenchCommands, ReadWritesOnlyRegularFilesAndFollowsLinks) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const Bytes flash = RandomBytes(64, 6);
  SetFlash(flash);
  // A device node of the test's own where it may make one: as root, a failing refusal
  // would replace /dev/null itself. A user cannot replace /dev/null.
  fs::path device = dir_ / "null";
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  fs::create_symlink("fifo", dir_ / "to-fifo");
  const struct {
    fs::path out;
    const char* says;
  } kRefused[] = {
      {device, "is a device"}, {fifo, "is a FIFO"}, {folder, "is a directory"}, {dir_ / "to-fifo", "is a FIFO"}};
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.out);
    const ProcessResult result = Run({"read", c.out.string(), "--length", "16"});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_TRUE(Has(result.err, c.says)) << result.err;
  }
  EXPECT_EQ(module_->LineBytes(sim::Direction::FromHost), 0u) << "a session was opened";
  EXPECT_TRUE(fs::is_character_file(device));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder) && fs::is_empty(folder));
  EXPECT_TRUE(fs::is_symlink(dir_ / "to-fifo"));

  // Links into another folder: to a file that exists, and to a name that does not yet.
  fs::create_directory(dir_ / "kept");
  WriteFile("kept/old.bin", Bytes(100, 0x55));
  fs::create_symlink("kept/old.bin", dir_ / "to-old");
  fs::create_symlink("kept/new.bin", dir_ / "to-new");
  for (const char* link : {"to-old", "to-new"}) {
    SCOPED_TRACE(link);
    const ProcessResult result = Run({"read", (dir_ / link).string(), "--length", "16"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / link));
    EXPECT_EQ(ReadFile(dir_ / fs::read_symlink(dir_ / link)), Bytes(flash.begin(), flash.begin() + 16));
    ExpectNmea();
  }
  std::set<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(dir_ / "kept")) kept.insert(entry.path().filename());
  EXPECT_EQ(kept, (std::set<fs::path>{"old.bin", "new.bin"}));
}

// Offsets and lengths are decimal (leading zeros and all) or hex after 0x; nothing else.
TEST_F(BenchCommands, OffsetsAndLengthsAreDecimalOrHex) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const Bytes flash = RandomBytes(64, 8);
  SetFlash(flash);
  const fs::path out = dir_ / "range.bin";
  for (const char* text : {"0x", "-1", "+5", "1e3", "0b101", "0o10", "0x1G", "12abc", "4294967296", "0x100000000"}) {
    SCOPED_TRACE(text);
    const ProcessResult result = Run({"read", out.string(), "--offset", text});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Has(result.err, "is not a byte count")) << result.err;
  }
  EXPECT_EQ(module_->LineBytes(sim::Direction::FromHost), 0u) << "a session was opened";

  const struct {
    const char* offset;
    const char* length;
    uint32_t from;
    uint32_t bytes;
  } kRead[] = {{"010", "08", 10, 8}, {"09", "00000000000000000000016", 9, 16}, {"0x1f", "0X0A", 31, 10}};
  for (const auto& c : kRead) {
    SCOPED_TRACE(c.offset);
    const ProcessResult result = Run({"read", out.string(), "--offset", c.offset, "--length", c.length, "-q"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(out), Bytes(flash.begin() + c.from, flash.begin() + c.from + c.bytes));
  }
}

// A read of nothing is refused and makes no file: --length 0 before the session opens,
// an offset at the end of the flash once the flash's size is known.
TEST_F(BenchCommands, ReadRefusesAnEmptyRange) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const std::string out = (dir_ / "empty.bin").string();
  const struct {
    std::vector<std::string> range;
    const char* says;
    bool opensSession;
  } kCases[] = {
      {{"--length", "0"}, "--length 0", false},
      {{"--offset", "0x100000"}, "nothing to read", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.says);
    const uint64_t before = module_->LineBytes(sim::Direction::FromHost);
    std::vector<std::string> args = {"read", out};
    args.insert(args.end(), c.range.begin(), c.range.end());
    const ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_TRUE(Has(result.err, c.says)) << result.err;
    EXPECT_EQ(module_->LineBytes(sim::Direction::FromHost) > before, c.opensSession);
    EXPECT_TRUE(FilesInDir().empty()) << testing::PrintToString(FilesInDir());
    ExpectNmea();
  }
}

// An interrupted read never leaves a file under the real name: SIGINT cleans up and
// says so; even SIGKILL leaves at most the temporary file beside it.
TEST_F(BenchCommands, AnInterruptedReadLeavesNoFileUnderTheRealName) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const fs::path out = dir_ / "backup.bin";
  const ProcessResult interrupted = Run({"read", out.string()}, 5s, SIGINT);
  EXPECT_EQ(interrupted.exitCode, 130) << interrupted.err;
  EXPECT_TRUE(Has(interrupted.err, "marovaleflash: interrupted while reading at 0x")) << interrupted.err;
  EXPECT_TRUE(Has(interrupted.err, "; nothing written to")) << interrupted.err;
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

// A flash that differs from the image where a CRC-16 cannot see it: three bytes at the
// image's end, the last two chosen so that both CRC-16s agree. verify compares by CRC-32.
TEST_F(BenchCommands, VerifySeesADifferenceThatTheCrc16Misses) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const Bytes image = RandomBytes(64 * 1024, 3);
  const auto n = static_cast<uint32_t>(image.size());
  const auto crc16 = [](const Bytes& bytes) {
    uint16_t crc = 0;
    job::Crc16Update(bytes.data(), static_cast<uint32_t>(bytes.size()), 0xFFFF, crc);
    return crc;
  };
  Bytes changed = image;
  changed[n - 3] ^= 0x01;
  uint16_t before = 0;
  job::Crc16Update(changed.data(), n - 2, 0xFFFF, before);
  const uint16_t goal = crc16(image);
  for (uint32_t tail = 0; tail <= 0xFFFF; ++tail) {
    const uint8_t last[2] = {static_cast<uint8_t>(tail >> 8), static_cast<uint8_t>(tail)};
    uint16_t crc = 0;
    job::Crc16Update(last, 2, before, crc);
    if (crc != goal) continue;
    changed[n - 2] = last[0];
    changed[n - 1] = last[1];
    break;
  }
  ASSERT_EQ(crc16(changed), goal);
  ASSERT_NE(changed, image);
  SetFlash(changed);

  const ProcessResult result = Run({"verify", WriteFile("image.bin", image)});
  EXPECT_EQ(result.exitCode, 7) << result.err;
  EXPECT_TRUE(Has(result.out, "Comparing the")) << result.out;
  EXPECT_TRUE(Has(result.out, "CRC-32")) << result.out;
  char expected[128];
  std::snprintf(expected, sizeof expected, "first difference at 0x%06X", n - 3);
  EXPECT_TRUE(Has(result.out, expected)) << result.out;
  ExpectNmea();
}

// info, read, verify and erase take write's --speed: the burner phase runs at it (the
// UART divisor that the loader gets), a chip that misses it works at 115200 with a
// warning, and a speed that no chip reaches is refused before the port is touched.
TEST_F(BenchCommands, TheBenchSubcommandsRunAtTheSpeedAskedFor) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const auto divisors = [&] {
    std::vector<uint32_t> written;
    for (const sim::TraceEvent& event : module_->trace().Take()) {
      if (event.kind == sim::TraceKind::RegisterWrite && event.address == regs::kUartDivisor) {
        written.push_back(event.value);
      }
    }
    return written;
  };
  const auto has = [](const std::vector<uint32_t>& all, uint32_t one) {
    return std::find(all.begin(), all.end(), one) != all.end();
  };
  const Bytes flash = RandomBytes(0x100000, 9);
  SetFlash(flash);
  module_->trace().Take();
  const fs::path out = dir_ / "backup.bin";
  const ProcessResult read = Run({"read", out.string(), "--length", "0x9000", "--speed", "460800"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(ReadFile(out), Bytes(flash.begin(), flash.begin() + 0x9000));
  EXPECT_TRUE(has(divisors(), 108)) << "460800 bit/s is divisor 108 on chip 0x22";
  ExpectNmea();

  ProcessResult verify = Run({"verify", out.string(), "--speed", "460800"});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_TRUE(Has(verify.out, "Equal: the flash holds the image")) << verify.out;
  EXPECT_TRUE(has(divisors(), 108));
  ExpectNmea();
  Bytes changed(flash.begin(), flash.begin() + 0x9000);
  changed[0x8765] ^= 0x01;
  SetFlash(changed);
  verify = Run({"verify", out.string(), "--speed", "460800"});
  EXPECT_EQ(verify.exitCode, 7) << verify.err;
  EXPECT_TRUE(Has(verify.out, "first difference at 0x008765")) << verify.out;
  ExpectNmea();

  const uint64_t before = module_->LineBytes(sim::Direction::FromHost);
  const std::vector<std::vector<std::string>> subcommands = {
      {"info"}, {"read", out.string()}, {"verify", out.string()}, {"erase", "--length", "1"}};
  for (const auto& subcommand : subcommands) {
    for (const auto& [speed, says] : {std::pair{"1152000", "--speed 1152000 works on no chip"},
                                      std::pair{"300000", "--speed 300000 is not a speed of the serial port's table"}}) {
      SCOPED_TRACE(subcommand.front() + " --speed " + speed);
      std::vector<std::string> args = subcommand;
      args.insert(args.end(), {"--speed", speed});
      const ProcessResult refused = Run(args);
      EXPECT_EQ(refused.exitCode, 2);
      EXPECT_TRUE(Has(refused.err, says)) << refused.err;
    }
  }
  EXPECT_EQ(module_->LineBytes(sim::Direction::FromHost), before) << "a refused speed reached the module";
  EXPECT_EQ(ReadFile(out), Bytes(flash.begin(), flash.begin() + 0x9000)) << "a refused read left its file alone";

  // Chip 0x23 misses 460800 (divisor 112): the session works at 115200 (divisor 432).
  module_.reset();
  ASSERT_NO_FATAL_FAILURE(StartModule("AM29LV800BB", 0x23));
  module_->trace().Take();
  const ProcessResult info = Run({"info", "--speed", "460800"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_TRUE(Has(info.err, "warning: chip 0x23 does not reach 460800 bit/s within 3 %; working at 115200 bit/s"))
      << info.err;
  const std::vector<uint32_t> fallback = divisors();
  EXPECT_TRUE(has(fallback, 432));
  EXPECT_FALSE(has(fallback, 112));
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

// With standard output and standard error in one file, each line comes where it was
// written: the error after the line that announced the work.
TEST_F(BenchCommands, AnErrorLineFollowsTheLinesBeforeIt) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  module_->Call([&] { module_->flash()->FailEraseAt(0x0); });
  const ProcessResult result = RunMerged({"erase", "--length", "1"});
  EXPECT_EQ(result.exitCode, 5) << result.out;
  const size_t said = result.out.find("Erasing 1 of 19 sectors");
  const size_t failed = result.out.find("marovaleflash: erasing the sector at 0x000000");
  ASSERT_NE(said, std::string::npos) << result.out;
  ASSERT_NE(failed, std::string::npos) << result.out;
  EXPECT_LT(said, failed) << result.out;
  ExpectNmea();
}

// A run log that cannot be appended to is refused before the session opens: the run
// does not happen, and the module is not touched.
TEST_F(BenchCommands, AnUnusableRunLogIsRefusedBeforeTheModuleIsTouched) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const Bytes flash = RandomBytes(4096, 9);
  SetFlash(flash);
  const std::string image = WriteFile("image.bin", RandomBytes(4096, 10));
  const struct {
    std::vector<std::string> args;
    std::string log;
  } kCases[] = {
      {{"write", image}, dir_.string()},
      {{"erase"}, (dir_ / "missing" / "runs.jsonl").string()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.log);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--log", c.log});
    const ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_TRUE(Has(result.err, "cannot append to the run log " + c.log)) << result.err;
  }
  EXPECT_EQ(module_->LineBytes(sim::Direction::FromHost), 0u) << "a session was opened";
  EXPECT_EQ(Flash(0, 4096), flash);
}

// A run killed in the middle of programming leaves the burner running; reset ends its
// session and the next write needs no power cycle.
TEST_F(BenchCommands, ResetBringsBackAModuleLeftInTheBurner) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const std::string image = WriteFile("image.bin", RandomBytes(128 * 1024, 3));
  const ProcessResult killed = Run({"write", image}, 60s, SIGKILL, "Programming..2");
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

// Ctrl-C or SIGTERM in the middle of write, erase or verify: the exchange under way
// ends, the flash is closed and the session ended, the user learns what the flash holds,
// and the exit code tells the signal. The module talks NMEA again and the next run works.
TEST_F(BenchCommands, AnInterruptedRunEndsItsSessionAndSaysWhatTheFlashHolds) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const Bytes image = RandomBytes(1024 * 1024, 4);
  const std::string path = WriteFile("image.bin", image);
  // verify compares the whole flash and then halves towards a difference at its end.
  Bytes almost = image;
  almost.back() ^= 1;
  struct Case {
    std::vector<std::string> args;
    int signal;
    const char* stopWhenOut;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {{"write", path}, SIGINT, "Programming..1", 130, "interrupted while programming at 0x"},
      {{"write", path}, SIGTERM, "Programming..1", 143, "the flash holds part of the image: run write again"},
      {{"erase"}, SIGINT, "Erasing 19 of 19", 130, "interrupted while erasing at 0x"},
      {{"verify", path}, SIGTERM, "Comparing the", 143, "interrupted while"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.stopWhenOut);
    SetFlash(c.args.front() == "verify" ? almost : Bytes(0x100000, 0x00));
    const ProcessResult run = Run(c.args, 60s, c.signal, c.stopWhenOut);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.says)) << run.err;
    EXPECT_TRUE(Has(run.err, "the session ended") || c.args.front() != "write") << run.err;
    ExpectNmea();
  }
  const ProcessResult info = Run({"info", "-q"});
  EXPECT_EQ(info.exitCode, 0) << info.err;

  // A second Ctrl-C while the first is dealt with ends the program at once.
  const ProcessResult twice = Run({"write", path}, 60s, SIGINT, "Programming..1", true);
  EXPECT_EQ(twice.exitCode, 130) << twice.err;
  EXPECT_TRUE(Has(twice.err, "interrupted again: stopped at once")) << twice.err;
  const ProcessResult reset = Run({"reset", "-q"});
  EXPECT_EQ(reset.exitCode, 0) << reset.err;
  ExpectNmea();
}

// A hang-up (the terminal closed) in any phase of a write ends the run as SIGTERM does:
// the exchange under way ends, the flash is closed and the session ended, exit 143, and
// the run log has its line.
TEST_F(BenchCommands, AHangUpEndsAWriteAsSigtermDoesInEveryPhase) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const std::string path = WriteFile("image.bin", RandomBytes(1024 * 1024, 4));
  const std::string log = (dir_ / "runs.jsonl").string();
  const struct {
    const char* stopWhenOut;
    const char* says;
  } kPhases[] = {
      {"Opening session", "interrupted before anything was written; the flash is closed and the session ended"},
      {"Erasing Flash", "interrupted while erasing at 0x"},
      {"Programming..1", "interrupted while programming at 0x"},
      {"Verifying (CRC)", "interrupted while verifying; the flash is closed and the session ended"},
  };
  size_t logged = 0;
  for (const auto& c : kPhases) {
    SCOPED_TRACE(c.stopWhenOut);
    SetFlash(Bytes(0x100000, 0x00));
    // The time-out only matters when the phase never shows: a loaded machine takes long
    // to reach the final check of 1 MiB.
    const ProcessResult run = Run({"write", path, "--log", log}, 180s, SIGHUP, c.stopWhenOut);
    EXPECT_EQ(run.exitCode, 143) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.says)) << run.err;
    ExpectNmea();
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), ++logged);
    EXPECT_TRUE(Has(lines.back(), "\"result\":143")) << lines.back();
  }
}

// A write at 460800 killed while it programs leaves the burner at that speed. A plain
// rerun then sends its switch sentence and initial load into the burner, fails, and
// names reset; reset finds the burner at its speed, inside whatever frame the rerun's
// bytes made, and ends its session.
TEST_F(BenchCommands, ResetFindsTheBurnerAtAnySpeedAfterARerunsBytes) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const std::string image = WriteFile("image.bin", RandomBytes(256 * 1024, 5));
  const ProcessResult killed = Run({"write", "--speed", "460800", image}, 60s, SIGKILL, "Programming..1");
  ASSERT_EQ(killed.exitCode, -1) << killed.out;
  const ProcessResult rerun = Run({"write", image, "-q"});
  EXPECT_EQ(rerun.exitCode, 4) << rerun.err;
  EXPECT_TRUE(Has(rerun.err, "marovaleflash reset --port")) << rerun.err;

  const ProcessResult reset = Run({"reset"});
  EXPECT_EQ(reset.exitCode, 0) << reset.out << reset.err;
  EXPECT_TRUE(Has(reset.out, "the burner ended its session; the module talks NMEA again at 57600 bit/s (the burner "
                             "ran at 460800 bit/s)")) << reset.out;
  ExpectNmea();
  const ProcessResult again = Run({"write", image, "-q"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
}

// Told where to look (the --speed of the interrupted write), reset looks there first and
// finds the burner.
TEST_F(BenchCommands, ResetLooksFirstWhereItIsTold) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const std::string image = WriteFile("image.bin", RandomBytes(256 * 1024, 5));
  const ProcessResult killed = Run({"write", "--speed", "921600", image}, 60s, SIGKILL, "Programming..1");
  ASSERT_EQ(killed.exitCode, -1) << killed.out;
  const ProcessResult hinted = Run({"reset", "--speed", "921600"});
  EXPECT_EQ(hinted.exitCode, 0) << hinted.err;
  EXPECT_TRUE(Has(hinted.out, "Looking for the burner at 921600 and 115200 bit/s")) << hinted.out;
  // A run killed in the middle of a 16 KiB block may leave the burner in a frame that
  // the zeros of the first look complete into a request it serves; the look then takes
  // its answers for noise, and the round of every speed finds the burner.
  ExpectNmea();
}

// A run killed at its own speed: the next plain run finds the burner, says so, ends its
// session and goes on.
TEST_F(BenchCommands, ARerunRecoversTheBurnerOfAKilledRun) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const std::string image = WriteFile("image.bin", RandomBytes(256 * 1024, 6));
  const ProcessResult killed = Run({"write", image}, 60s, SIGKILL, "Programming..1");
  ASSERT_EQ(killed.exitCode, -1) << killed.out;
  const ProcessResult rerun = Run({"write", image});
  EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
  EXPECT_TRUE(Has(rerun.err, "the burner of an interrupted run was still running at 115200 bit/s; its session is "
                             "ended now")) << rerun.err;
  EXPECT_TRUE(Has(rerun.out, "Opening session again")) << rerun.out;
}

// A burner busy with a long erase reads nothing for seconds; reset waits for it rather
// than declaring that only a power cycle helps. On the module's own time: the burner
// bounds its wait for the erase in core cycles, and in fast mode those run unpaced
// while the flash's 8 s are the wall clock's, so a quick enough emulation gives up on
// the erase before it ends.
TEST_F(BenchCommands, ResetWaitsForABurnerBusyWithALongErase) {
  ASSERT_NO_FATAL_FAILURE(StartModule("AM29LV800BB", 0x22, true));
  SetFlash(Bytes(0x100000, 0x00));
  module_->Call([&] { module_->flash()->SetEraseTime(8'000'000'000); });
  const std::string image = WriteFile("image.bin", RandomBytes(64 * 1024, 7));
  const ProcessResult killed = Run({"write", image}, 60s, SIGKILL, "Erasing");
  ASSERT_EQ(killed.exitCode, -1) << killed.out;
  const ProcessResult reset = Run({"reset"});
  EXPECT_EQ(reset.exitCode, 0) << reset.out << reset.err;
  EXPECT_TRUE(Has(reset.out, "the burner ended its session")) << reset.out;
  EXPECT_TRUE(Has(reset.out, "Looking for the burner at every speed")) << reset.out;
  ExpectNmea();
}

// A frame garbled or refused on the line while the burner runs, or a module reset in
// the middle of a run that allows no retries, fails that run; its clean-up leaves the
// module answering the next one. (A run without retries that fails before the burner
// runs leaves the module in its first-stage loader, which only a power cycle ends; with
// retries such faults are mended: SessionMending in tests/session_test.cpp.)
TEST_F(BenchCommands, ALineFaultFailsOneRunAndNotTheNext) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  struct Case {
    const char* name;
    std::function<void(sim::Module&)> inject;
  };
  // Where the burner reads the sector map: frames and host bytes of a session before it.
  const uint32_t blocks = static_cast<uint32_t>((kBurnerImage_length + engine::kBurnerBlockSize - 1) /
                                                engine::kBurnerBlockSize);
  const uint32_t sectorInfoFrame = 4 + blocks + 8;
  const uint64_t sectorMapBytes = kLoaderImage_length + kBurnerImage_length + blocks * 12 + 250;
  const Case cases[] = {
      {"NAK to a sector info request",
       [&](sim::Module& m) { m.CorruptFrame(sim::Direction::FromHost, sectorInfoFrame); }},
      {"NAK to a sector info answer", [&](sim::Module& m) { m.CorruptFrame(sim::Direction::ToHost, 30); }},
      // Two bytes in a row, so that one of them is a request's whatever the burner's size
      // (of the nine bytes that a sector-info exchange takes from the host, the ninth is
      // the acknowledgement of its answer, which the burner does not act upon).
      {"a corrupted request byte",
       [&](sim::Module& m) {
         for (uint64_t i = 0; i < 2; ++i) {
           m.AddLineFault({sim::LineFault::Kind::Corrupt, sim::Direction::FromHost,
                           m.LineBytes(sim::Direction::FromHost) + sectorMapBytes + i, 0x10});
         }
       }},
      {"a module reset mid-run",
       [&](sim::Module& m) { m.ResetAfterHostBytes(m.LineBytes(sim::Direction::FromHost) + sectorMapBytes); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject(*module_);
    const ProcessResult failed = Run({"info", "-q", "--retries", "0"});
    EXPECT_EQ(failed.exitCode, 5) << "the fault should hit a burner command\n" << failed.out << failed.err;
    module_->CorruptFrame(sim::Direction::FromHost, 0);
    module_->CorruptFrame(sim::Direction::ToHost, 0);
    ExpectNmea();
    const ProcessResult next = Run({"info", "-q"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
  }
}

// Host bytes of a session up to the burner's first flash command.
uint64_t SessionHostBytes() {
  const uint64_t blocks = (kBurnerImage_length + engine::kBurnerBlockSize - 1) / engine::kBurnerBlockSize;
  return kLoaderImage_length + kBurnerImage_length + blocks * 12 + 250;
}

// A frame lost or garbled in either direction while a write programs, or while a read
// reads or a verify compares, is mended inside the run: the run ends with exit 0, says how many
// line failures it mended, counts them in the run log, and the flash (or the file)
// holds the image. Faults towards the module sit at fixed places in the block stream;
// faults towards the host hit the next answer once the stream is under way.
TEST_F(BenchCommands, LineFaultsAreMendedInsideTheRun) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const Bytes bytes = RandomBytes(64 * 1024, 41);
  const std::string image = WriteFile("image.bin", bytes);
  using sim::Direction;
  using Kind = sim::LineFault::Kind;
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the port
    Kind kind;
    Direction direction;
    uint32_t into;  // host bytes into the run's flash commands
  };
  const std::string out = (dir_ / "back.bin").string();
  const Case cases[] = {
      {"write, a block's byte lost", {"write", image}, Kind::Drop, Direction::FromHost, 20000},
      {"write at 921600, a block's byte lost", {"write", image, "--speed", "921600"}, Kind::Drop,
       Direction::FromHost, 40000},
      {"write, a byte slipped into a block", {"write", image}, Kind::Insert, Direction::FromHost, 30000},
      {"write, an answer's byte lost", {"write", image}, Kind::Drop, Direction::ToHost, 20000},
      {"write at 921600, an answer's bit flipped", {"write", image, "--speed", "921600"}, Kind::Corrupt,
       Direction::ToHost, 20000},
      {"read, a piece's byte flipped", {"read", out, "--length", "0x10000"}, Kind::Corrupt, Direction::ToHost, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t at = module_->LineBytes(Direction::FromHost) + SessionHostBytes() + c.into;
    std::thread injector;
    if (c.direction == Direction::FromHost) {
      module_->AddLineFault({c.kind, c.direction, at, 0x55});
    } else {
      // Towards the host: once the host has sent that far, the answer that comes next.
      injector = std::thread([&, at] {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (module_->LineBytes(Direction::FromHost) < at && std::chrono::steady_clock::now() < giveUp) {
          std::this_thread::sleep_for(1ms);
        }
        module_->AddLineFault({c.kind, c.direction, module_->LineBytes(Direction::ToHost) + 1, 0x08});
      });
    }
    const std::string log = (dir_ / "runs.jsonl").string();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--log", log});
    const ProcessResult run = Run(args);
    if (injector.joinable()) injector.join();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "line failure")) << run.out;
    std::ifstream in(log);
    std::string last;
    for (std::string line; std::getline(in, line);) last = line;
    EXPECT_TRUE(Has(last, "\"retries\":1") || Has(last, "\"retries\":2")) << last;
    EXPECT_EQ(c.args[0] == "read" ? ReadFile(out) : Flash(0, static_cast<uint32_t>(bytes.size())), bytes);
    ExpectNmea();
  }

  // A verify of the whole flash asks for 64 CRC-32 stretches: a byte lost a few hundred
  // bytes into its requests hits one of them.
  const Bytes whole = RandomBytes(1024 * 1024, 43);
  SetFlash(whole);
  const std::string wholeImage = WriteFile("whole.bin", whole);
  module_->AddLineFault(
      {Kind::Drop, Direction::FromHost, module_->LineBytes(Direction::FromHost) + SessionHostBytes() + 600, 0});
  const ProcessResult verify = Run({"verify", wholeImage});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  EXPECT_TRUE(Has(verify.out, "1 line failure mended")) << verify.out;
  ExpectNmea();
}

// Without retries left, a lost frame still ends the run as it did: no success claimed.
// write --resume then goes on from the first sector that differs.
TEST_F(BenchCommands, ALostFrameBeyondTheRetriesFailsTheWriteAndResumeFinishesIt) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const Bytes bytes = RandomBytes(192 * 1024, 42);
  const std::string image = WriteFile("image.bin", bytes);
  const uint64_t at = module_->LineBytes(sim::Direction::FromHost) + SessionHostBytes() + 100000;
  module_->AddLineFault({sim::LineFault::Kind::Drop, sim::Direction::FromHost, at, 0});
  const ProcessResult run = Run({"write", image, "--retries", "0"});
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  EXPECT_TRUE(Has(run.err, "Communication error")) << run.err;
  ExpectNmea();

  const ProcessResult resumed = Run({"write", image, "--resume"});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
  // The AM29LV800BB's first 64 KiB are four sectors, then 64 KiB ones: the four before
  // the sector that the lost byte was for are left alone.
  EXPECT_TRUE(Has(resumed.out, "Identical sectors left alone: 4 of 6")) << resumed.out;
  EXPECT_EQ(Flash(0, static_cast<uint32_t>(bytes.size())), bytes);
  EXPECT_EQ(Run({"write", image, "--resume", "--erase", "all"}).exitCode, 2);
}

// The final CRC of a plain write is asked for in stretches that the burner answers well
// within the link's time-out, however large the image: no CRC request on the line asks
// for more than a stretch, and together they cover the image.
// The final check of a write is the module's CRC-32 of the image, asked for in stretches
// that cover the image once.
TEST_F(BenchCommands, WriteAsksForTheCrc32InStretches) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const uint32_t size = 200 * 1024 + 3;
  const std::string image = WriteFile("image.bin", RandomBytes(size, 8));
  module_->trace().Take();
  const ProcessResult write = Run({"write", image, "-q"});
  ASSERT_EQ(write.exitCode, 0) << write.err;
  EXPECT_FALSE(Has(write.err, "latency")) << "a pseudo-terminal is no USB adapter to warn of: " << write.err;
  Bytes line;
  for (const sim::TraceEvent& event : module_->trace().Snapshot()) {
    if (event.kind == sim::TraceKind::LineFromHost) line.push_back(static_cast<uint8_t>(event.value));
  }
  // A CRC-32 request: length 13, opcode, offset, length, initial value, checksum.
  uint64_t covered = 0;
  for (size_t i = 0; i + 16 <= line.size(); ++i) {
    if (line[i] != 0x00 || line[i + 1] != 13 || line[i + 2] != wire::kOpCrc32) continue;
    uint8_t sum = 0;
    for (size_t k = 0; k < 16; ++k) sum = static_cast<uint8_t>(sum + line[i + k]);
    if (sum != 0) continue;
    const uint32_t length = (uint32_t{line[i + 7]} << 24) | (uint32_t{line[i + 8]} << 16) |
                            (uint32_t{line[i + 9]} << 8) | line[i + 10];
    EXPECT_LE(length, job::kCrcStretch);
    covered += length;
  }
  EXPECT_EQ(covered, size);
}

}  // namespace
