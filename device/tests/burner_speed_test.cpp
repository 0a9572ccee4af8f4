// The burner's line requests on the simulated module, with the real burner image: the
// line test's echo and its bounds, a speed try that a line test confirms, the tries
// that go back to the old speed by themselves (a line that garbles, another request, a
// bad frame, an answer not acknowledged, a window that passes), and refused tries.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "device_session.h"
#include "common/field_codec.h"
#include "common/protocol.h"
#include "common/wire_status.h"

namespace device_test {
namespace {

constexpr uint32_t kOldSpeed = 115200;
constexpr uint32_t kTriedSpeed = 921600;
const Bytes kVersionRequest{wire::kOpVersion};

uint16_t DivisorFor(uint32_t speed) {
  return static_cast<uint16_t>((49'107'000 / speed + 2) & ~3u);
}

Bytes TryRequest(uint32_t speed, uint16_t divisor, uint16_t window_ms) {
  Bytes request{wire::kOpTrySpeed};
  uint8_t fields[8];
  uint8_t* cursor = fields;
  PutU32(speed, cursor);
  PutU16(divisor, cursor);
  PutU16(window_ms, cursor);
  request.insert(request.end(), fields, cursor);
  return request;
}

Bytes LineTestRequest(const Bytes& pattern, std::optional<uint16_t> count = std::nullopt) {
  const uint16_t announced = count.value_or(static_cast<uint16_t>(pattern.size()));
  Bytes request{wire::kOpLineTest, static_cast<uint8_t>(announced >> 8), static_cast<uint8_t>(announced)};
  request.insert(request.end(), pattern.begin(), pattern.end());
  return request;
}

Bytes StatusAnswer(uint8_t request_opcode, uint32_t status);

// The answer payload to a line test: status, then the bytes when it was taken.
Bytes LineTestAnswer(uint32_t status, const Bytes& pattern) {
  Bytes answer = StatusAnswer(wire::kOpLineTest, status);
  if (status == wire::kStatusOk) answer.insert(answer.end(), pattern.begin(), pattern.end());
  return answer;
}

Bytes StatusAnswer(uint8_t request_opcode, uint32_t status) {
  Bytes answer{wire::ResponseOpcode(request_opcode)};
  for (int shift = 24; shift >= 0; shift -= 8) answer.push_back(static_cast<uint8_t>(status >> shift));
  return answer;
}

// Every byte value, then a walk of ones and zeros, repeated to the length.
Bytes Pattern(size_t length) {
  Bytes pattern(length);
  for (size_t i = 0; i < length; ++i) pattern[i] = i < 256 ? static_cast<uint8_t>(i) : static_cast<uint8_t>(0x55 << (i % 2));
  return pattern;
}

class BurnerSpeedTest : public DeviceTest {
 protected:
  // The burner with the RF clock set up (the UART's rate is exact only then) and the line
  // at kOldSpeed.
  void Start(bool realtime = false, uint8_t chip_id = 0x22) {
    sim::ModuleOptions options;
    options.chip = Chip(chip_id);
    options.realtime = realtime;
    ASSERT_NO_FATAL_FAILURE(StartBurner(options, [&] { SetUpClockAndSpeed(options, kOldSpeed); }));
  }

  // The response payload; empty when none came.
  Bytes Call(const Bytes& payload, uint8_t answer = 0x06, std::chrono::milliseconds timeout = 2s) {
    const Bytes frame = Request(payload, answer, timeout);
    return frame.size() < 3 ? Bytes{} : Bytes(frame.begin() + 2, frame.end() - 1);
  }

  // As the host brings a burner that may be inside a frame back to a frame start: zeros
  // in short bursts until something answers, the line quiet again, then single zeros
  // until one is answered.
  void BackToFrameStart() {
    bool answered = false;
    for (int burst = 0; burst < 256 && !answered; ++burst) {
      Send(Bytes(64, 0));
      answered = !Read(1, 30ms).empty();
    }
    ASSERT_TRUE(answered) << "no answer to zeros";
    while (!host_.ReadFor(300ms).empty()) {
    }
    for (int i = 0; i < 3; ++i) {
      Send({0});
      if (!Read(1, 500ms).empty()) return;
    }
    ADD_FAILURE() << "no answer to single zeros";
  }

  // The host's port to speed once its answer to the try's answer has reached the module:
  // the module reads the pty's bytes at the speed set when it reads them.
  void Follow(uint32_t speed) {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(host_.SetSpeed(speed));
  }

  void ExpectVersionAt(uint32_t speed) {
    ASSERT_TRUE(host_.SetSpeed(speed));
    EXPECT_EQ(Call(kVersionRequest).size(), 9u) << "no version answer at " << speed;
  }
};

TEST_F(BurnerSpeedTest, FeaturesAnnounceTheSpeedTry) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const Bytes features = Call({wire::kOpFeatures});
  ASSERT_EQ(features.size(), 17u);
  const uint8_t* cursor = features.data() + 5;
  EXPECT_NE(GetU32(cursor) & wire::kFeatureSpeedTry, 0u);
}

// The line test at the current speed: the pattern comes back as it went, from nothing up
// to the largest; a count that is too large or other than the bytes is refused.
struct LineTestCase {
  const char* name;
  Bytes request;
  Bytes answer;
};
void PrintTo(const LineTestCase& c, std::ostream* out) { *out << c.name; }

class BurnerLineTestTest : public BurnerSpeedTest, public ::testing::WithParamInterface<LineTestCase> {};

TEST_P(BurnerLineTestTest, SendsThePatternBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Call(GetParam().request), GetParam().answer);
  EXPECT_EQ(Call(kVersionRequest).size(), 9u);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, BurnerLineTestTest,
    ::testing::Values(
        LineTestCase{"empty", LineTestRequest({}), LineTestAnswer(wire::kStatusOk, {})},
        LineTestCase{"every_byte_value", LineTestRequest(Pattern(256)), LineTestAnswer(wire::kStatusOk, Pattern(256))},
        LineTestCase{"largest", LineTestRequest(Pattern(wire::kLineTestMax)),
                     LineTestAnswer(wire::kStatusOk, Pattern(wire::kLineTestMax))},
        LineTestCase{"one_too_many", LineTestRequest(Pattern(wire::kLineTestMax + 1)),
                     LineTestAnswer(wire::kStatusInvalidParameter, {})},
        LineTestCase{"count_beyond_the_bytes", LineTestRequest(Pattern(16), 17),
                     LineTestAnswer(wire::kStatusInvalidParameter, {})},
        LineTestCase{"count_short_of_the_bytes", LineTestRequest(Pattern(16), 15),
                     LineTestAnswer(wire::kStatusInvalidParameter, {})},
        LineTestCase{"largest_count_no_bytes", LineTestRequest({}, 0xFFFF),
                     LineTestAnswer(wire::kStatusInvalidParameter, {})},
        LineTestCase{"no_count", Bytes{wire::kOpLineTest, 0}, LineTestAnswer(wire::kStatusInvalidParameter, {})}),
    [](const ::testing::TestParamInfo<LineTestCase>& info) { return std::string(info.param.name); });

// A try that the line test confirms: the burner answers at the old speed, takes the
// line test at the new one and serves every request there afterwards; also in realtime
// mode, where the burner must read each byte before the next one lands.
struct TakenCase {
  const char* name;
  bool realtime;
  uint32_t speed;
};
void PrintTo(const TakenCase& c, std::ostream* out) { *out << c.name; }

class BurnerSpeedTakenTest : public BurnerSpeedTest, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(BurnerSpeedTakenTest, KeepsTheSpeedThatALineTestConfirms) {
  const TakenCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.realtime));
  const uint16_t divisor = DivisorFor(c.speed);
  ASSERT_EQ(Call(TryRequest(c.speed, divisor, 2000)), StatusAnswer(wire::kOpTrySpeed, wire::kStatusOk));
  ASSERT_NO_FATAL_FAILURE(Follow(c.speed));
  const Bytes pattern = Pattern(wire::kLineTestMax);
  EXPECT_EQ(Call(LineTestRequest(pattern)), LineTestAnswer(wire::kStatusOk, pattern));
  EXPECT_EQ(module_->UartDivisor(), divisor);
  EXPECT_EQ(Call(LineTestRequest(pattern)), LineTestAnswer(wire::kStatusOk, pattern));
  ExpectVersionAt(c.speed);
}

INSTANTIATE_TEST_SUITE_P(Speeds, BurnerSpeedTakenTest,
                         ::testing::Values(TakenCase{"fast_921600", false, 921600},
                                           TakenCase{"realtime_921600", true, 921600}),
                         [](const ::testing::TestParamInfo<TakenCase>& info) { return std::string(info.param.name); });

// The host's answer byte to the try's answer: kNak (it did not get the answer) keeps
// the old speed; any other byte (its kAck, garbled on the way) moves the burner, which
// the host then follows.
TEST_F(BurnerSpeedTest, TheAnswerToTheTrysAnswerDecidesWhetherItMoves) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const uint16_t divisor = DivisorFor(kTriedSpeed);
  ASSERT_EQ(Call(TryRequest(kTriedSpeed, divisor, 2000), 0x15), StatusAnswer(wire::kOpTrySpeed, wire::kStatusOk));
  ExpectSilence();
  EXPECT_EQ(module_->UartDivisor(), DivisorFor(kOldSpeed));
  EXPECT_EQ(Call(kVersionRequest).size(), 9u);

  ASSERT_EQ(Call(TryRequest(kTriedSpeed, divisor, 2000), 0x86), StatusAnswer(wire::kOpTrySpeed, wire::kStatusOk));
  ASSERT_NO_FATAL_FAILURE(Follow(kTriedSpeed));
  const Bytes pattern = Pattern(64);
  EXPECT_EQ(Call(LineTestRequest(pattern)), LineTestAnswer(wire::kStatusOk, pattern));
  EXPECT_EQ(module_->UartDivisor(), divisor);
}

// Tries that end back at the old speed by themselves: what the host does at the new
// divisor after the try's answer. The burner is back at the old divisor before the host
// sends anything at the old speed, and is found there once brought to a frame start.
struct FallbackCase {
  const char* name;
  uint32_t host_speed;    // the host's speed for what it sends after the answer
  Bytes send;             // what it sends
  uint8_t answer = 0x06;  // its answer to a line test's answer, when one comes
  uint16_t window_ms = 100;
};
void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }

class BurnerSpeedFallbackTest : public BurnerSpeedTest, public ::testing::WithParamInterface<FallbackCase> {};


TEST_P(BurnerSpeedFallbackTest, GoesBackToTheOldSpeed) {
  const FallbackCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(Call(TryRequest(kTriedSpeed, DivisorFor(kTriedSpeed), c.window_ms)),
            StatusAnswer(wire::kOpTrySpeed, wire::kStatusOk));
  ASSERT_NO_FATAL_FAILURE(Follow(c.host_speed));
  if (!c.send.empty()) Send(c.send);
  if (c.answer != 0x06) {
    // The line test comes through and is answered; the host's answer is not kAck.
    ASSERT_EQ(Read(1), Bytes{0x06});
    ASSERT_FALSE(ReadFrame().empty());
    Send({c.answer});
  }
  host_.ReadFor(600ms);
  // Back by itself, before the host does anything at the old speed.
  EXPECT_EQ(module_->UartDivisor(), DivisorFor(kOldSpeed));
  ASSERT_TRUE(host_.SetSpeed(kOldSpeed));
  ASSERT_NO_FATAL_FAILURE(BackToFrameStart());
  ExpectVersionAt(kOldSpeed);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, BurnerSpeedFallbackTest,
    ::testing::Values(
        FallbackCase{"window_passes", kOldSpeed, {}, 0x06, 1},
        FallbackCase{"line_test_at_the_old_speed", kOldSpeed, Frame(LineTestRequest(Pattern(64)))},
        FallbackCase{"line_test_at_a_speed_that_garbles", 460800, Frame(LineTestRequest(Pattern(64)))},
        FallbackCase{"another_request", kTriedSpeed, Frame(kVersionRequest)},
        FallbackCase{"line_test_summing_wrong", kTriedSpeed, WithBadChecksum(Frame(LineTestRequest(Pattern(64))))},
        FallbackCase{"line_test_too_long", kTriedSpeed, Frame(LineTestRequest(Pattern(wire::kLineTestMax + 1)))},
        FallbackCase{"answer_refused", kTriedSpeed, Frame(LineTestRequest(Pattern(64))), 0x15}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// Tries whose fields do not fit are refused and change nothing.
class BurnerSpeedRefusedTest : public BurnerSpeedTest, public ::testing::WithParamInterface<NamedBytes> {};

TEST_P(BurnerSpeedRefusedTest, StaysAtTheOldSpeed) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Call(GetParam().bytes), StatusAnswer(wire::kOpTrySpeed, wire::kStatusInvalidParameter));
  EXPECT_EQ(module_->UartDivisor(), DivisorFor(kOldSpeed));
  EXPECT_EQ(Call(kVersionRequest).size(), 9u);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BurnerSpeedRefusedTest,
    ::testing::Values(NamedBytes{"divisor_0", TryRequest(921600, 0, 100)},
                      NamedBytes{"divisor_below_the_lowest", TryRequest(921600, wire::kLowestDivisor - 1, 100)},
                      NamedBytes{"window_0", TryRequest(921600, 52, 0)},
                      NamedBytes{"window_too_long", TryRequest(921600, 52, wire::kLongestTryWindowMs + 1)},
                      NamedBytes{"cut_short", Bytes{wire::kOpTrySpeed, 0, 0x0E, 0x10, 0, 0, 0x34, 0}}),
    CaseName);

}  // namespace
}  // namespace device_test
