// The burner image on the simulated module, loaded and started through the first-stage
// loader as a session does, then driven as the host drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "burner_symbols.h"
#include "device_session.h"
#include "common/protocol.h"

namespace device_test {
namespace {

class BurnerTest : public DeviceTest {};

const Bytes kVersionRequest{0x1C};
const Bytes kVersionFrame{0x00, 0x09, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x32, 0x2E, 0x30, 0x00, 0x4A};

TEST_F(BurnerTest, ImageFitsBelowTheLoaderAndCarriesItsVersionBanner) {
  const Bytes image = BurnerImage();
  EXPECT_LE(image.size(), 0x7400u);
  const std::string banner = "VERSION = 2.0";
  EXPECT_NE(std::search(image.begin(), image.end(), banner.begin(), banner.end()), image.end());
}

TEST_F(BurnerTest, ClearsItsDataBeforeAnnouncingItself) {
  ASSERT_NO_FATAL_FAILURE(StartLoader());
  // Fill the burner's data area and the word behind it with a pattern first, but for
  // the part where the loader itself lies (0x7400 to 0x8000), which it will not load.
  const uint32_t length = kBurnerZeroEnd - kBurnerZeroStart + 4;
  constexpr uint32_t kLoaderStart = 0x7400;
  constexpr uint32_t kLoaderEnd = 0x8000;
  ASSERT_LT(kBurnerZeroStart, kLoaderStart);
  ASSERT_GT(kBurnerZeroEnd, kLoaderEnd);
  ASSERT_NO_FATAL_FAILURE(LoadBlocks(kBurnerZeroStart, Bytes(kLoaderStart - kBurnerZeroStart, 0xC3)));
  ASSERT_NO_FATAL_FAILURE(LoadBlocks(kLoaderEnd, Bytes(kBurnerZeroEnd + 4 - kLoaderEnd, 0xC3)));
  ASSERT_NO_FATAL_FAILURE(LoadBlocks(0, BurnerImage()));
  ASSERT_EQ(Request({0x04, 0, 0, 0, 0}), Frame({0x05}));

  // Everything is zero but the ready frame, framed in place in the transmit buffer.
  Bytes data = module_->ReadMemory(kBurnerZeroStart, length);
  const uint32_t transmit = kBurnerTransmitBuffer - kBurnerZeroStart;
  EXPECT_EQ(Bytes(data.begin() + transmit, data.begin() + transmit + 4), Frame({0x05}));
  std::fill_n(data.begin() + transmit, 4, 0x00);
  EXPECT_EQ(Bytes(data.begin(), data.end() - 4), Bytes(length - 4, 0x00));
  EXPECT_EQ(Bytes(data.end() - 4, data.end()), Bytes(4, 0xC3)) << "the word behind the data";
}

TEST_F(BurnerTest, AnswersVersion) {
  ASSERT_NO_FATAL_FAILURE(StartBurner());
  EXPECT_EQ(Request(kVersionRequest), kVersionFrame);
}

TEST_F(BurnerTest, NakAfterAResponseDoesNotBringItAgain) {
  ASSERT_NO_FATAL_FAILURE(StartBurner());
  EXPECT_EQ(Request(kVersionRequest, 0x15), kVersionFrame);
  ExpectSilence();
  EXPECT_EQ(Request(kVersionRequest), kVersionFrame);
}

// Frames that the burner acknowledges and ignores; it serves the next one.
class BurnerIgnoresTest : public DeviceTest, public ::testing::WithParamInterface<Bytes> {};

TEST_P(BurnerIgnoresTest, AcknowledgesWithoutResponse) {
  ASSERT_NO_FATAL_FAILURE(StartBurner());
  EXPECT_EQ(Request(GetParam()), Bytes{});
  EXPECT_EQ(Request(kVersionRequest), kVersionFrame);
}

Bytes LargestPayload() {
  Bytes payload(wire::kBurnerReceiveBufferSize - 1, 0x5A);
  payload[0] = 0x07;
  return payload;
}

INSTANTIATE_TEST_SUITE_P(Opcodes, BurnerIgnoresTest,
                         ::testing::Values(Bytes{0x07}, Bytes{0x00}, Bytes{0x04}, Bytes{0x26}, Bytes{0x80},
                                           Bytes{0x82}, Bytes{0x1D}, Bytes{}, LargestPayload()));

// Refused frames: answered 0x15, the receive buffer not overrun, the next frame served.
class BurnerRefusesTest : public DeviceTest, public ::testing::WithParamInterface<NamedBytes> {};

TEST_P(BurnerRefusesTest, AnswersNakAndServesTheNextFrame) {
  ASSERT_NO_FATAL_FAILURE(StartBurner());
  const uint32_t around = 64;  // beyond the data area, where the stack is far away
  const uint32_t length = kBurnerZeroEnd - kBurnerZeroStart + around;
  const Bytes before = module_->ReadMemory(kBurnerZeroStart, length);
  Send(GetParam().bytes);
  EXPECT_EQ(Read(1, 5s), Bytes{0x15});
  Bytes after = module_->ReadMemory(kBurnerZeroStart, length);
  // The length field lands in the first two bytes of the receive buffer; a frame that
  // fits leaves its payload there too.
  const uint32_t receive = kBurnerReceiveBuffer - kBurnerZeroStart;
  const size_t landed = GetParam().bytes.size() <= wire::kBurnerReceiveBufferSize + 2 ? GetParam().bytes.size() - 2 : 2;
  std::copy_n(before.begin() + receive, landed, after.begin() + receive);
  EXPECT_EQ(after, before);
  EXPECT_EQ(Request(kVersionRequest), kVersionFrame);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BurnerRefusesTest,
    ::testing::Values(NamedBytes{"bad_checksum", WithBadChecksum(Frame(kVersionRequest))},
                      NamedBytes{"one_byte_too_long", Announcing(wire::kBurnerReceiveBufferSize)},
                      NamedBytes{"longest_length_field", Announcing(0xFFFF)}),
    CaseName);

// End session: the reply 0x23 without status, then the exit sequence, whatever the
// host answers.
struct ExitCase {
  const char* name;
  uint8_t chip_id;
  uint16_t clock_a;  // 0: leave the chip's own value
  uint8_t answer;
  std::vector<RegisterWrite> writes;
};
void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class BurnerExitTest : public DeviceTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(BurnerExitTest, RepliesThenRunsTheExitSequence) {
  if (GetParam().clock_a != 0) boot_registers_.push_back({0x80010000, GetParam().clock_a});
  ASSERT_NO_FATAL_FAILURE(StartBurner(Chip(GetParam().chip_id)));
  const uint32_t resets = module_->Resets();
  EXPECT_EQ(Request({0x22}, GetParam().answer), (Bytes{0x00, 0x01, 0x23, 0xDC}));
  EXPECT_TRUE(module_->WaitForResets(resets + 1, 2s));
  EXPECT_EQ(TakeRegisterWrites(0x80010000, 0x80020000), GetParam().writes);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BurnerExitTest,
    ::testing::Values(
        ExitCase{"chip23_stops", 0x23, 0, 0x06, {{0x80010070, 0x0CCC}, {0x80010074, 0x0001}}},
        ExitCase{"bits_9_8_are_01", 0x22, 0x0100, 0x06, {{0x80010220, 0x0000}, {0x80010208, 0x0014}}},
        ExitCase{"bits_9_8_are_10", 0x22, 0x0200, 0x06, {{0x80010220, 0x0000}, {0x80010208, 0x0024}}},
        ExitCase{"after_a_nak", 0x22, 0x0300, 0x15, {{0x80010220, 0x0000}, {0x80010208, 0x0024}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace device_test
