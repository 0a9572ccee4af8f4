// The simulated module driven from the host's end of its pty, with real ARM programs.
#include "sim/module.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <thread>

#include "device/common/field_codec.h"
#include "flash_bank.h"
#include "sim/host_port.h"
#include "sim/tests/programs.h"

namespace sim {
namespace {

using namespace std::chrono_literals;
using testing::Image;

std::string Switch(const std::string& code) {
  std::string sentence = "$PSRF105," + code;
  return sentence + NmeaTrailer(sentence);
}

// The initial-load frame as the host sends it: length, payload, checksum.
std::vector<uint8_t> InitialLoadFrame(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> frame(image.size() + 14);
  uint8_t* cursor = frame.data();
  PutU16(static_cast<uint32_t>(image.size() + 11), cursor);
  PutU8(0x24, cursor);
  PutU8(0x53, cursor);
  PutU8(0x00, cursor);
  PutU32(static_cast<uint32_t>(image.size()), cursor);
  for (uint8_t byte : image) PutU8(byte, cursor);
  PutU32(0, cursor);
  PutU8(FrameChecksum(frame.data(), static_cast<uint32_t>(frame.size() - 1)), cursor);
  return frame;
}

bool HasEvent(Module& module, const std::string& part) {
  for (const TraceEvent& event : module.trace().Snapshot()) {
    if (event.kind == TraceKind::Event && event.text.find(part) != std::string::npos) return true;
  }
  return false;
}

class ModuleTest : public ::testing::Test {
 protected:
  void Boot(ModuleOptions options = {}) {
    std::string error;
    module_ = Module::Create(options, error);
    ASSERT_TRUE(module_) << error;
    module_->Start();
    ASSERT_TRUE(host_.Open(module_->PortPath(), options.nmea_speed));
  }

  // From NMEA firmware through the switch and the initial load into the program.
  void SwitchAndLoad(const std::vector<uint8_t>& image, uint32_t nmea_speed = 57600) {
    ASSERT_TRUE(host_.SetSpeed(nmea_speed));
    host_.Write(Switch("583"));
    ASSERT_TRUE(module_->WaitForMode(ModuleMode::BootLoader, 2s));
    ASSERT_TRUE(host_.SetSpeed(38400));
    host_.Write(InitialLoadFrame(image));
    ASSERT_TRUE(module_->WaitForMode(ModuleMode::Running, 2s));
  }

  std::vector<uint8_t> Probe(std::vector<uint8_t> request, size_t answer) {
    host_.Write(request);
    return host_.Read(answer, 2s);
  }

  static std::vector<uint8_t> Write16(uint32_t address, uint16_t value) {
    return {'h', uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address),
            uint8_t(value >> 8), uint8_t(value)};
  }

  std::unique_ptr<Module> module_;
  HostPort host_;
};

TEST_F(ModuleTest, NmeaFirmwareReportsOnceASecondWithValidChecksums) {
  Boot();
  auto bytes = host_.ReadFor(1300ms);
  std::string text(bytes.begin(), bytes.end());
  size_t gga = 0;
  for (size_t start = text.find('$'); start != std::string::npos; start = text.find('$', start + 1)) {
    size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string sentence = text.substr(start, end + 2 - start);
    size_t star = sentence.find('*');
    ASSERT_NE(star, std::string::npos);
    EXPECT_EQ(sentence.substr(star), NmeaTrailer(sentence.substr(0, star))) << sentence;
    if (sentence.rfind("$GPGGA,", 0) == 0) ++gga;
  }
  EXPECT_EQ(gga, 2u);  // at start and a second later
  EXPECT_NE(text.find("$GPRMC,"), std::string::npos);
}

TEST_F(ModuleTest, BootRomLoaderStartsTheImageAtZero) {
  Boot();
  auto echo = Image(kEchoProgram, kEchoProgram_length);
  SwitchAndLoad(echo);
  EXPECT_EQ(module_->ReadMemory(0, static_cast<uint32_t>(echo.size())), echo);
  EXPECT_EQ(module_->UartDivisor(), kBootDivisor);
  host_.Drain();
  host_.Write(std::string("hello"));
  auto got = host_.Read(5, 2s);
  EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
}

TEST_F(ModuleTest, SwitchSentenceNeedsCodeChecksumAndSpeed) {
  struct Case {
    const char* name;
    std::string sentence;
    uint32_t host_speed;
    const char* event;  // the refusal seen in the trace, or nullptr
  };
  std::string good = Switch("583");
  std::string bad_checksum = good;
  bad_checksum[bad_checksum.size() - 3] ^= 1;
  const Case cases[] = {
      {"wrong code", Switch("584"), 57600, "access code \"584\""},
      {"bad checksum", bad_checksum, 57600, "bad checksum"},
      {"no trailer", "$PSRF105,583\r\n", 57600, "trailer"},
      {"wrong speed", good, 38400, nullptr},
  };
  Boot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(host_.SetSpeed(c.host_speed));
    host_.Write(c.sentence);
    EXPECT_FALSE(module_->WaitForMode(ModuleMode::BootLoader, 300ms));
    if (c.event) {
      EXPECT_TRUE(HasEvent(*module_, c.event));
    }
  }
  ASSERT_TRUE(host_.SetSpeed(57600));
  host_.Write(good);
  EXPECT_TRUE(module_->WaitForMode(ModuleMode::BootLoader, 1s));
}

TEST_F(ModuleTest, ConfiguredAccessCodeAndNmeaSpeed) {
  ModuleOptions options;
  options.access_code = "123";
  options.nmea_speed = 4800;
  Boot(options);
  host_.Write(Switch("583"));
  EXPECT_FALSE(module_->WaitForMode(ModuleMode::BootLoader, 300ms));
  host_.Write(Switch("123"));
  EXPECT_TRUE(module_->WaitForMode(ModuleMode::BootLoader, 1s));
}

}  // namespace
}  // namespace sim
