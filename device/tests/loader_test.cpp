// The first-stage loader image on the simulated module, driven as the host drives it.
#include <gtest/gtest.h>

#include <algorithm>

#include "device_session.h"
#include "engine/rf_clock.h"
#include "common/field_codec.h"
#include "loader_symbols.h"

namespace device_test {
namespace {

class LoaderTest : public DeviceTest {};

TEST_F(LoaderTest, GreetsAfterTheInitialLoadAndRunsRelocated) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  const Bytes image = LoaderImage();
  Bytes payload{0x24, 0x53, 0x00, 0, 0, static_cast<uint8_t>(image.size() >> 8), static_cast<uint8_t>(image.size())};
  payload.insert(payload.end(), image.begin(), image.end());
  payload.insert(payload.end(), 4, 0x00);
  Send(Frame(payload));

  const uint8_t c = FrameChecksum(image.data(), static_cast<uint32_t>(image.size()));
  EXPECT_EQ(Read(1), Bytes{0x06});
  EXPECT_EQ(ReadFrame(), (Bytes{0x00, 0x02, 0x25, c, static_cast<uint8_t>(-(0x02 + 0x25 + c))}));
  Send({0x06});
  EXPECT_EQ(module_->ReadMemory(0x7400, static_cast<uint32_t>(image.size())), image);
  // The UART restart of the greeting.
  EXPECT_EQ(TakeRegisterWrites(0x80030000, 0x80030002),
            (std::vector<RegisterWrite>{{0x80030000, 0x00D0}, {0x80030000, 0x80D0}, {0x80030000, 0x00D0}}));
  EXPECT_EQ(Request({0x2A}), Frame({0x2B, 0x00}));
}

TEST_F(LoaderTest, NakAfterAResponseDoesNotBringItAgain) {
  ASSERT_NO_FATAL_FAILURE(StartLoader());
  EXPECT_EQ(Request({0x2A}, 0x15), Frame({0x2B, 0x00}));
  ExpectSilence();
  EXPECT_EQ(Request({0x2C}), Frame({0x2D, 0x02}));
}

struct ChipCase {
  const char* name;
  sim::ChipOptions chip;
  uint8_t id;
  uint8_t variant;
};
void PrintTo(const ChipCase& c, std::ostream* out) { *out << c.name; }

class LoaderChipTest : public DeviceTest, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(LoaderChipTest, ReportsChipIdVariantAndClockRegisters) {
  ASSERT_NO_FATAL_FAILURE(StartLoader(GetParam().chip));
  const uint16_t a = static_cast<uint16_t>(module_->ReadChipRegister(0x80010000, 2));
  const uint16_t b = static_cast<uint16_t>(module_->ReadChipRegister(0x80010004, 2));
  EXPECT_EQ(Request({0x2A}), Frame({0x2B, GetParam().id}));
  EXPECT_EQ(Request({0x2C}), Frame({0x2D, GetParam().variant}));
  EXPECT_EQ(Request({0x2E}), Frame({0x2F, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)}));
  EXPECT_EQ(Request({0x30}), Frame({0x31, static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)}));
}

INSTANTIATE_TEST_SUITE_P(
    Chips, LoaderChipTest,
    ::testing::Values(ChipCase{"chip22", Chip(0x22), 0x00, 2},
                      ChipCase{"chip23", Chip(0x23), 0x23, 2},
                      ChipCase{"chip30_variant1", Chip(0x30, 1), 0x30, 1},
                      ChipCase{"chip30_variant0", Chip(0x30, 0), 0x30, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, SetChipModeWritesTheModeRegister) {
  ASSERT_NO_FATAL_FAILURE(StartLoader(Chip(0x23)));
  EXPECT_EQ(Request({0x26, 0x00}), Frame({0x27}));
  EXPECT_EQ(TakeRegisterWrites(), (std::vector<RegisterWrite>{{0x8001002C, 0x0000}}));
}

// Requests that the loader acknowledges and leaves unanswered; it goes on serving.
class LoaderIgnoresTest : public DeviceTest, public ::testing::WithParamInterface<NamedBytes> {};

TEST_P(LoaderIgnoresTest, AcknowledgesWithoutResponseThenServesTheNext) {
  ASSERT_NO_FATAL_FAILURE(StartLoader());
  // From below the loader up to its data, where a misplaced block would land.
  const std::vector<uint8_t> before = module_->ReadMemory(0x7000, kLoaderZeroStart - 0x7000);
  EXPECT_EQ(Request(GetParam().bytes), Bytes{});
  EXPECT_EQ(module_->ReadMemory(0x7000, kLoaderZeroStart - 0x7000), before);
  EXPECT_EQ(TakeRegisterWrites(), std::vector<RegisterWrite>{});
  EXPECT_EQ(Request({0x2A}), Frame({0x2B, 0x00}));
}

Bytes LoadBlockAt(uint32_t address, size_t count) {
  Bytes request(5 + count, 0xA5);
  request[0] = 0x02;
  uint8_t* cursor = request.data() + 1;
  PutU32(address, cursor);
  return request;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LoaderIgnoresTest,
    ::testing::Values(NamedBytes{"unknown_opcode", {0x10}},
                      NamedBytes{"empty_frame", {}},  // its checksum 0x00 reads as opcode 0
                      NamedBytes{"change_speed_without_divisor", {0x00, 0x00, 0x01, 0xC2, 0x00}},
                      NamedBytes{"load_block_without_address", {0x02, 0x00, 0x00}},
                      NamedBytes{"start_without_address", {0x04, 0x00}},
                      NamedBytes{"rf_clock_count_zero", {0x28, 0x05, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
                      NamedBytes{"rf_clock_count_beyond_data", {0x28, 0x05, 0x00, 0x09, 1, 2, 3, 4, 5, 6, 7, 8}},
                      NamedBytes{"load_block_over_the_loader", LoadBlockAt(0x7000, 1280)},
                      NamedBytes{"load_block_wrapping", LoadBlockAt(0xFFFFFF00, 1280)}),
    CaseName);

TEST_F(LoaderTest, LoadBlockLandsInRamAndNothingAround) {
  ASSERT_NO_FATAL_FAILURE(StartLoader());
  const std::vector<uint8_t> edges_before = {module_->ReadMemory(0x4FF, 1)[0], module_->ReadMemory(0xA00, 1)[0]};
  Bytes request{0x02, 0x00, 0x00, 0x05, 0x00};
  Bytes block(1280);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
  request.insert(request.end(), block.begin(), block.end());
  EXPECT_EQ(Request(request), Frame({0x03}));
  EXPECT_EQ(module_->ReadMemory(0x500, 1280), block);
  EXPECT_EQ((std::vector<uint8_t>{module_->ReadMemory(0x4FF, 1)[0], module_->ReadMemory(0xA00, 1)[0]}), edges_before);
}

// A bad frame is refused, touches nothing but the length field's bytes, and the loader
// serves the next frame.
class LoaderBadFrameTest : public DeviceTest, public ::testing::WithParamInterface<NamedBytes> {};

TEST_P(LoaderBadFrameTest, AnswersNakThenServesTheNext) {
  ASSERT_NO_FATAL_FAILURE(StartLoader());
  const uint32_t data_length = kLoaderZeroEnd - kLoaderZeroStart;
  std::vector<uint8_t> before = module_->ReadMemory(kLoaderZeroStart, data_length);
  Send(GetParam().bytes);
  EXPECT_EQ(Read(1), Bytes{0x15});
  // Only the receive buffer's first two bytes, where the length field lands, may change.
  std::vector<uint8_t> after = module_->ReadMemory(kLoaderZeroStart, data_length);
  const uint32_t length_field = kLoaderReceiveBuffer - kLoaderZeroStart;
  for (uint32_t i = length_field; i < length_field + 2; ++i) after[i] = before[i];
  EXPECT_EQ(after, before);

  EXPECT_EQ(Request({0x2A}), Frame({0x2B, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(Frames, LoaderBadFrameTest,
                         ::testing::Values(NamedBytes{"bad_checksum", WithBadChecksum(Frame({0x2A}))},
                                           NamedBytes{"longer_than_the_buffer", Announcing(1286)}),
                         CaseName);

Bytes Without(Bytes bytes, size_t at) {
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

// Where a byte lost on the line leaves the loader: inside a frame, or waiting for the
// host's answer to a response. The host's zeros end either, as they end the burner's: it
// sends zeros until something answers, waits for the line to go quiet, and then a single
// zero at a time until one is answered (an empty frame ended), and the loader is at a
// frame start. The empty frames ask for nothing, and the next request is served.
struct CutCase {
  const char* name;
  Bytes sent;           // what reached the loader
  bool answered;        // whether it ends in a complete request, answered with a response
  uint32_t loaded = 0;  // a load block's address: the block is loaded when it is sent again
};
void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class LoaderCutFrameTest : public DeviceTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(LoaderCutFrameTest, ZerosBringItBackToAFrameStart) {
  ASSERT_NO_FATAL_FAILURE(StartLoader());
  const CutCase& c = GetParam();
  Send(c.sent);
  if (c.answered) {
    EXPECT_EQ(Read(1), Bytes{0x06});
    EXPECT_EQ(ReadFrame(), Frame({0x2B, 0x00}));  // and the host's answer is lost
  }
  Bytes heard;
  for (uint32_t sent = 0; sent < 2048 && heard.empty(); sent += 64) {
    Send(Bytes(64, 0x00));
    heard = Read(1, 100ms);
  }
  ASSERT_FALSE(heard.empty()) << "no answer to the zeros";
  heard = host_.ReadFor(300ms);
  // Nothing but acknowledgements, and no response, once the cut frame is answered.
  const size_t acks = static_cast<size_t>(std::count(heard.begin(), heard.end(), uint8_t{0x06}));
  EXPECT_GE(acks + 2, heard.size()) << "more than the cut frame's answer among the acknowledgements";
  // At most three single zeros make the next empty frame.
  Bytes answer;
  for (int zeros = 0; zeros < 3 && answer.empty(); ++zeros) {
    Send({0x00});
    answer = Read(1, 200ms);
  }
  EXPECT_EQ(answer, Bytes{0x06});
  ExpectSilence();
  EXPECT_EQ(Request({0x2C}), Frame({0x2D, 0x02}));
  if (c.loaded != 0) {
    EXPECT_EQ(Request(LoadBlockAt(c.loaded, 1280)), Frame({0x03}));
    EXPECT_EQ(module_->ReadMemory(c.loaded, 1280), Bytes(1280, 0xA5));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, LoaderCutFrameTest,
    ::testing::Values(CutCase{"request_lost_its_opcode", Without(Frame({0x2A}), 2), false},
                      CutCase{"request_lost_its_length", Without(Frame({0x2A}), 0), false},
                      CutCase{"request_lost_its_checksum", Without(Frame({0x2A}), 3), false},
                      CutCase{"load_block_lost_a_data_byte", Without(Frame(LoadBlockAt(0x1000, 1280)), 700), false,
                              0x1000},
                      CutCase{"answer_to_a_response_lost", Frame({0x2A}), true}),
    [](const auto& info) { return std::string(info.param.name); });

// A load block whose frame ends in a zero checksum byte, as a block that lost a zero byte
// on the line and was ended by the host's zeros does, is acknowledged and neither loaded
// nor answered; the same block a byte shorter is loaded.
TEST_F(LoaderTest, LoadBlockEndingInAZeroChecksumIsNotLoaded) {
  ASSERT_NO_FATAL_FAILURE(StartLoader());
  Bytes request = LoadBlockAt(0x1000, 1280);
  uint8_t sum = static_cast<uint8_t>((request.size() >> 8) + request.size());
  for (uint8_t byte : request) sum = static_cast<uint8_t>(sum + byte);
  request.back() = static_cast<uint8_t>(request.back() - sum);  // the frame's own bytes sum to 0
  ASSERT_EQ(Frame(request).back(), 0x00);
  const Bytes before = module_->ReadMemory(0x1000, 1280);
  EXPECT_EQ(Request(request), Bytes{});
  EXPECT_EQ(module_->ReadMemory(0x1000, 1280), before);

  request.pop_back();
  ASSERT_NE(Frame(request).back(), 0x00);
  EXPECT_EQ(Request(request), Frame({0x03}));
  EXPECT_EQ(module_->ReadMemory(0x1000, 1279), Bytes(1279, 0xA5));
}

TEST_F(LoaderTest, LargestLoadBlockFitsTheReceiveBuffer) {
  ASSERT_NO_FATAL_FAILURE(StartLoader());
  EXPECT_EQ(Request(LoadBlockAt(0x1000, 1280)), Frame({0x03}));
  EXPECT_EQ(module_->ReadMemory(0x1000, 1280), Bytes(1280, 0xA5));
}

// The clock of chip 0x30 on 26 MHz, programmed with the bytes of its RF variant:
// 8 of them for variant 1, 7 for variant 0.
class LoaderRfClockTest : public DeviceTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(LoaderRfClockTest, WritesItsRegistersInOrderAndLocksTheClock) {
  const sim::ChipOptions chip = Chip(0x30, GetParam());  // 26 MHz RF clock
  ASSERT_NO_FATAL_FAILURE(StartLoader(chip));
  const std::optional<engine::RfClockProgram> program = engine::RfClockProgramFor(chip.rf_clock_hz, GetParam());
  ASSERT_TRUE(program);
  const uint16_t control = static_cast<uint16_t>(module_->ReadChipRegister(0x80010100, 2));

  Bytes request{0x28, 0x05, 0x00, program->count};
  request.insert(request.end(), program->data.begin(), program->data.end());
  EXPECT_EQ(Request(request), Frame({0x29}));

  std::vector<RegisterWrite> expected{{0x80010100, control | 0x14u}, {0x8001021C, 2}, {0x8002000C, 0x880}};
  for (uint8_t i = 0; i + 1 < program->count; ++i) expected.push_back({0x80020000, program->data[i]});
  expected.push_back({0x80020004, program->data[program->count - 1]});
  expected.insert(expected.end(), {{0x80010200, 10}, {0x80010204, 0}, {0x80010208, 0x40}, {0x80010220, 8},
                                   {0x80030008, 1280}});
  EXPECT_EQ(TakeRegisterWrites(), expected);
  EXPECT_TRUE(module_->ClockLocked());
  EXPECT_EQ(Request({0x2A}), Frame({0x2B, 0x30}));
}

INSTANTIATE_TEST_SUITE_P(Variants, LoaderRfClockTest, ::testing::Values(uint8_t{1}, uint8_t{0}));

TEST_F(LoaderTest, ChangeSpeedAnswersAtTheOldSpeedThenServesAtTheNew) {
  ASSERT_NO_FATAL_FAILURE(StartLoader(Chip(0x23)));
  EXPECT_EQ(Request({0x00, 0x00, 0x01, 0xC2, 0x00, 0x01, 0xB0}), Frame({0x01}));
  ASSERT_TRUE(host_.SetSpeed(115200));
  EXPECT_EQ(Request({0x2A}), Frame({0x2B, 0x23}));
  EXPECT_EQ(module_->UartDivisor(), 432);
  EXPECT_EQ(TakeRegisterWrites(),
            (std::vector<RegisterWrite>{{0x80030008, 432}, {0x80030000, 0x00D0}, {0x80030000, 0x80D0},
                                        {0x80030000, 0x00D0}}));
}

}  // namespace
}  // namespace device_test
