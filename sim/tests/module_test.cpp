// The simulated module driven from the host's end of its pty, with real ARM programs.
#include "sim/module.h"
#include "sim/module_clock.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <thread>

#include "device/common/field_codec.h"
#include "engine/rf_clock.h"
#include "flash_bank.h"
#include "sim/host_port.h"
#include "sim/tests/programs.h"
#include "sim/timing_model.h"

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

  // The probe program, started directly at 38400 bit/s.
  void StartProbe(ModuleOptions options = {}) {
    Boot(options);
    ASSERT_TRUE(module_->LoadAndStart(Image(kProbeProgram, kProbeProgram_length)));
    ASSERT_TRUE(host_.SetSpeed(38400));
    host_.Drain();
  }

  static std::vector<uint8_t> Command(char op, uint32_t address) {
    return {uint8_t(op), uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
  }
  void Write16(uint32_t address, uint16_t value) {
    auto request = Command('h', address);
    request.push_back(uint8_t(value >> 8));
    request.push_back(uint8_t(value));
    ASSERT_EQ(Probe(request, 1), std::vector<uint8_t>{'k'}) << std::hex << address;
  }
  uint32_t Read(uint32_t address, unsigned size) {
    auto got = Probe(Command(size == 4 ? 'W' : 'H', address), size);
    uint32_t value = 0;
    for (uint8_t byte : got) value = (value << 8) | byte;
    EXPECT_EQ(got.size(), size) << std::hex << address;
    return value;
  }
  bool Echoes(uint8_t byte, std::chrono::milliseconds timeout = 2s) {
    host_.Write(std::vector<uint8_t>{'e', byte});
    return host_.Read(1, timeout) == std::vector<uint8_t>{byte};
  }

  // Command 40's register writes, as the first-stage loader makes them.
  void ProgramRfClock(const std::vector<uint8_t>& bytes) {
    Write16(0x80010100, uint16_t(Read(0x80010100, 2) | 0x14));
    Write16(0x8001021C, 2);
    Write16(0x8002000C, 0x880);
    for (size_t i = 0; i + 1 < bytes.size(); ++i) Write16(0x80020000, bytes[i]);
    Write16(0x80020004, bytes.back());
    Write16(0x80010200, 10);
    Write16(0x80010204, 0);
    Write16(0x80010208, 0x40);
    Write16(0x80010220, 8);
    Write16(0x80030008, 1280);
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

// How the first-stage loader and the burner each read the chip id, and what the other
// chip registers say, for every chip profile.
TEST_F(ModuleTest, ChipProfilesIdentifyBothWays) {
  struct Case {
    uint8_t chip;
    uint8_t loader_id;
    uint32_t cs0_control;
  };
  const Case cases[] = {{0x20, 0, 0x8009003C}, {0x22, 0, 0x8009003C}, {0x23, 0x23, 0x8009003C},
                        {0x30, 0x30, 0x8009003C}, {0x35, 0, 0x80090018}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    ModuleOptions options;
    options.chip.chip_id = c.chip;
    options.chip.rf_clock_hz = 19200000;
    options.chip.rf_variant = 0;
    StartProbe(options);
    uint8_t loader_id = (Read(0x80010010, 2) & 0xFF) == 0x30 ? 0x30 : Read(0x80010020, 2) == 0x23 ? 0x23 : 0;
    EXPECT_EQ(loader_id, c.loader_id);
    uint32_t rom_word = Read(0x20000020, 4);
    uint32_t burner_id = rom_word == 0xE59F0010   ? Read(0x80010010, 4)
                         : rom_word == 0xE59F0014 ? Read(0x80010010, 2)
                                                  : Read(0x80010020, 2);
    EXPECT_EQ(burner_id & 0xFF, c.chip);
    uint16_t config = static_cast<uint16_t>(Read(0x80090000, 2));
    EXPECT_EQ(c.chip == 0x35 ? (config >> 5) & 1 : (config >> 5) & 3, c.chip == 0x35 ? 1u : 2u);  // 16 bits
    EXPECT_EQ(Read(c.cs0_control, 2) & 1, 1u);
    uint8_t variant = loader_id == 0x30 ? (Read(0x80010000, 2) >> 6) & 1 : 2;
    EXPECT_EQ(engine::DetectRfClockHz(uint16_t(Read(0x80010000, 2)), uint16_t(Read(0x80010004, 2)), variant),
              19200000u);
    host_.Close();
    module_.reset();
  }
}

TEST_F(ModuleTest, UnknownClockCodeOnDemand) {
  ModuleOptions options;
  options.chip.clock_code = 31;  // not in the column of a non-zero variant
  std::string error;
  auto module = Module::Create(options, error);
  ASSERT_TRUE(module) << error;
  EXPECT_FALSE(engine::DetectRfClockHz(uint16_t(module->ReadChipRegister(0x80010000, 2)),
                                       uint16_t(module->ReadChipRegister(0x80010004, 2)), 2));
}

// The 115200 speed change only works once command 40 programmed the RF clock with the
// bytes for the module's frequency and variant; 38400 works all along.
TEST_F(ModuleTest, RfClockProgrammingGatesTheFastSpeed) {
  auto right = engine::RfClockProgramFor(26000000, 2);
  ASSERT_TRUE(right);
  std::vector<uint8_t> good(right->data.begin(), right->data.begin() + right->count);
  std::vector<uint8_t> wrong = good;
  wrong[5] ^= 0x10;
  struct Case {
    const char* name;
    uint8_t chip;
    std::vector<uint8_t> bytes;  // empty: no command 40
    uint16_t divisor;
    bool works;
  };
  const Case cases[] = {
      {"right bytes", 0x22, good, 428, true},   {"wrong bytes", 0x22, wrong, 428, false},
      {"no command 40", 0x30, {}, 428, false},  {"chip 0x23 has none to program", 0x23, {}, 432, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleOptions options;
    options.chip.chip_id = c.chip;
    StartProbe(options);
    if (!c.bytes.empty()) ProgramRfClock(c.bytes);
    EXPECT_EQ(module_->ClockLocked(), c.works);
    EXPECT_TRUE(Echoes(0x5A));  // still 38400
    if (!c.bytes.empty()) {
      EXPECT_EQ(module_->RfTransfer(), c.bytes);
    }
    auto request = Command('h', 0x80030008);
    request.push_back(uint8_t(c.divisor >> 8));
    request.push_back(uint8_t(c.divisor));
    host_.Write(request);
    host_.ReadFor(100ms);  // the 'k' leaves at the new speed
    ASSERT_TRUE(host_.SetSpeed(115200));
    EXPECT_EQ(Echoes(0x5A, 300ms) && Echoes(0xC3, 300ms), c.works);
    host_.Close();
    module_.reset();
  }
}

TEST_F(ModuleTest, MismatchedRatesGarbleBothDirections) {
  StartProbe();
  ASSERT_TRUE(Echoes('A'));
  ASSERT_TRUE(host_.SetSpeed(57600));
  host_.Write(std::vector<uint8_t>{'e', 'A'});
  auto got = host_.ReadFor(200ms);
  EXPECT_TRUE(got.empty() || got != std::vector<uint8_t>{'A'});
  bool garbled_in = false;
  for (const TraceEvent& event : module_->trace().Snapshot()) {
    garbled_in |= event.kind == TraceKind::LineFromHost && event.text.find("garbled") != std::string::npos;
  }
  EXPECT_TRUE(garbled_in);
}

TEST_F(ModuleTest, ExitPathsResetToNmeaKeepingRam) {
  struct Case {
    const char* name;
    std::function<void()> exit;
  };
  const Case cases[] = {
      {"path B: branch to the boot ROM",
       [this] { host_.Write(Command('j', 0x20000000)); }},
      {"path A: watchdog pair",
       [this] {
         Write16(0x80010070, 0x0CCC);
         host_.Write(std::vector<uint8_t>{'h', 0x80, 0x01, 0x00, 0x74, 0x00, 0x01});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleOptions options;
    options.nmea_speed = 19200;
    StartProbe(options);
    c.exit();
    ASSERT_TRUE(module_->WaitForResets(1, 2s));
    EXPECT_EQ(module_->Mode(), ModuleMode::Nmea);
    EXPECT_EQ(module_->ReadMemory(0, 64), Image(kProbeProgram, 64));
    ASSERT_TRUE(host_.SetSpeed(19200));
    host_.Drain();
    auto text = host_.Read(80, 1200ms);
    EXPECT_NE(std::string(text.begin(), text.end()).find("$GPGGA,"), std::string::npos);
    host_.Close();
    module_.reset();
  }
}

TEST_F(ModuleTest, FaultingProgramsCrashTheModuleWithADiagnostic) {
  struct Case {
    std::vector<uint8_t> request;
    const char* reason;
  };
  const Case cases[] = {
      {{'u'}, "pc 0x"},
      {Command('j', 0x30000000), "instruction fetch from unmapped address 0x30000000"},
      {Command('H', 0x50000000), "read of unmapped address 0x50000000"},
      {Command('j', 0x20000004), "instruction fetch from non-executable memory 0x20000004"},
  };
  for (const Case& c : cases) {
    StartProbe();
    host_.Write(c.request);
    ASSERT_TRUE(module_->WaitForMode(ModuleMode::Crashed, 2s));
    EXPECT_NE(module_->CrashReason().find(c.reason), std::string::npos) << module_->CrashReason();
    EXPECT_TRUE(HasEvent(*module_, "module crashed"));
    host_.Close();
    module_.reset();
  }
}

// A program polling the UART with nothing to receive puts the module thread to sleep.
TEST_F(ModuleTest, IdleModuleSleepsInPoll) {
  StartProbe();
  ASSERT_TRUE(Echoes('x'));
  double before = module_->ThreadCpuSeconds();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(module_->ThreadCpuSeconds() - before, 0.1);
  EXPECT_TRUE(Echoes('y'));  // and wakes up for the next byte
}

// Inspection from other threads while the program works must leave its work exact: the
// module serves it inside the program's device accesses, never by stopping and resuming
// the core in the middle of a translated block.
TEST_F(ModuleTest, InspectionWhileTheProgramRunsLeavesItsWorkExact) {
  StartProbe();
  std::atomic<bool> done{false};
  std::thread inspector([&] {
    while (!done) {
      module_->CpuRegister(UC_ARM_REG_SP);
      module_->ReadMemory(0x9000, 4);
      module_->ReadChipRegister(0x80010020, 2);
    }
  });
  for (uint32_t i = 0; i < 300; ++i) {
    uint32_t value = 0x01020304u * (i + 1) ^ (i << 7);
    auto request = Command('w', 0x9000);
    for (int shift = 24; shift >= 0; shift -= 8) request.push_back(uint8_t(value >> shift));
    ASSERT_EQ(Probe(request, 1), std::vector<uint8_t>{'k'}) << i;
    ASSERT_EQ(Read(0x9000, 4), value) << i;
  }
  // A new image while one runs replaces it once the running one is halted.
  ASSERT_TRUE(module_->LoadAndStart(Image(kProbeProgram, kProbeProgram_length)));
  EXPECT_EQ(module_->Mode(), ModuleMode::Running);
  EXPECT_TRUE(Echoes('z'));
  done = true;
  inspector.join();
}

// A program that touches no device for long is interrupted to serve inspection and then
// resumes where it was: the spin program still counts to its end and reports once.
TEST_F(ModuleTest, ProgramWithoutDeviceAccessesIsInterruptedAndResumed) {
  Boot();
  ASSERT_TRUE(module_->LoadAndStart(Image(kSpinProgram, kSpinProgram_length)));
  ASSERT_TRUE(host_.SetSpeed(38400));
  uint32_t first = module_->CpuRegister(UC_ARM_REG_R1);
  uint32_t second = module_->CpuRegister(UC_ARM_REG_R1);
  EXPECT_LE(second, first);
  EXPECT_EQ(host_.Read(1, 30s), std::vector<uint8_t>{'D'});
  EXPECT_TRUE(host_.Read(1, 300ms).empty());
  EXPECT_EQ(module_->CpuRegister(UC_ARM_REG_R1), 0u);
  EXPECT_EQ(module_->Mode(), ModuleMode::Running);
}

TEST_F(ModuleTest, FlashThroughTheCore) {
  ModuleOptions options;
  options.flash_part = "AM29LV800BB";
  StartProbe(options);
  const uint32_t base = kFlashWindowBase;
  auto unlock = [&] {
    Write16(base + 0xAAAA, 0xAAAA);
    Write16(base + 0x5554, 0x5555);
  };
  unlock();
  Write16(base + 0xAAAA, 0x9090);
  EXPECT_EQ(Read(base, 2), 0x0001u);  // AMD
  EXPECT_EQ(Read(base + 2, 2), 0x225Bu);
  unlock();
  Write16(base + 0xAAAA, 0xF0F0);
  unlock();
  Write16(base + 0xAAAA, 0xA0A0);
  Write16(base + 0x100, 0x1234);
  uint32_t status = 0;
  for (int i = 0; i < 100 && (status = Read(base + 0x100, 2)) != 0x1234; ++i) {
  }
  EXPECT_EQ(status, 0x1234u);
  std::vector<uint8_t> contents;
  module_->Call([&] { contents = module_->flash()->Contents(0x100, 2); });
  EXPECT_EQ(contents, (std::vector<uint8_t>{0x34, 0x12}));
  bool programmed = false;
  for (const TraceEvent& event : module_->trace().Snapshot()) {
    programmed |= event.kind == TraceKind::FlashProgram && event.address == 0x100;
  }
  EXPECT_TRUE(programmed);
}

// Flash events carry the core's status at the bus write: the burner's tests check from
// it that every flash command is written with interrupts masked.
TEST_F(ModuleTest, FlashEventsCarryTheProcessorStatus) {
  ModuleOptions options;
  options.flash_part = "AM29LV800BB";
  Boot(options);
  ASSERT_TRUE(host_.SetSpeed(38400));  // before the program's "D" leaves
  ASSERT_TRUE(module_->LoadAndStart(Image(kFlashCpsrProgram, kFlashCpsrProgram_length)));
  ASSERT_EQ(host_.Read(1, 2s), std::vector<uint8_t>{'D'});
  std::vector<uint32_t> modes;
  for (const TraceEvent& event : module_->trace().Snapshot()) {
    if (event.kind != TraceKind::FlashCommand) continue;
    modes.push_back(event.cpsr & 0xFF);
    EXPECT_NE(FormatTraceEvent(event).find("cpsr=0x"), std::string::npos);
  }
  // Supervisor mode: interrupts enabled, IRQ masked, IRQ and FIQ masked.
  EXPECT_EQ(modes, (std::vector<uint32_t>{0x13, 0x93, 0xD3}));
}

TEST_F(ModuleTest, LineFaultsOnTheWayIn) {
  struct Case {
    LineFault::Kind kind;
    uint8_t value;
    std::vector<uint8_t> echoed;
  };
  const Case cases[] = {
      {LineFault::Kind::Corrupt, 0x01, {'a', 'c' ^ 0x01, 'e'}},
      {LineFault::Kind::Drop, 0, {'a', 'e'}},
      {LineFault::Kind::Insert, 'X', {'a', 'X', 'c', 'e'}},
  };
  for (const Case& c : cases) {
    Boot();
    module_->LoadAndStart(Image(kEchoProgram, kEchoProgram_length));
    ASSERT_TRUE(host_.SetSpeed(38400));
    host_.Drain();
    uint64_t at = module_->LineBytes(Direction::FromHost) + 1;
    module_->AddLineFault({c.kind, Direction::FromHost, at, c.value});
    host_.Write(std::string("ace"));
    EXPECT_EQ(host_.Read(c.echoed.size(), 2s), c.echoed);
    host_.Close();
    module_.reset();
  }
}

TEST_F(ModuleTest, BootRomLoaderRefusesBadFramesAndNakFault) {
  Boot();
  host_.Write(Switch("583"));
  ASSERT_TRUE(module_->WaitForMode(ModuleMode::BootLoader, 2s));
  ASSERT_TRUE(host_.SetSpeed(38400));
  auto echo = Image(kEchoProgram, kEchoProgram_length);
  auto mismatched = InitialLoadFrame(echo);
  mismatched[6] ^= 1;                      // L no longer matches N
  mismatched.back() = static_cast<uint8_t>(mismatched.back() - 1);
  host_.Write(mismatched);
  host_.Write(std::vector<uint8_t>{0xFF, 0xF0, 0x24});  // a frame that stops half-way
  module_->CorruptFrame(Direction::FromHost, 2);
  std::this_thread::sleep_for(200ms);     // the loader forgets it after a pause
  host_.Write(InitialLoadFrame(echo));     // frame 2: checksum corrupted on the line
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(module_->Mode(), ModuleMode::BootLoader);
  EXPECT_TRUE(HasEvent(*module_, "does not match frame length"));
  EXPECT_TRUE(HasEvent(*module_, "checksum wrong"));
  host_.Write(InitialLoadFrame(echo));
  EXPECT_TRUE(module_->WaitForMode(ModuleMode::Running, 2s));
}

TEST_F(ModuleTest, ResetAfterHostBytes) {
  Boot();
  module_->LoadAndStart(Image(kEchoProgram, kEchoProgram_length));
  ASSERT_TRUE(host_.SetSpeed(38400));
  module_->ResetAfterHostBytes(module_->LineBytes(Direction::FromHost) + 3);
  host_.Write(std::string("12345"));
  EXPECT_TRUE(module_->WaitForResets(1, 2s));
  EXPECT_TRUE(HasEvent(*module_, "reset (after"));
}

TEST_F(ModuleTest, RealtimeModePacesTheLine) {
  ModuleOptions options;
  options.realtime = true;
  Boot(options);
  module_->LoadAndStart(Image(kEchoProgram, kEchoProgram_length));
  ASSERT_TRUE(host_.SetSpeed(38400));
  // NMEA output queued before the start still leaves at its own pace (and arrives
  // garbled at 38400): let it pass before the echo.
  host_.ReadFor(200ms);
  std::vector<uint8_t> bytes(96, 'p');
  auto start = std::chrono::steady_clock::now();
  host_.Write(bytes);
  EXPECT_EQ(host_.Read(bytes.size(), 3s), bytes);
  // 96 bytes of 10 bits at 38400 bit/s take 25 ms on the line.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 24ms);
}

// The running program's receiver holds one byte. The echo program answers each byte it
// reads; bursts of host bytes at its rate. Realtime mode: one that reads each byte as
// it comes loses none; one that counts long after each byte (beyond the burst's time on
// the line) reads the burst's first byte and the first that arrived while it counted,
// and the rest of the burst is lost. Fast mode paces nothing and loses nothing.
TEST_F(ModuleTest, ReceiverLosesHostBytesThatArriveBeforeTheLastIsRead) {
  struct Case {
    const char* name;
    bool realtime;
    uint32_t rate;
    uint32_t divisor;
    uint32_t rounds;  // of the delay loop after each byte, 4 cycles each
    size_t burst;
    size_t kept;      // bytes of each burst that the program reads
  };
  const Case cases[] = {
      {"prompt, 921600 bit/s", true, 921600, 53, 0, 64, 64},
      {"slow, 921600 bit/s", true, 921600, 53, 2'000, 8, 2},      // 163 us: 15 byte times
      {"slow, 115200 bit/s", true, 115200, 428, 20'000, 8, 2},    // 1.6 ms: 19 byte times
      {"slow, fast mode", false, 921600, 53, 2'000, 8, 8},
  };
  constexpr int kBursts = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleOptions options;
    options.realtime = c.realtime;
    options.chip.chip_id = 0x23;  // clock locked from power-on: the fast rates work
    Boot(options);
    std::vector<uint8_t> image = Image(kEchoProgram, kEchoProgram_length);
    for (int i = 0; i < 4; ++i) {  // the program's settings: divisor and rounds
      image[4 + i] = static_cast<uint8_t>(c.divisor >> (8 * i));
      image[8 + i] = static_cast<uint8_t>(c.rounds >> (8 * i));
    }
    ASSERT_TRUE(host_.SetSpeed(c.rate));
    ASSERT_TRUE(module_->LoadAndStart(image));
    host_.ReadFor(200ms);  // NMEA output queued before the start
    std::vector<uint8_t> lost;
    for (int b = 0; b < kBursts; ++b) {
      std::vector<uint8_t> burst(c.burst);
      for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(b * c.burst + i);
      ASSERT_TRUE(host_.Write(burst));
      const std::vector<uint8_t> kept(burst.begin(), burst.begin() + static_cast<long>(c.kept));
      EXPECT_EQ(host_.Read(c.kept, 2s), kept) << "burst " << b;
      lost.insert(lost.end(), burst.begin() + static_cast<long>(c.kept), burst.end());
    }
    EXPECT_TRUE(host_.ReadFor(50ms).empty());
    EXPECT_EQ(module_->ReceiveOverruns(), lost.size());
    std::vector<uint8_t> traced;
    for (const TraceEvent& event : module_->trace().Snapshot()) {
      if (event.kind == TraceKind::Event && event.text.rfind("receive overrun: host byte lost", 0) == 0) {
        traced.push_back(static_cast<uint8_t>(event.value));
      }
    }
    EXPECT_EQ(traced, lost);
    host_.Close();
    module_.reset();
  }
}

// A loaded host wakes the module's thread late from its sleeps. The program then still
// meets each host byte at its time on the line: the module's clock resumes at the time it
// slept for, not at the wall clock's, so bytes queued while it slept do not all fall due
// at once and overrun the receiver. At 38400 bit/s the echo program goes to sleep
// between any two bytes of a burst, each sleep ending 10 ms late.
TEST_F(ModuleTest, RealtimeLateWakeUpsLoseNoHostBytes) {
  ModuleOptions options;
  options.realtime = true;
  options.late_wake_ns = 10'000'000;
  Boot(options);
  ASSERT_TRUE(module_->LoadAndStart(Image(kEchoProgram, kEchoProgram_length)));
  ASSERT_TRUE(host_.SetSpeed(38400));
  host_.ReadFor(300ms);  // NMEA output queued before the start
  for (int b = 0; b < 3; ++b) {
    std::vector<uint8_t> burst(16);
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(b * 16 + i);
    ASSERT_TRUE(host_.Write(burst));
    EXPECT_EQ(host_.Read(burst.size(), 5s), burst) << "burst " << b;
  }
  EXPECT_EQ(module_->ReceiveOverruns(), 0u);
  EXPECT_GE(module_->ClockSample().most_behind_ns, 10'000'000);  // the wake-ups were late
}

// Realtime mode keeps the module's time by the timing model: a count of a million
// rounds of the delay loop (four cycles a round) lasts 4,000,000 cycles at 49.107 MHz
// on the module's clock, whatever the emulation costs, and on the wall clock no less
// than that, less the lag that the module's clock may catch up.
TEST_F(ModuleTest, RealtimeModuleClockCountsTheProgramsCycles) {
  ModuleOptions options;
  options.realtime = true;
  Boot(options);
  const auto start = std::chrono::steady_clock::now();
  module_->LoadAndStart(Image(kTickProgram, kTickProgram_length));
  std::vector<uint64_t> times;
  for (int wait = 0; wait < 300 && times.size() < 2; ++wait) {
    std::this_thread::sleep_for(10ms);
    times.clear();
    for (const TraceEvent& event : module_->trace().Snapshot()) {
      if (event.kind == TraceKind::RegisterWrite && event.address == 0x80010100) times.push_back(event.time_ns);
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(times.size(), 2u);
  const double cycles = static_cast<double>(times[1] - times[0]) / timing::kNsPerCycle;
  // The loop's own cycles, and those of the instructions around it (a block's worth).
  EXPECT_NEAR(cycles, 4'000'000, 20);
  // A module that was behind the wall clock when the program started (a loaded host)
  // catches up to ModuleClock::kWindowNs of it while the loop runs.
  EXPECT_GE(elapsed, std::chrono::nanoseconds(static_cast<int64_t>(4'000'000 * timing::kNsPerCycle) -
                                              static_cast<int64_t>(ModuleClock::kWindowNs)));
}

// Realtime mode holds the host's bytes until their time on the line. Those the host
// flushes, or leaves behind when it closes the port, must not reach the module after
// all: a later session would find them in front of its own bytes.
TEST_F(ModuleTest, RealtimeHostBytesFlushedOrLeftBehindAreDropped) {
  struct Case {
    const char* name;
    std::function<void()> leave;
  };
  const Case cases[] = {
      {"output flushed", [this] { ASSERT_EQ(tcflush(host_.fd(), TCOFLUSH), 0); }},
      {"port closed", [this] { host_.Close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleOptions options;
    options.realtime = true;
    Boot(options);
    ASSERT_TRUE(host_.SetSpeed(4800));
    const std::vector<uint8_t> backlog(1000, 'x');  // about 2 s on the line at 4800 bit/s
    ASSERT_TRUE(host_.Write(backlog));
    std::this_thread::sleep_for(100ms);
    c.leave();
    std::this_thread::sleep_for(300ms);
    uint64_t arrived = module_->LineBytes(Direction::FromHost);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(module_->LineBytes(Direction::FromHost), arrived);
    EXPECT_LT(arrived, backlog.size());
    // The next host's sentence is the next thing the module hears.
    if (host_.fd() < 0) {
      ASSERT_TRUE(host_.Open(module_->PortPath(), 57600));
    }
    ASSERT_TRUE(host_.SetSpeed(57600));
    host_.Write(Switch("583"));
    EXPECT_TRUE(module_->WaitForMode(ModuleMode::BootLoader, 1s));
    host_.Close();
    module_.reset();
  }
}

// What the module says while no host listens is lost, as on a real line: a host that
// opens the port late, or after another host left reports unread, hears whole reports
// from then on, not a backlog.
TEST_F(ModuleTest, OutputWithoutAListeningHostIsLost) {
  struct Case {
    const char* name;
    bool earlier_host_reads_nothing;
  };
  const Case cases[] = {{"opened late", false}, {"opened after a host left reports unread", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    module_ = Module::Create(ModuleOptions{}, error);
    ASSERT_TRUE(module_) << error;
    module_->Start();
    if (c.earlier_host_reads_nothing) {
      ASSERT_TRUE(host_.Open(module_->PortPath(), 57600));
    }
    std::this_thread::sleep_for(2500ms);  // reports at 0.1, 1.1 and 2.1 s
    if (c.earlier_host_reads_nothing) {
      host_.Close();
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(host_.Open(module_->PortPath(), 57600));
    auto bytes = host_.ReadFor(1300ms);
    std::string text(bytes.begin(), bytes.end());
    size_t reports = 0;
    for (size_t at = text.find("$GPGGA,"); at != std::string::npos; at = text.find("$GPGGA,", at + 1)) ++reports;
    EXPECT_GE(reports, 1u);
    EXPECT_LE(reports, 2u) << text;
    EXPECT_EQ(text.rfind("$GPGGA,", 0), 0u) << text;
    host_.Close();
    module_.reset();
  }
}

}  // namespace
}  // namespace sim
