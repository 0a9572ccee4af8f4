// The burner's CRC-32 of a flash range (request 36) on the simulated module: the value
// for known bytes, chaining over ranges, unaligned ranges, a whole sector against the
// host's CRC-32, the range checks, a flash that is not open, and refused requests.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/field_codec.h"
#include "common/protocol.h"
#include "common/wire_status.h"
#include "device_session.h"
#include "flash_bank.h"

namespace device_test {
namespace {

using enum wire::Status;

// The host's CRC-32 (reflected 0xEDB88320), bit by bit, without the final inversion.
uint32_t HostCrc32(const Bytes& bytes, uint32_t value = 0xFFFFFFFF) {
  for (uint8_t byte : bytes) {
    value ^= byte;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
  }
  return value;
}

Bytes U32s(uint8_t opcode, std::initializer_list<uint32_t> fields) {
  Bytes bytes{opcode};
  for (uint32_t value : fields) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
  return bytes;
}

struct Answer {
  uint32_t status;
  uint32_t crc;
  bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& answer, std::ostream* out) {
  *out << "status " << answer.status << ", CRC 0x" << std::hex << answer.crc;
}

class BurnerCrc32Test : public DeviceTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartBurner(WithFlash("AM29LV400BB"))); }

  Bytes Call(const Bytes& payload) {
    const Bytes frame = DeviceTest::Request(payload, 0x06, 10s);
    if (frame.size() < 3) return {};
    return Bytes(frame.begin() + 2, frame.end() - 1);
  }

  // The response to a CRC-32 request: opcode 37, status, CRC.
  Answer Crc32(const Bytes& request) {
    const Bytes response = Call(request);
    EXPECT_EQ(response.size(), 9u) << "layout of the CRC-32 response";
    if (response.size() != 9) return {~0u, 0};
    EXPECT_EQ(response[0], wire::ResponseOpcode(wire::kOpCrc32));
    const uint8_t* cursor = response.data() + 1;
    const uint32_t status = GetU32(cursor);
    return {status, GetU32(cursor)};
  }
  Answer Crc32(uint32_t offset, uint32_t length, uint32_t initial = 0xFFFFFFFF) {
    return Crc32(U32s(wire::kOpCrc32, {offset, length, initial}));
  }

  void Open() {
    const Bytes response = Call(U32s(wire::kOpOpenFlash, {0, 0, 0, 0}));
    ASSERT_GE(response.size(), 5u);
    const uint8_t* cursor = response.data() + 1;
    ASSERT_EQ(GetU32(cursor), kStatusOk);
  }

  void SetFlash(uint32_t offset, const Bytes& bytes) {
    module_->Call([&] { module_->flash()->SetContents(offset, bytes); });
  }
};

TEST_F(BurnerCrc32Test, CrcOfKnownBytesChainsOverRanges) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  SetFlash(0, digits);
  SetFlash(0x1001, digits);  // unaligned: bytes, then words, then bytes
  // 0xCBF43926 is the CRC-32 of "123456789"; the burner leaves out the final inversion.
  EXPECT_EQ(Crc32(0, 9), (Answer{kStatusOk, 0xCBF43926u ^ 0xFFFFFFFFu}));
  EXPECT_EQ(Crc32(0x1001, 9), (Answer{kStatusOk, 0xCBF43926u ^ 0xFFFFFFFFu}));
  const Answer head = Crc32(0x1001, 4);
  EXPECT_EQ(Crc32(0x1005, 5, head.crc), (Answer{kStatusOk, 0xCBF43926u ^ 0xFFFFFFFFu}));
  EXPECT_EQ(Crc32(0x123, 0, 0x12345678), (Answer{kStatusOk, 0x12345678u}));
}

TEST_F(BurnerCrc32Test, ASectorAgreesWithTheHostAndOneChangedByteShows) {
  ASSERT_NO_FATAL_FAILURE(Open());
  std::mt19937 random(36);
  Bytes sector(0x4000);
  for (uint8_t& byte : sector) byte = static_cast<uint8_t>(random());
  SetFlash(0, sector);
  EXPECT_EQ(Crc32(0, 0x4000), (Answer{kStatusOk, HostCrc32(sector)}));
  sector[0x2345] ^= 0x10;
  EXPECT_NE(Crc32(0, 0x4000), (Answer{kStatusOk, HostCrc32(sector)}));
  SetFlash(0x2345, {sector[0x2345]});
  EXPECT_EQ(Crc32(0, 0x4000), (Answer{kStatusOk, HostCrc32(sector)}));
}

TEST_F(BurnerCrc32Test, RangeChecksAndAClosedFlash) {
  EXPECT_EQ(Crc32(0, 9), (Answer{kStatusFlashNotOpened, 0}));
  ASSERT_NO_FATAL_FAILURE(Open());
  const struct {
    uint32_t offset, length;
    Answer answer;
  } kCases[] = {
      {0x80000, 0, {kStatusOk, 0xFFFFFFFF}},  // nothing, at the end of the flash
      {0x7FFFF, 1, {kStatusOk, HostCrc32({0xFF})}},
      {0x7FFFF, 2, {kStatusInvalidOffset, 0}},
      {0x80000, 1, {kStatusInvalidOffset, 0}},
      {0xFFFFFFF0, 0x20, {kStatusInvalidOffset, 0}},  // wraps around 2^32
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.offset << " + " << c.length);
    EXPECT_EQ(Crc32(c.offset, c.length), c.answer);
  }
}

TEST_F(BurnerCrc32Test, RefusesShortRequestsAndServesTheNext) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Bytes three_bytes_of_initial = U32s(wire::kOpCrc32, {0, 9, 0xFFFFFFFF});
  three_bytes_of_initial.pop_back();
  for (const Bytes& request : {Bytes{wire::kOpCrc32}, U32s(wire::kOpCrc32, {0, 9}), three_bytes_of_initial}) {
    SCOPED_TRACE(request.size());
    EXPECT_EQ(Crc32(request), (Answer{kStatusInvalidParameter, 0}));
  }
  EXPECT_EQ(Crc32(0, 0).status, kStatusOk);
}

}  // namespace
}  // namespace device_test
