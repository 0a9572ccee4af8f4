// marovaleflash as a user runs it: a subprocess with its exit code and its texts,
// against a simulated module that this test holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "flash_bank.h"
#include "sim/module.h"
#include "subprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ProcessResult;
using test_support::RunProcess;

ProcessResult Cli(const std::vector<std::string>& args) { return RunProcess(MAROVALEFLASH, args); }

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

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

  void StartModule() {
    sim::ModuleOptions options;
    options.flash_part = "AM29LV400BB";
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
  ASSERT_NO_FATAL_FAILURE(StartModule());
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

}  // namespace
