// The burner's block writes on the simulated module, with the real burner image and
// simulated flash chips: the features answer, plain and Deflate blocks programmed and
// read back, blocks sent back to back in realtime mode at the fastest line that may
// overlap them, so that each request arrives while the block before it programs, refused and corrupt requests,
// programming failures that stick until finish blocks, and a frame refused for its
// checksum while a block programs.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "block_samples.h"
#include "deflate_block.h"
#include "device_session.h"
#include "common/crc.h"
#include "common/field_codec.h"
#include "common/protocol.h"
#include "common/wire_status.h"
#include "flash_bank.h"

namespace device_test {
namespace {

using sim::TraceEvent;
using sim::TraceKind;

// Big-endian u32 fields after an opcode.
Bytes Payload(uint8_t opcode, std::initializer_list<uint32_t> fields, const Bytes& tail = {}) {
  Bytes bytes{opcode};
  for (uint32_t value : fields) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

Bytes WriteBlockRequest(uint32_t offset, uint32_t length, uint32_t crc, uint8_t format, const Bytes& stream) {
  Bytes request = Payload(wire::kOpWriteBlock, {offset, length, crc});
  request.push_back(format);
  const size_t seal = request.size();
  request.push_back(0);
  request.insert(request.end(), stream.begin(), stream.end());
  request[seal] = FrameSeal(request.data(), static_cast<uint32_t>(request.size()));
  return request;
}

uint32_t Crc32Of(const Bytes& block) {
  return crc::Crc32Update(block.data(), static_cast<uint32_t>(block.size()), 0xFFFFFFFFu);
}

Bytes Deflated(const Bytes& block) {
  const Bytes stream = marovale::DeflateBlock(block.data(), block.size());
  EXPECT_FALSE(stream.empty());
  return stream;
}

// format may carry wire::kBlockAnswerProgrammed.
Bytes BlockRequest(uint32_t offset, const Bytes& block, uint8_t format) {
  const uint32_t length = static_cast<uint32_t>(block.size());
  const bool plain = (format & ~wire::kBlockAnswerProgrammed) == wire::kBlockPlain;
  return WriteBlockRequest(offset, length, Crc32Of(block), format, plain ? block : Deflated(block));
}

// The status and failure offset of an answer to write block or finish blocks.
struct BlockAnswer {
  uint32_t status;
  uint32_t offset;
  bool operator==(const BlockAnswer&) const = default;
};
std::ostream& operator<<(std::ostream& out, const BlockAnswer& answer) {
  return out << "{status " << answer.status << ", offset 0x" << std::hex << answer.offset << std::dec << "}";
}

constexpr BlockAnswer kDone{wire::kStatusOk, 0};

class BurnerBlockTest : public DeviceTest {
 protected:
  void Start(const std::string& part, unsigned bus_width = 16) {
    ASSERT_NO_FATAL_FAILURE(StartBurner(WithFlash(part, bus_width)));
    ASSERT_NO_FATAL_FAILURE(OpenFlash());
  }

  // Realtime mode with the RF clock set up and the line at speed bit/s before the burner
  // is loaded.
  void StartAtSpeed(const std::string& part, unsigned bus_width = 16, uint32_t speed = 921600) {
    sim::ModuleOptions options = WithFlash(part, bus_width);
    options.realtime = true;
    ASSERT_NO_FATAL_FAILURE(StartBurner(options, [&] { SetUpClockAndSpeed(options, speed); }));
    ASSERT_NO_FATAL_FAILURE(OpenFlash());
  }

  void OpenFlash() {
    const Bytes response = Call(Payload(wire::kOpOpenFlash, {0, 0, 0, 0}));
    ASSERT_GE(response.size(), 5u);
    ASSERT_EQ(Bytes(response.begin(), response.begin() + 5), Payload(wire::kOpOpenFlash + 1, {wire::kStatusOk}));
  }

  // The response payload; empty when none came.
  Bytes Call(const Bytes& payload, std::chrono::milliseconds timeout = 10s) {
    const Bytes frame = Request(payload, 0x06, timeout);
    return frame.size() < 3 ? Bytes{} : Bytes(frame.begin() + 2, frame.end() - 1);
  }

  // The answer of a write block or finish blocks response payload.
  static BlockAnswer AnswerOf(uint8_t request_opcode, const Bytes& response) {
    EXPECT_EQ(response.size(), 9u);
    if (response.size() != 9) return {~0u, ~0u};
    EXPECT_EQ(response[0], wire::ResponseOpcode(request_opcode));
    const uint8_t* cursor = response.data() + 1;
    const uint32_t status = GetU32(cursor);
    return {status, GetU32(cursor)};
  }
  BlockAnswer WriteBlock(const Bytes& request) { return AnswerOf(wire::kOpWriteBlock, Call(request)); }
  BlockAnswer Finish() { return AnswerOf(wire::kOpFinishBlocks, Call({wire::kOpFinishBlocks})); }

  sim::FlashBank& Flash() { return *module_->flash(); }
  Bytes Contents(uint32_t offset, uint32_t length) { return Flash().Contents(offset, length); }
};

TEST_F(BurnerBlockTest, FeaturesAnnounceBlockWrites) {
  ASSERT_NO_FATAL_FAILURE(StartBurner());
  EXPECT_EQ(Call({wire::kOpFeatures}),
            Payload(wire::ResponseOpcode(wire::kOpFeatures),
                    {wire::kStatusOk, wire::kFeatureBlockWrites | wire::kFeatureCrc32 | wire::kFeatureSpeedTry, wire::kBlockSize,
                     wire::kBlockStreamMax}));
}

// Blocks of every format on every command set and bus width, at offsets that are and
// are not aligned to the bus, programmed and read back.
struct RoundTripCase {
  const char* name;
  const char* part;
  unsigned bus_width;
  uint8_t format;
  uint32_t offset;
  uint32_t length;
  Kind kind;
};
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class BurnerBlockRoundTripTest : public BurnerBlockTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(BurnerBlockRoundTripTest, ProgramsWhatTheBlocksHold) {
  const RoundTripCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.part, c.bus_width));
  const Bytes first = SampleBlock(c.kind, c.length, 1);
  const Bytes second = SampleBlock(c.kind, c.length, 2);
  EXPECT_EQ(WriteBlock(BlockRequest(c.offset, first, c.format)), kDone);
  EXPECT_EQ(WriteBlock(BlockRequest(c.offset + c.length, second, c.format)), kDone);
  EXPECT_EQ(Finish(), kDone);
  EXPECT_EQ(Contents(c.offset, c.length), first);
  EXPECT_EQ(Contents(c.offset + c.length, c.length), second);
  EXPECT_EQ(Contents(c.offset + 2 * c.length, 64), Bytes(64, 0xFF)) << "nothing beyond the blocks";
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BurnerBlockRoundTripTest,
    ::testing::Values(
        RoundTripCase{"amd16_deflate_code", "AM29LV400BB", 16, wire::kBlockDeflate, 0x10000, 16384, Kind::kCode},
        RoundTripCase{"amd16_plain_random", "AM29LV400BB", 16, wire::kBlockPlain, 0x10000, 16384, Kind::kRandom},
        RoundTripCase{"amd32_deflate_text_odd", "AM29LV800BB", 32, wire::kBlockDeflate, 0x20003, 5001, Kind::kText},
        RoundTripCase{"intel_lock_deflate_periodic", "28F800C3B", 16, wire::kBlockDeflate, 0x1F000, 8192,
                      Kind::kPeriodic},
        RoundTripCase{"intel_ready_wait_plain_odd", "LH28F800BJE", 16, wire::kBlockPlain, 0x11, 1, Kind::kRandom}),
    [](const auto& info) { return std::string(info.param.name); });

// Each request goes out as soon as the answer before it came, so that it arrives while
// the block before it programs: at the fastest line that may overlap them the burner
// must take every byte in.
TEST_F(BurnerBlockTest, BlocksBackToBackLoseNoByte) {
  ASSERT_NO_FATAL_FAILURE(StartAtSpeed("AM29LV800BB", 16, wire::kBlockOverlapMaxSpeed));
  constexpr uint32_t kBase = 0x10000;
  constexpr int kBlocks = 4;
  Bytes image;
  for (int i = 0; i < kBlocks; ++i) {
    const Bytes block = SampleBlock(i % 2 == 0 ? Kind::kCode : Kind::kRandom, wire::kBlockSize, i);
    image.insert(image.end(), block.begin(), block.end());
    // Random bytes do not compress: those blocks go plain, as a host would send them.
    const uint8_t format = i % 2 == 0 ? wire::kBlockDeflate : wire::kBlockPlain;
    EXPECT_EQ(WriteBlock(BlockRequest(kBase + i * wire::kBlockSize, block, format)), kDone) << "block " << i;
  }
  EXPECT_EQ(Finish(), kDone);
  EXPECT_EQ(Contents(kBase, static_cast<uint32_t>(image.size())), image);
}

// On a line too fast to take bytes in while a block programs, each block asks to be
// answered once programmed: the line stays quiet meanwhile, no byte is lost, and the
// answer carries the block's own result (a failure, then cleared for the next block).
// The part is one whose programming polls the UART least often.
TEST_F(BurnerBlockTest, BlocksAnsweredOnceProgrammedAtAFasterLine) {
  ASSERT_NO_FATAL_FAILURE(StartAtSpeed("LH28F800BJE", 32, 921600));
  constexpr uint32_t kBase = 0x20000;
  const uint8_t formats[] = {wire::kBlockDeflate, wire::kBlockPlain, wire::kBlockDeflate};
  for (uint32_t i = 0; i < 3; ++i) {
    const Bytes block = SampleBlock(i == 1 ? Kind::kRandom : Kind::kCode, wire::kBlockSize, i);
    const uint32_t at = kBase + i * wire::kBlockSize;
    const uint8_t format = formats[i] | wire::kBlockAnswerProgrammed;
    EXPECT_EQ(WriteBlock(BlockRequest(at, block, format)), kDone) << "block " << i;
    EXPECT_EQ(Contents(at, wire::kBlockSize), block) << "programmed when answered, block " << i;
  }
  EXPECT_EQ(module_->ReceiveOverruns(), 0u);

  const uint32_t failing = kBase + 3 * wire::kBlockSize;
  Flash().StickBitsAtZero(failing + 0x41, 0x80);
  const Bytes block(1024, 0xA5);
  EXPECT_EQ(WriteBlock(BlockRequest(failing, block, wire::kBlockPlain | wire::kBlockAnswerProgrammed)),
            (BlockAnswer{wire::kStatusFlashWriteError, failing + 0x40}));
  EXPECT_EQ(WriteBlock(BlockRequest(failing + 0x8000, block, wire::kBlockPlain | wire::kBlockAnswerProgrammed)),
            kDone)
      << "the failure was answered and cleared";
  EXPECT_EQ(Finish(), kDone);
  EXPECT_EQ(module_->ReceiveOverruns(), 0u);
}

// Refused requests: the answer's status and the block's offset, nothing programmed, and
// the next block served.
struct RefusedCase {
  const char* name;
  Bytes request;
  uint32_t status;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

constexpr uint32_t kRefusedOffset = 0x20000;

Bytes CorruptStream() {
  Bytes stream = Deflated(SampleBlock(Kind::kText, 4096));
  stream[0] |= 0x06;  // block type 3: reserved
  return stream;
}

Bytes TruncatedStream() {
  Bytes stream = Deflated(SampleBlock(Kind::kText, 4096));
  stream.resize(stream.size() / 2);
  return stream;
}

std::vector<RefusedCase> RefusedCases() {
  const Bytes text = SampleBlock(Kind::kText, 4096);
  const Bytes deflated = Deflated(text);
  Bytes trailing = deflated;
  trailing.push_back(0x00);
  const uint32_t crc = Crc32Of(text);
  // Two bytes changed so that a frame's 8-bit sum stays the same: one up, one down.
  Bytes cancelling = text;
  ++cancelling[100];
  --cancelling[3000];
  // A frame that ends in a zero checksum byte, as zeros that complete a cut frame leave it.
  Bytes unsealed = WriteBlockRequest(kRefusedOffset, 4096, crc, wire::kBlockPlain, text);
  unsealed[wire::kWriteBlockHeader - 1] = 0;
  const uint32_t size = static_cast<uint32_t>(unsealed.size());
  const uint8_t field[2] = {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  unsealed[wire::kWriteBlockHeader - 1] =
      static_cast<uint8_t>(FrameChecksum(field, 2) + FrameChecksum(unsealed.data(), size));
  return {
      {"ends_in_a_zero_checksum", unsealed, wire::kStatusInvalidParameter},
      {"length_zero", WriteBlockRequest(kRefusedOffset, 0, 0, wire::kBlockPlain, {0x55}),
       wire::kStatusInvalidParameter},
      {"above_block_size",
       WriteBlockRequest(kRefusedOffset, wire::kBlockSize + 1, crc, wire::kBlockDeflate, deflated),
       wire::kStatusInvalidParameter},
      {"unknown_format", WriteBlockRequest(kRefusedOffset, 4096, crc, 2, deflated), wire::kStatusInvalidParameter},
      {"plain_size_mismatch", WriteBlockRequest(kRefusedOffset, 4097, crc, wire::kBlockPlain, text),
       wire::kStatusInvalidParameter},
      {"empty_stream", WriteBlockRequest(kRefusedOffset, 4096, crc, wire::kBlockDeflate, {}),
       wire::kStatusInvalidParameter},
      {"fields_cut_short", Payload(wire::kOpWriteBlock, {kRefusedOffset, 4096, crc}), wire::kStatusInvalidParameter},
      {"truncated_stream", WriteBlockRequest(kRefusedOffset, 4096, crc, wire::kBlockDeflate, TruncatedStream()),
       wire::kStatusBadBlockStream},
      {"corrupt_stream", WriteBlockRequest(kRefusedOffset, 4096, crc, wire::kBlockDeflate, CorruptStream()),
       wire::kStatusBadBlockStream},
      {"inflates_shorter", WriteBlockRequest(kRefusedOffset, 4097, crc, wire::kBlockDeflate, deflated),
       wire::kStatusBadBlockStream},
      {"inflates_longer", WriteBlockRequest(kRefusedOffset, 4095, crc, wire::kBlockDeflate, deflated),
       wire::kStatusBadBlockStream},
      {"bytes_after_the_stream", WriteBlockRequest(kRefusedOffset, 4096, crc, wire::kBlockDeflate, trailing),
       wire::kStatusBadBlockStream},
      {"plain_bytes_of_another_crc", WriteBlockRequest(kRefusedOffset, 4096, crc, wire::kBlockPlain, cancelling),
       wire::kStatusBadBlockCrc},
      {"deflated_bytes_of_another_crc",
       WriteBlockRequest(kRefusedOffset, 4096, crc ^ 1, wire::kBlockDeflate, deflated), wire::kStatusBadBlockCrc},
      {"plain_bytes_answered_programmed_of_another_crc",
       WriteBlockRequest(kRefusedOffset, 4096, crc, wire::kBlockPlain | wire::kBlockAnswerProgrammed, cancelling),
       wire::kStatusBadBlockCrc},
  };
}

class BurnerBlockRefusedTest : public BurnerBlockTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BurnerBlockRefusedTest, AnswersWithTheOffsetAndProgramsNothing) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  module_->trace().Take();
  EXPECT_EQ(WriteBlock(GetParam().request), (BlockAnswer{GetParam().status, kRefusedOffset}));
  for (const TraceEvent& event : module_->trace().Take()) {
    EXPECT_NE(event.kind, TraceKind::FlashProgram) << "programmed at 0x" << std::hex << event.address;
  }
  EXPECT_EQ(Finish(), kDone) << "a refused block is no programming failure";
  const Bytes block = SampleBlock(Kind::kCode, 4096);
  EXPECT_EQ(WriteBlock(BlockRequest(kRefusedOffset, block, wire::kBlockDeflate)), kDone);
  EXPECT_EQ(Finish(), kDone);
  EXPECT_EQ(Contents(kRefusedOffset, 4096), block);
}

INSTANTIATE_TEST_SUITE_P(Requests, BurnerBlockRefusedTest, ::testing::ValuesIn(RefusedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A block that cannot program: the failure offset is that of the first write unit that
// failed; every later block gets the same answer and programs nothing until finish
// blocks reports the failure and clears it.
struct FailureCase {
  const char* name;
  const char* part;
  uint32_t status;
  std::function<void(sim::FlashBank&)> fault;  // about the unit at kFailingUnit
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

constexpr uint32_t kFailingBlock = 0x10000;
constexpr uint32_t kFailingUnit = 0x10040;  // 16-bit bus: 2-byte write units

class BurnerBlockFailureTest : public BurnerBlockTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BurnerBlockFailureTest, StickyUntilFinish) {
  const FailureCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.part));
  c.fault(Flash());
  const Bytes block(1024, 0xA5);
  EXPECT_EQ(WriteBlock(BlockRequest(kFailingBlock, block, wire::kBlockDeflate)), kDone)
      << "programming begins after the answer";
  const BlockAnswer failure{c.status, kFailingUnit};
  const uint32_t later = kFailingBlock + 0x8000;
  EXPECT_EQ(WriteBlock(BlockRequest(later, block, wire::kBlockPlain)), failure);
  EXPECT_EQ(WriteBlock(BlockRequest(later, block, wire::kBlockDeflate)), failure);
  EXPECT_EQ(Contents(later, 1024), Bytes(1024, 0xFF)) << "nothing programmed after the failure";
  EXPECT_EQ(Finish(), failure);
  EXPECT_EQ(Finish(), kDone) << "finish clears the failure";
  EXPECT_EQ(WriteBlock(BlockRequest(later, block, wire::kBlockPlain)), kDone);
  EXPECT_EQ(Finish(), kDone);
  EXPECT_EQ(Contents(later, 1024), block);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BurnerBlockFailureTest,
    ::testing::Values(
        // 0xA5 needs bits of the 0x00 there to go back to 1.
        FailureCase{"bits_back_to_one", "AM29LV400BB", wire::kStatusFlashWriteError,
                    [](sim::FlashBank& flash) { flash.SetContents(kFailingUnit, Bytes(2, 0x00)); }},
        FailureCase{"stuck_bit", "AM29LV400BB", wire::kStatusFlashWriteError,
                    [](sim::FlashBank& flash) { flash.StickBitsAtZero(kFailingUnit + 1, 0x80); }},
        FailureCase{"status_register_error", "28F800C3B", wire::kStatusFlashWriteError,
                    [](sim::FlashBank& flash) { flash.FailProgramAt(kFailingUnit); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame spoiled on the way while a block programs is refused at once; its resend is
// taken in and served once the block has programmed.
TEST_F(BurnerBlockTest, BadFrameDuringProgrammingIsRefusedAndItsResendServed) {
  ASSERT_NO_FATAL_FAILURE(StartAtSpeed("AM29LV800BB", 16, wire::kBlockOverlapMaxSpeed));
  const Bytes block = SampleBlock(Kind::kRandom, wire::kBlockSize);
  EXPECT_EQ(WriteBlock(BlockRequest(0x10000, block, wire::kBlockPlain)), kDone);
  module_->trace().Take();
  Send(WithBadChecksum(Frame({wire::kOpFinishBlocks})));
  ASSERT_EQ(Read(1), Bytes{0x15});
  EXPECT_EQ(Finish(), kDone);
  EXPECT_EQ(Contents(0x10000, wire::kBlockSize), block);

  // The refusal went out before the block's last word programmed.
  const std::vector<TraceEvent> events = module_->trace().Take();
  uint64_t refused_at = 0;
  uint64_t last_program_at = 0;
  for (const TraceEvent& event : events) {
    if (event.kind == TraceKind::LineToHost && event.value == 0x15 && refused_at == 0) refused_at = event.time_ns;
    if (event.kind == TraceKind::FlashProgram) last_program_at = event.time_ns;
  }
  EXPECT_NE(refused_at, 0u);
  EXPECT_LT(refused_at, last_program_at);
}

}  // namespace
}  // namespace device_test
