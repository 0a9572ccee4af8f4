// marovaleflash as a user runs it: a subprocess with its exit code and its texts,
// against a simulated module that this test holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "flash_bank.h"
#include "image_source.h"
#include "sha256.h"
#include "sim/module.h"
#include "subprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ProcessResult;
using test_support::RunProcess;

ProcessResult Cli(const std::vector<std::string>& args) { return RunProcess(MAROVALEFLASH, args); }

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The run log's lines.
std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The run log's "crc" and "sha256" of these bytes.
std::string LoggedHashes(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  job::Crc16Update(bytes.data(), static_cast<uint32_t>(bytes.size()), 0xFFFF, crc);
  char text[32];
  std::snprintf(text, sizeof text, "\"crc\":\"0x%04X\"", crc);
  return std::string(text) + ",\"sha256\":\"" + job::HexDigest(job::Sha256Of(bytes.data(), bytes.size())) + "\"";
}

class CliTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/marovale-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    image_ = (dir_ / "image.bin").string();
    std::mt19937 random(4);
    bytes_.resize(20000);
    for (uint8_t& byte : bytes_) byte = static_cast<uint8_t>(random());
    std::ofstream(image_, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  }
  void TearDown() override {
    module_.reset();
    fs::remove_all(dir_);
  }

  void StartModule(bool realtime = false) {
    sim::ModuleOptions options;
    options.flash_part = "AM29LV400BB";
    options.realtime = realtime;
    std::string error;
    module_ = sim::Module::Create(options, error);
    ASSERT_TRUE(module_) << error;
    module_->Start();
  }

  fs::path dir_;
  std::string image_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<sim::Module> module_;
};

// Bad command lines: exit 2 and one line on standard error, nothing on standard output.
TEST_F(CliTest, BadCommandLinesGetOneClearLine) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } kCases[] = {
      {{}, "subcommand is required"},
      {{"write", image_}, "--port is required"},
      {{"write", "--port", "COM1"}, "IMAGE is required"},
      {{"write", "--port", "COM256", image_}, "unknown port \"COM256\""},
      {{"write", "--port", "ttyUSB0", image_}, "unknown port \"ttyUSB0\""},
      {{"write", "--port", "COM1", "--nmea-speed", "1234", image_}, "--nmea-speed"},
      {{"write", "--port", "COM1", "--bogus", image_}, "--bogus"},
      {{"flash", "--port", "COM1", image_}, "flash"},
      // Refused before anything touches a port: options of the shared kinds, the ports,
      // and options of a subcommand that cannot go together.
      {{"read", "--port", "COM1", "--offset", "0x1G", "out.bin"}, "\"0x1G\" is not a byte count"},
      {{"erase", "--port", "COM1", "--length", "-1"}, "\"-1\" is not a byte count"},
      {{"write", "--port", "COM1", "--speed", "1152000", image_}, "--speed 1152000 works on no chip"},
      {{"reset", "--port", "COM1", "--speed", "fast"}, "--speed fast is not a number"},
      {{"info", "--port", "COM1", "--port", "COM2"}, "--port is given 2 times; only write takes several ports"},
      {{"write", "--port", "COM1", "--port", "COM1", image_}, "--port COM1 is given twice"},
      {{"write", "--port", "COM1", "--skip-identical", "--erase", "all", image_}, "cannot go with --erase all"},
  };
  for (const auto& c : kCases) {
    const ProcessResult result = Cli(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(Lines(result.err), 1) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

TEST_F(CliTest, HelpDocumentsOptionsAndExitCodes) {
  const ProcessResult result = Cli({"write", "--help"});
  EXPECT_EQ(result.exitCode, 0);
  for (const char* text : {"--port", "--nmea-speed", "IMAGE", "4800, 9600, 19200, 38400, 57600, 115200", "Exit codes",
                           "7  the flash and the file differ", "--log", "--quiet"}) {
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
  }
}

TEST_F(CliTest, ARefusedImageIsAnOpenFailure) {
  const ProcessResult result = Cli({"write", "--port", "COM1", (dir_ / "missing.bin").string()});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_NE(result.err.find("cannot use image"), std::string::npos) << result.err;
}

// A run to a pipe: plain lines for the phases and every 10 %, the verdict, exit 0, and
// the image in the module's flash.
TEST_F(CliTest, WritesAndVerifiesWithPlainProgressLines) {
  // On the module's own time, so that the progress shows more than one tenth (unpaced,
  // the two blocks can be through between two looks at the job).
  ASSERT_NO_FATAL_FAILURE(StartModule(true));
  const ProcessResult result = Cli({"write", "--port", module_->PortPath(), image_});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(result.err.empty()) << result.err;
  for (const char* line : {"One AMD AM29LV400BB chip found\n", "Upload Complete\n",
                           "Success To Upload Flash..\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << " in\n" << result.out;
  }
  // Progress lines: one per tenth at most, rising, each percentage that of the bytes
  // shown beside it (bytes the module confirmed: the first line shows none).
  const std::regex progress(R"(Programming\.\.(\d+) % \(([\d.]+) (B|KiB) of 19\.5 KiB\)\n)");
  int last = -10;
  int lines = 0;
  for (std::sregex_iterator it(result.out.begin(), result.out.end(), progress), end; it != end; ++it, ++lines) {
    const int percent = std::stoi((*it)[1]);
    const double bytes = std::stod((*it)[2]) * ((*it)[3] == "KiB" ? 1024 : 1);
    EXPECT_NEAR(percent, bytes * 100 / static_cast<double>(bytes_.size()), 1.0) << (*it)[0];
    EXPECT_GT(percent / 10, last / 10) << (*it)[0];
    if (lines == 0) {
      EXPECT_EQ(bytes, 0) << (*it)[0];
    }
    last = percent;
  }
  EXPECT_GE(lines, 2) << result.out;
  EXPECT_EQ(result.out.find('\r'), std::string::npos) << "no live line into a pipe";
  std::vector<uint8_t> flash;
  module_->Call([&] { flash = module_->flash()->Contents(0, static_cast<uint32_t>(bytes_.size())); });
  EXPECT_EQ(flash, bytes_);
}

// A failed run says why on standard error, exits with the job's code, and hands the
// module back: the next run succeeds without a power cycle.
TEST_F(CliTest, AFailedRunCleansUpSoTheNextSucceeds) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  module_->Call([&] { module_->flash()->FailProgramAt(0x100); });
  ProcessResult result = Cli({"write", "--port", module_->PortPath(), image_});
  EXPECT_EQ(result.exitCode, 5) << result.out << result.err;
  EXPECT_NE(result.err.find("Error: Flash write error\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Failed To Upload Flash..\n"), std::string::npos) << result.err;
  ASSERT_TRUE(module_->WaitForMode(sim::ModuleMode::Nmea, 3s));

  module_->Call([&] { module_->flash()->ClearFaults(); });
  result = Cli({"write", "--port", module_->PortPath(), "--nmea-speed", "57600", image_});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

// A port that does not open: exit 4, the engine's "Com Port open error", and a line that
// says why: no such device, busy with another program, or no permission.
TEST_F(CliTest, APortThatCannotBeOpenedIsAnOpenFailure) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  // Another program holds the simulator's port as the engine does, with a lock.
  const int holder = open(module_->PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const std::string forbidden = (dir_ / "forbidden").string();
  std::ofstream{forbidden};
  fs::permissions(forbidden, fs::perms::none);
  const struct {
    std::string port;
    std::string says;
  } kCases[] = {
      {"/dev/marovale-no-such-port", "/dev/marovale-no-such-port: no such device"},
      {module_->PortPath(), module_->PortPath() + " is busy: another program has it open"},
      {forbidden, "no permission to open " + forbidden + ": the user needs read and write access to it (on Debian "
                  "serial ports let in the group dialout"},
  };
  for (const auto& c : kCases) {
    if (c.port == forbidden && geteuid() == 0) continue;  // root opens it all the same
    for (const std::vector<std::string>& args : {std::vector<std::string>{"write", "--port", c.port, image_},
                                                 std::vector<std::string>{"info", "--port", c.port},
                                                 std::vector<std::string>{"reset", "--port", c.port}}) {
      SCOPED_TRACE(testing::PrintToString(args));
      const ProcessResult result = Cli(args);
      EXPECT_EQ(result.exitCode, 4);
      const std::string engineSays = args[0] == "write"  ? "Error: Com Port open error\n"
                                     : args[0] == "info" ? ": Com Port open error\n"
                                                         : "marovaleflash: cannot open " + c.port + "\n";
      EXPECT_NE(result.err.find(engineSays), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("marovaleflash: " + c.says), std::string::npos) << result.err;
    }
  }
  close(holder);
  EXPECT_EQ(module_->LineBytes(sim::Direction::FromHost), 0u);
}

// An image larger than the flash is refused once the flash is known, before anything is
// erased or compared.
TEST_F(CliTest, AnImageLargerThanTheFlashIsRefusedBeforeErasing) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  module_->Call([&] { module_->flash()->SetContents(0, bytes_); });
  const std::string large = (dir_ / "large.bin").string();
  std::ofstream(large, std::ios::binary).write(std::string(512 * 1024 + 1, '\x5A').data(), 512 * 1024 + 1);
  const std::vector<std::string> kRuns[] = {
      {"write"}, {"write", "--erase", "needed"}, {"write", "--skip-identical"}, {"verify"}};
  for (std::vector<std::string> args : kRuns) {
    SCOPED_TRACE(testing::PrintToString(args));
    args.insert(args.end(), {"--port", module_->PortPath(), large});
    const ProcessResult result = Cli(args);
    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
    EXPECT_NE(result.err.find("the image (524289 bytes) is larger than the flash (524288 bytes)"), std::string::npos)
        << result.err;
    std::vector<uint8_t> flash;
    module_->Call([&] { flash = module_->flash()->Contents(0, static_cast<uint32_t>(bytes_.size())); });
    EXPECT_EQ(flash, bytes_) << "the flash was changed";
    EXPECT_TRUE(module_->WaitForMode(sim::ModuleMode::Nmea, 3s));
  }
}

// A file larger than 4 GiB (sparse: it costs no disk) is measured whole: write and
// verify refuse it with its true size before the session opens, and log that size.
TEST_F(CliTest, AnImageLargerThanAnyFlashIsRefusedBeforeTheSessionOpens) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const std::string huge = (dir_ / "huge.bin").string();
  std::ofstream{huge};
  fs::resize_file(huge, (uint64_t{1} << 32) + 64 * 1024);
  const std::string log = (dir_ / "runs.jsonl").string();
  for (const char* subcommand : {"write", "verify"}) {
    SCOPED_TRACE(subcommand);
    const ProcessResult result = Cli({subcommand, "--port", module_->PortPath(), "--log", log, huge});
    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
    EXPECT_NE(result.err.find("the image (4295032832 bytes) is larger than any flash (at most 4194304 bytes)"),
              std::string::npos)
        << result.err;
  }
  EXPECT_EQ(module_->LineBytes(sim::Direction::FromHost), 0u) << "a session was opened";
  const std::vector<std::string> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("\"size\":4295032832,\"crc\":null,\"sha256\":null"), std::string::npos) << line;
    EXPECT_NE(line.find("\"result\":4"), std::string::npos) << line;
  }
}

// An image file that changes while it is written: the run fails and says how the file
// changed.
TEST_F(CliTest, AnImageThatGrowsWhileItIsWrittenFailsAndSaysHow) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  std::thread grower([&] {
    // The job has opened the image before the burner runs.
    if (module_->WaitForMode(sim::ModuleMode::Running, 60s)) {
      std::ofstream(image_, std::ios::binary | std::ios::app).write(std::string(100, '\x01').data(), 100);
    }
  });
  const ProcessResult result = Cli({"write", "--port", module_->PortPath(), image_});
  grower.join();
  EXPECT_EQ(result.exitCode, 6) << result.out << result.err;
  EXPECT_NE(result.err.find("the image file changed while it was written: 20000 bytes when accepted, 20100 now"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("see the messages before"), std::string::npos) << result.err;
}

// The file rewritten in place at the same size once the burner runs: the run writes and
// verifies the bytes that it read before the session opened, logs their CRC and hash,
// and reports the change (exit 6), never a success with a flash that is not the file.
TEST_F(CliTest, AnImageRewrittenInPlaceWhileItIsWrittenIsReportedAndTheFlashHoldsWhatWasRead) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  std::vector<uint8_t> other = bytes_;
  for (size_t i = 0; i < other.size(); i += 97) other[i] ^= 0xA5;
  std::thread rewriter([&] {
    if (module_->WaitForMode(sim::ModuleMode::Running, 60s)) {
      std::fstream(image_, std::ios::binary | std::ios::in | std::ios::out)
          .write(reinterpret_cast<const char*>(other.data()), other.size());
    }
  });
  const std::string log = (dir_ / "runs.jsonl").string();
  const ProcessResult result = Cli({"write", "--port", module_->PortPath(), "--no-compress", "--log", log, image_});
  rewriter.join();
  EXPECT_EQ(result.exitCode, 6) << result.out << result.err;
  EXPECT_NE(result.err.find("the image file changed while it was written: its bytes now differ from the 20000 bytes "
                            "written"),
            std::string::npos)
      << result.err;
  std::vector<uint8_t> flash;
  module_->Call([&] { flash = module_->flash()->Contents(0, static_cast<uint32_t>(bytes_.size())); });
  EXPECT_EQ(flash, bytes_) << "the flash holds the bytes read at the start";
  const std::vector<std::string> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(LoggedHashes(bytes_)), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"result\":6"), std::string::npos) << lines[0];
}

// A reader of the output that goes away (| head) stops the printing, not the run: the
// image is written and verified, and the run log has its line.
TEST_F(CliTest, AClosedOutputStopsThePrintingNotTheRun) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const struct {
    const char* pipe;
    int linesSeen;
  } kCases[] = {
      {"| head -n 3", 3},        // standard output
      {"2>&1 | head -n 1", 1},   // both
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pipe);
    module_->Call([&] { module_->flash()->SetContents(0, std::vector<uint8_t>(bytes_.size(), 0x00)); });
    const std::string log = (dir_ / "runs.jsonl").string();
    fs::remove(log);
    const ProcessResult result = RunProcess(
        "/bin/bash", {"-c", std::string("\"$0\" \"$@\" ") + c.pipe + "; exit ${PIPESTATUS[0]}", MAROVALEFLASH,
                      "write", "--port", module_->PortPath(), "--log", log, image_});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(Lines(result.out), c.linesSeen) << result.out;
    std::vector<uint8_t> flash;
    module_->Call([&] { flash = module_->flash()->Contents(0, static_cast<uint32_t>(bytes_.size())); });
    EXPECT_EQ(flash, bytes_);
    const std::vector<std::string> lines = LogLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"result\":0"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(LoggedHashes(bytes_)), std::string::npos) << lines[0];
  }
}

}  // namespace
