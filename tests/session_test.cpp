// Sessions opened and closed by the engine against the simulated module, over a real
// pseudo-terminal, with the real first-stage loader and burner images.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "device_images.h"
#include "engine/default_engine.h"
#include "engine/engine.h"
#include "engine/rf_clock.h"
#include "engine/session.h"
#include "engine/status_text.h"
#include "sim/module.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kFinalSpeed = 115200;

std::string SwitchSentence(const char* code = "583") {
  char sentence[32];
  std::snprintf(sentence, sizeof sentence - engine::kNmeaTrailerSize, "$PSRF105,%s", code);
  engine::NmeaAddChecksum(sentence);
  return sentence;
}

sim::ChipOptions Chip(uint8_t id, uint32_t hz = 26000000, uint8_t rf_variant = 1) {
  sim::ChipOptions chip;
  chip.chip_id = id;
  chip.rf_clock_hz = hz;
  chip.rf_variant = rf_variant;
  return chip;
}

using sim::RegisterWrite;

class SessionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    engine_.SessionClose();
    engine_.ClosePort();
    module_.reset();
  }

  void StartModule(const sim::ChipOptions& chip, uint32_t nmea_speed = 57600) {
    sim::ModuleOptions options;
    options.chip = chip;
    options.nmea_speed = nmea_speed;
    std::string error;
    module_ = sim::Module::Create(options, error);
    ASSERT_TRUE(module_) << error;
    module_->Start();
    nmeaSpeed_ = nmea_speed;
  }

  int Open(uint32_t speed = kFinalSpeed) {
    return engine_.SessionOpen(SwitchSentence().c_str(), module_->PortPath().c_str(), nmeaSpeed_, speed);
  }

  // The opcodes of the frames the host sent, read off the line: each frame is followed
  // by the host's acknowledgement of the answer it got.
  std::vector<uint8_t> HostOpcodes() {
    std::vector<uint8_t> bytes;
    for (const sim::TraceEvent& event : module_->trace().Snapshot()) {
      if (event.kind == sim::TraceKind::LineFromHost) bytes.push_back(static_cast<uint8_t>(event.value));
    }
    // The link starts with the initial-load frame: its length, then "$", "S", 0.
    const uint8_t tag[] = {0x24, 0x53, 0x00};
    auto start = std::search(bytes.begin(), bytes.end(), std::begin(tag), std::end(tag));
    std::vector<uint8_t> opcodes;
    if (start - bytes.begin() < 2) return opcodes;
    for (size_t at = (start - bytes.begin()) - 2; at + 2 < bytes.size();) {
      size_t length = (bytes[at] << 8) | bytes[at + 1];
      if (length > 0) opcodes.push_back(bytes[at + 2]);
      at += 2 + length + 1 + 1;  // length, payload, checksum, acknowledgement of the answer
    }
    return opcodes;
  }

  std::vector<RegisterWrite> RegisterWrites(uint32_t low, uint32_t high) {
    return sim::RegisterWrites(module_->trace().Snapshot(), low, high);
  }

  // The burner answers its version request: proof that it runs at the final speed.
  void ExpectBurnerVersion() {
    char text[8] = "?";
    ASSERT_EQ(engine_.BurnerVersion(text, sizeof text), engine::kStatusOk);
    EXPECT_STREQ(text, "2.0");
  }

  // SessionClose ends the burner, which resets the module back into its NMEA firmware.
  void CloseAndExpectNmea() {
    EXPECT_EQ(engine_.SessionClose(), engine::kStatusOk);
    EXPECT_FALSE(engine_.IsPortOpen());
    EXPECT_TRUE(module_->WaitForResets(1, 2s));
    EXPECT_TRUE(module_->WaitForMode(sim::ModuleMode::Nmea, 2s));
  }

  // The end of the module's trace, for failure messages.
  std::string TraceTail(size_t count = 40) {
    std::vector<sim::TraceEvent> events = module_->trace().Snapshot();
    std::string text = "\nlast events of the module:\n";
    for (size_t i = events.size() > count ? events.size() - count : 0; i < events.size(); ++i)
      text += sim::FormatTraceEvent(events[i]) + "\n";
    return text;
  }

  std::unique_ptr<sim::Module> module_;
  engine::Engine engine_;
  uint32_t nmeaSpeed_ = 0;
};

struct ChipCase {
  const char* name;
  uint8_t chip_id;
  uint8_t rf_variant;         // what the module is built with (bit 6 of register A on 0x30)
  uint8_t loader_chip_id;     // what the first-stage loader reports
  uint8_t loader_rf_variant;  // 0 when the engine does not ask
  uint16_t divisor;           // for 115200
};
void PrintTo(const ChipCase& c, std::ostream* out) { *out << c.name; }

class SessionPerChip : public SessionTest, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(SessionPerChip, OpensRunsTheBurnerAndCloses) {
  const ChipCase& c = GetParam();
  StartModule(Chip(c.chip_id, 26000000, c.rf_variant));

  ASSERT_EQ(Open(), engine::kStatusOk) << TraceTail();
  EXPECT_TRUE(engine_.SessionStarted());
  EXPECT_EQ(engine_.SessionChipId(), c.loader_chip_id);
  EXPECT_EQ(engine_.SessionRfVariant(), c.loader_rf_variant);
  EXPECT_EQ(module_->UartDivisor(), c.divisor);
  EXPECT_EQ(engine_.LineSpeed(), kFinalSpeed);
  ExpectBurnerVersion();

  std::vector<uint8_t> burner_blocks((kBurnerImage_length + 1279) / 1280, 0x02);
  std::vector<uint8_t> expected = {0x24, 0x2A};
  if (c.chip_id == engine::kChipIdNoRfClock) {
    expected.push_back(0x26);
    EXPECT_TRUE(RegisterWrites(0x80020000, 0x80030000).empty()) << "no RF programming on chip 0x23";
    EXPECT_EQ(RegisterWrites(0x8001002C, 0x8001002D), (std::vector<RegisterWrite>{{0x8001002C, 0}}));
  } else {
    expected.insert(expected.end(), {0x2C, 0x2E, 0x30, 0x28});
    EXPECT_EQ(engine_.Grf3wClockHz(), 26000000u);
    EXPECT_TRUE(module_->ClockLocked());
  }
  expected.push_back(0x00);
  expected.insert(expected.end(), burner_blocks.begin(), burner_blocks.end());
  expected.insert(expected.end(), {0x04, 0x1C});
  EXPECT_EQ(HostOpcodes(), expected);

  // A second opening while the session runs touches nothing.
  EXPECT_EQ(Open(), engine::kStatusSessionAlreadyStarted);

  CloseAndExpectNmea();
  ASSERT_EQ(module_->Resets(), 1u) << TraceTail();
  std::vector<RegisterWrite> exit = RegisterWrites(0x80010070, 0x80010078);
  if (c.chip_id == engine::kChipIdNoRfClock) {
    EXPECT_EQ(exit, (std::vector<RegisterWrite>{{0x80010070, 0x0CCC}, {0x80010074, 0x0001}}));
  } else {
    EXPECT_TRUE(exit.empty());
    std::vector<RegisterWrite> clocks = RegisterWrites(0x80010208, 0x80010224);
    ASSERT_GE(clocks.size(), 2u);
    // The burner's exit path B: clock control back, after the loader's 0x40 and 8.
    EXPECT_EQ(clocks[clocks.size() - 2], (RegisterWrite{0x80010220, 0}));
    EXPECT_EQ(clocks.back().address, 0x80010208u);
  }
  EXPECT_EQ(engine_.SessionClose(), engine::kStatusSessionNotStarted);
}

INSTANTIATE_TEST_SUITE_P(Chips, SessionPerChip,
                         ::testing::Values(ChipCase{"chip20", 0x20, 1, 0x00, 2, 428},
                                           ChipCase{"chip22", 0x22, 1, 0x00, 2, 428},
                                           ChipCase{"chip23", 0x23, 1, 0x23, 0, 432},
                                           ChipCase{"chip30_variant0", 0x30, 0, 0x30, 0, 428},
                                           ChipCase{"chip30_variant1", 0x30, 1, 0x30, 1, 428},
                                           ChipCase{"chip35", 0x35, 1, 0x00, 2, 428}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every frequency the clock registers can announce, in both RF variant columns: it is
// detected, kept, and programmed with the bytes the module's RF chip needs (else the
// module's clock would be off and the speed change would garble the line).
struct ClockCase {
  uint32_t hz;
  uint8_t rf_variant;
  int code;  // clock register B code, or -1 for the direct selector of register A
};
void PrintTo(const ClockCase& c, std::ostream* out) {
  *out << "hz" << c.hz << "_variant" << int{c.rf_variant};
  if (c.code < 0) {
    *out << "_selector";
  } else {
    *out << "_code" << c.code;
  }
}

class SessionPerClock : public SessionTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(SessionPerClock, DetectsAndProgramsTheRfClock) {
  const ClockCase& c = GetParam();
  sim::ChipOptions chip = Chip(0x30, c.hz, c.rf_variant);
  if (c.code >= 0) chip.clock_code = static_cast<uint8_t>(c.code);
  StartModule(chip);

  ASSERT_EQ(Open(), engine::kStatusOk) << TraceTail();
  EXPECT_EQ(engine_.Grf3wClockHz(), c.hz);
  std::optional<engine::RfClockProgram> program = engine::RfClockProgramFor(c.hz, c.rf_variant);
  ASSERT_TRUE(program);
  EXPECT_EQ(module_->RfTransfer(), std::vector<uint8_t>(program->data.begin(), program->data.begin() + program->count));
  EXPECT_TRUE(module_->ClockLocked());
  ExpectBurnerVersion();
  CloseAndExpectNmea();
}

std::vector<ClockCase> AllClocks() {
  std::vector<ClockCase> cases;
  for (uint8_t variant : {0, 1}) {
    for (uint32_t hz : engine::kRfClockSelectorHz) cases.push_back({hz, variant, -1});
    for (const engine::RfClockCode& code : engine::kRfClockCodes) {
      uint32_t hz = variant ? code.hz_variant_nonzero : code.hz_variant_zero;
      if (hz) cases.push_back({hz, variant, code.code});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Clocks, SessionPerClock, ::testing::ValuesIn(AllClocks()),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// The module's firmware may speak NMEA at any speed of the operator's list.
class SessionPerNmeaSpeed : public SessionTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SessionPerNmeaSpeed, SwitchesAtThatSpeed) {
  StartModule(Chip(0x22), GetParam());
  ASSERT_EQ(Open(), engine::kStatusOk) << TraceTail();
  ExpectBurnerVersion();
  CloseAndExpectNmea();
}

INSTANTIATE_TEST_SUITE_P(Speeds, SessionPerNmeaSpeed, ::testing::Values(4800, 9600, 19200, 38400, 57600, 115200));

TEST_F(SessionTest, KnownClockSkipsDetectionButStillProgramsIt) {
  StartModule(Chip(0x22, 16800000));
  engine_.SetGrf3wClockHz(16800000);
  ASSERT_EQ(Open(), engine::kStatusOk) << TraceTail();
  std::vector<uint8_t> opcodes = HostOpcodes();
  ASSERT_GE(opcodes.size(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(opcodes.begin(), opcodes.begin() + 5),
            (std::vector<uint8_t>{0x24, 0x2A, 0x2C, 0x28, 0x00}));
  CloseAndExpectNmea();
}

// Failures: each returns its status, leaves no session, and a port that was taken
// stays open for the caller's clean-up.
TEST_F(SessionTest, CloseWithoutSessionAndMissingDevice) {
  EXPECT_EQ(engine_.SessionClose(), engine::kStatusSessionNotStarted);
  EXPECT_EQ(engine_.SessionOpen(nullptr, "/dev/marovale-no-such-port", 57600, kFinalSpeed),
            engine::kStatusPortOpenError);
  EXPECT_EQ(engine_.SessionOpen(nullptr, "", 57600, kFinalSpeed), engine::kStatusPortOpenError);
  EXPECT_FALSE(engine_.IsPortOpen());
  EXPECT_FALSE(engine_.SessionStarted());
}

TEST_F(SessionTest, WrongNmeaSpeedIsAnInitialLoadError) {
  StartModule(Chip(0x22), 9600);
  nmeaSpeed_ = 57600;  // the operator picked the wrong speed: the sentence is garbled
  EXPECT_EQ(Open(), engine::kStatusInitialLoadError);
  EXPECT_FALSE(engine_.SessionStarted());
  EXPECT_TRUE(engine_.IsPortOpen());
  EXPECT_EQ(module_->Mode(), sim::ModuleMode::Nmea);
}

TEST_F(SessionTest, WithoutSentenceTheModuleStaysInNmea) {
  StartModule(Chip(0x22));
  EXPECT_EQ(engine_.SessionOpen(nullptr, module_->PortPath().c_str(), nmeaSpeed_, kFinalSpeed),
            engine::kStatusInitialLoadError);
  EXPECT_EQ(module_->Mode(), sim::ModuleMode::Nmea);
}

TEST_F(SessionTest, BadGreetingIsAnInitialLoadError) {
  StartModule(Chip(0x22));
  module_->CorruptFrame(sim::Direction::ToHost, 1);  // the "%" answer
  EXPECT_EQ(Open(), engine::kStatusInitialLoadError);
}

TEST_F(SessionTest, RefusedCommandIsACommunicationError) {
  StartModule(Chip(0x22));
  module_->CorruptFrame(sim::Direction::FromHost, 2);  // read chip id, answered with NAK
  EXPECT_EQ(Open(), engine::kStatusCommunicationError);
  EXPECT_TRUE(engine_.IsPortOpen());
}

// With retries, a frame lost or garbled anywhere in the opening is mended: the session
// opens at the final speed, the burner answers, and it closes into NMEA. Chip 0x22 takes
// every step: frames from the host, counted from the boot ROM loader on
// (sim::Line::CorruptFrame), are 1 the initial load, 2 read chip id, 3 the RF variant, 4
// and 5 the clock registers, 6 the RF clock, 7 the speed change, 8 on the load blocks,
// then the start; the frames towards the host answer them under the same numbers ("%"
// is 1, the burner's ready message answers the start).
struct OpeningFault {
  const char* name;
  sim::Direction direction = sim::Direction::FromHost;
  uint32_t frame = 0;                   // the frame made to be refused, or
  sim::LineFault::Kind kind = sim::LineFault::Kind::Drop;
  std::vector<uint64_t> at = {};        // line faults at these host bytes of the opening
  uint32_t speed = kFinalSpeed;
};
void PrintTo(const OpeningFault& c, std::ostream* out) { *out << c.name; }

// Host bytes of the opening before each step: the switch sentence twice, the initial-load
// frame (its tag, length and trailer around the loader image) and the acknowledgement of
// "%", the four queries of chip 0x22 (a frame of four bytes and an acknowledgement each),
// the RF clock of 26 MHz for its RF variant 2, the speed change.
const uint64_t kSentenceBytes = SwitchSentence().size();
const uint64_t kLoaderRequests = 2 * kSentenceBytes + kLoaderImage_length + 14 + 1;
const uint64_t kSpeedChange = kLoaderRequests + 4 * 5 + engine::RfClockProgramFor(26000000, 2)->count + 8;
const uint64_t kLoadBlocks = kSpeedChange + 3 + 7 + 1;
const uint32_t kBurnerBlocks = static_cast<uint32_t>((kBurnerImage_length + 1279) / 1280);

class SessionMending : public SessionTest, public ::testing::WithParamInterface<OpeningFault> {};

TEST_P(SessionMending, OpensAllTheSame) {
  const OpeningFault& c = GetParam();
  StartModule(Chip(0x22));
  if (c.frame > 0) module_->CorruptFrame(c.direction, c.frame);
  for (uint64_t at : c.at) module_->AddLineFault({c.kind, c.direction, at, 0x01});
  engine_.SetRetries(3);
  ASSERT_EQ(Open(c.speed), engine::kStatusOk) << TraceTail();
  EXPECT_GE(engine_.RetriesMade(), 1u) << "the fault should have hit the opening";
  EXPECT_EQ(engine_.SessionLineSpeed(), c.speed);
  EXPECT_EQ(engine_.LineSpeed(), c.speed);
  EXPECT_EQ(module_->UartDivisor(), engine::SpeedDivisor(c.speed, 0x00));
  ExpectBurnerVersion();
  CloseAndExpectNmea();
}

using Kind = sim::LineFault::Kind;
using sim::Direction;
// A frame made to be refused (a frame towards the host: garbled, refused by the host).
OpeningFault Refused(const char* name, Direction direction, uint32_t frame, uint32_t speed = kFinalSpeed) {
  return OpeningFault{name, direction, frame, Kind::Corrupt, {}, speed};
}
// Faults at host bytes of the opening.
OpeningFault HostBytes(const char* name, Kind kind, std::vector<uint64_t> at) {
  return OpeningFault{name, Direction::FromHost, 0, kind, std::move(at), kFinalSpeed};
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SessionMending,
    ::testing::Values(
        // The "$" of both sentences garbled: the module stays in its NMEA firmware.
        HostBytes("switch_sentences_garbled", Kind::Corrupt, {0, kSentenceBytes}),
        HostBytes("initial_load_lost_a_byte", Kind::Drop, {2 * kSentenceBytes + 600}),
        Refused("initial_load_refused", Direction::FromHost, 1),
        Refused("greeting_garbled", Direction::ToHost, 1),
        HostBytes("chip_id_request_lost_a_byte", Kind::Drop, {kLoaderRequests + 2}),
        Refused("chip_id_answer_garbled", Direction::ToHost, 2),
        Refused("clock_register_request_refused", Direction::FromHost, 4),
        HostBytes("rf_clock_request_lost_a_byte", Kind::Drop, {kLoaderRequests + 20 + 5}),
        Refused("rf_clock_answer_garbled", Direction::ToHost, 6),
        HostBytes("load_block_lost_a_byte", Kind::Drop, {kLoadBlocks + 700}),
        HostBytes("byte_slipped_into_a_load_block", Kind::Insert, {kLoadBlocks + 2000}),
        // The high byte of the second block's address (0x500), a zero: the zero that ends
        // the frame makes it sum right, its address shifted to 0x500xx.
        HostBytes("load_block_lost_an_address_byte", Kind::Drop, {kLoadBlocks + (2 + 1280 + 5 + 1 + 1) + 3}),
        Refused("load_block_answer_garbled", Direction::ToHost, 9),
        Refused("speed_change_refused", Direction::FromHost, 7),
        HostBytes("speed_change_lost_a_byte", Kind::Drop, {kSpeedChange + 4}),
        Refused("speed_change_answer_garbled", Direction::ToHost, 7),
        Refused("speed_change_answer_garbled_at_921600", Direction::ToHost, 7, 921600),
        Refused("speed_change_refused_at_921600", Direction::FromHost, 7, 921600),
        Refused("start_refused", Direction::FromHost, 8 + kBurnerBlocks),
        Refused("ready_message_garbled", Direction::ToHost, 8 + kBurnerBlocks)),
    [](const auto& info) { return std::string(info.param.name); });

// A module that never takes the switch sentence (another access code) fails the opening
// with retries as without: the initial load error, once the retries are spent (the
// switch sentence and the load sent again), and the module still in its firmware.
TEST_F(SessionTest, ASwitchThatNeverTakesIsAnInitialLoadErrorWithRetries) {
  StartModule(Chip(0x22));
  module_->SetAccessCode("999");
  engine_.SetRetries(2);
  EXPECT_EQ(Open(), engine::kStatusInitialLoadError);
  EXPECT_FALSE(engine_.SessionLoaderStarted());
  EXPECT_EQ(engine_.RetriesMade(), 2u);
  EXPECT_EQ(module_->Mode(), sim::ModuleMode::Nmea);
}

// A final speed that the port cannot take, or that has no 16-bit divisor, fails before
// the module leaves its firmware: the next session at a good speed opens as usual.
TEST_F(SessionTest, UnusableSpeedFailsWithoutTouchingTheModule) {
  StartModule(Chip(0x22));
  for (uint32_t speed : {0u, 12345u, 600u, 100000000u}) {
    EXPECT_EQ(Open(speed), engine::kStatusPortOpenError) << speed;
    EXPECT_FALSE(engine_.SessionStarted());
    engine_.ClosePort();
    EXPECT_EQ(module_->Mode(), sim::ModuleMode::Nmea) << speed;
  }
  EXPECT_EQ(module_->LineBytes(sim::Direction::FromHost), 0u);
  ASSERT_EQ(Open(), engine::kStatusOk) << TraceTail();
  CloseAndExpectNmea();
}

struct UnknownClockCase {
  const char* name;
  uint8_t chip_id;
  uint8_t rf_variant;
  uint8_t code;
};
void PrintTo(const UnknownClockCase& c, std::ostream* out) { *out << c.name; }

class SessionUnknownClock : public SessionTest, public ::testing::WithParamInterface<UnknownClockCase> {};

TEST_P(SessionUnknownClock, IsNotSupportedAndNotKept) {
  const UnknownClockCase& c = GetParam();
  sim::ChipOptions chip = Chip(c.chip_id, 26000000, c.rf_variant);
  chip.clock_code = c.code;
  StartModule(chip);
  EXPECT_EQ(Open(), engine::kStatusClockNotSupported);
  EXPECT_EQ(engine_.Grf3wClockHz(), 0u);
  EXPECT_TRUE(RegisterWrites(0x80020000, 0x80030000).empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, SessionUnknownClock,
                         ::testing::Values(UnknownClockCase{"code31_variant_nonzero", 0x22, 1, 31},
                                           UnknownClockCase{"code30_variant_zero", 0x30, 0, 30},
                                           UnknownClockCase{"code5", 0x30, 1, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, KeptClockWithoutDataForTheVariantFailsBeforeProgramming) {
  // 33.6 MHz found with a non-zero RF variant, carried into a module with variant zero.
  StartModule(Chip(0x30, 26000000, 0));
  engine_.SetGrf3wClockHz(33600000);
  EXPECT_EQ(Open(), engine::kStatusCommunicationError);
  std::vector<uint8_t> opcodes = HostOpcodes();
  EXPECT_EQ(opcodes, (std::vector<uint8_t>{0x24, 0x2A, 0x2C}));
  EXPECT_EQ(engine_.Grf3wClockHz(), 33600000u);
}

// The described form: the default engine opens a session on the operator's port number,
// at the NMEA speed stored before the run, and the free functions tell what it learned.
// Only pseudo-terminals with numbers up to 174 have a port number.
TEST_F(SessionTest, TheDefaultEngineOpensOnAPortNumberAtTheStoredNmeaSpeed) {
  StartModule(Chip(0x23), 9600);
  const std::string path = module_->PortPath();
  const int pts = std::stoi(path.substr(path.rfind('/') + 1));
  if (pts > 174) GTEST_SKIP() << path << " has no port number";
  engine::NmeaSpeed = 9600;
  ASSERT_EQ(engine::SessionOpen(SwitchSentence().c_str(), 81 + pts, kFinalSpeed), engine::kStatusOk) << TraceTail();
  EXPECT_TRUE(engine::SessionStarted());
  EXPECT_EQ(engine::SessionChipId(), 0x23);
  EXPECT_EQ(engine::PortSpeed(), kFinalSpeed);
  EXPECT_EQ(engine::SessionClose(), engine::kStatusOk);
  EXPECT_FALSE(engine::PortIsOpen());
  EXPECT_TRUE(module_->WaitForMode(sim::ModuleMode::Nmea, 2s));
}

TEST(NmeaAddChecksum, AppendsTheTrailer) {
  char gga[16] = "$GPGGA";
  engine::NmeaAddChecksum(gga);
  EXPECT_STREQ(gga, "$GPGGA*56\r\n");
  char bare[8] = "$";
  engine::NmeaAddChecksum(bare);
  EXPECT_STREQ(bare, "$*00\r\n");
}

TEST(SpeedDivisor, RoundsPerChip) {
  EXPECT_EQ(engine::SpeedDivisor(115200, 0x23), 432);
  EXPECT_EQ(engine::SpeedDivisor(115200, 0x00), 428);
  EXPECT_EQ(engine::SpeedDivisor(115200, 0x30), 428);
  EXPECT_EQ(engine::SpeedDivisor(38400, 0x00), 1280);
  // No divisor: none at all, one that rounds to 0, one beyond 16 bits.
  EXPECT_EQ(engine::SpeedDivisor(0, 0x00), 0);
  EXPECT_EQ(engine::SpeedDivisor(100000000, 0x00), 0);
  EXPECT_EQ(engine::SpeedDivisor(600, 0x22), 0);
  EXPECT_EQ(engine::SpeedDivisor(750, 0x22), 65476);
}

}  // namespace
