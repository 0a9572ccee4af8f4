// The block decoder (common/inflate.cpp) built for the host: round trips of zlib's raw
// streams over kinds and sizes of blocks and every block type, output bounds, every
// truncation of real streams, and hand-made streams that no encoder emits.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "block_samples.h"
#include "common/inflate.h"
#include "deflate_block.h"

namespace device_test {
namespace {

using Bytes = std::vector<uint8_t>;
using raw_deflate::Status;

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

struct Decoded {
  raw_deflate::Result result;
  Bytes output;  // the first output_length bytes of the block
};

// Decodes into a block of capacity bytes followed by guard bytes, which must stay as
// they are whatever the input.
Decoded Decode(const Bytes& input, size_t capacity) {
  static raw_deflate::Workspace workspace;
  Bytes block(capacity + kGuardBytes, kGuard);
  // A copy of exactly input.size() bytes, so that the sanitizer sees any read past it.
  const std::unique_ptr<uint8_t[]> exact(new uint8_t[input.size()]);
  std::copy(input.begin(), input.end(), exact.get());
  const raw_deflate::Result result = raw_deflate::Inflate(exact.get(), static_cast<uint32_t>(input.size()), block.data(),
                                                  static_cast<uint32_t>(capacity), workspace);
  for (size_t i = capacity; i < block.size(); ++i) {
    if (block[i] != kGuard) ADD_FAILURE() << "wrote past the block at +" << i - capacity;
  }
  EXPECT_LE(result.output_length, capacity);
  block.resize(std::min<size_t>(result.output_length, capacity));
  return {result, block};
}

struct Strategy {
  const char* name;
  int level;
  int strategy;
};

// Between them they make stored, fixed and dynamic blocks, with and without matches.
constexpr Strategy kStrategies[] = {
    {"best", 9, Z_DEFAULT_STRATEGY}, {"fast", 1, Z_DEFAULT_STRATEGY}, {"stored", 0, Z_DEFAULT_STRATEGY},
    {"fixed", 9, Z_FIXED},           {"rle", 9, Z_RLE},                {"literals", 9, Z_HUFFMAN_ONLY},
};

constexpr Kind kKinds[] = {Kind::kRandom, Kind::kErased, Kind::kText, Kind::kCode, Kind::kPeriodic};
// Up to two blocks' worth: zlib starts new Deflate blocks within a stream of this size.
constexpr size_t kSizes[] = {0, 1, 300, 16384, 70000};

TEST(InflateTest, RoundTripsEveryKindSizeAndBlockType) {
  for (Kind kind : kKinds) {
    for (size_t size : kSizes) {
      const Bytes original = SampleBlock(kind, size);
      for (const Strategy& strategy : kStrategies) {
        SCOPED_TRACE(std::string(KindName(kind)) + ", " + std::to_string(size) + " bytes, " + strategy.name);
        const Bytes stream = marovale::DeflateBlock(original.data(), original.size(), strategy.level,
                                                    strategy.strategy);
        ASSERT_FALSE(stream.empty());
        Bytes with_trailer = stream;
        with_trailer.insert(with_trailer.end(), {0x12, 0x34, 0x56});
        const Decoded decoded = Decode(with_trailer, size);
        EXPECT_EQ(decoded.result.status, Status::kOk);
        EXPECT_EQ(decoded.result.input_used, stream.size()) << "the bytes after the final block are not used";
        EXPECT_TRUE(decoded.output == original);
        if (size > 0) {
          const Decoded short_block = Decode(stream, size - 1);
          EXPECT_EQ(short_block.result.status, Status::kOutputFull);
          EXPECT_TRUE(std::equal(short_block.output.begin(), short_block.output.end(), original.begin()));
        }
      }
    }
  }
}

// The firmware-like image in the blocks a write would send, each a stream of its own: each
// comes back whole, and the image's ratio is printed (padding and all, and without the
// padding).
TEST(InflateTest, FirmwareImageBlockByBlock) {
  constexpr size_t kBlock = 16384;
  const Bytes image = FirmwareImage();
  ASSERT_GE(image.size(), 4 * kBlock) << MAROVALE_FIRMWARE_IMAGE;
  ASSERT_EQ(image.size() % 65536, 0u) << "padded to whole 64 KiB sectors";
  size_t program = image.size();
  while (program > 0 && image[program - 1] == 0xFF) --program;
  size_t packed = 0, packed_program = 0;
  for (size_t offset = 0; offset < image.size(); offset += kBlock) {
    SCOPED_TRACE("block at " + std::to_string(offset));
    const Bytes block(image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + kBlock));
    const Bytes stream = marovale::DeflateBlock(block.data(), block.size());
    const Decoded decoded = Decode(stream, kBlock);
    ASSERT_EQ(decoded.result.status, Status::kOk);
    ASSERT_TRUE(decoded.output == block);
    packed += stream.size();
    if (offset < program) packed_program += stream.size();
  }
  const size_t program_blocks = (program + kBlock - 1) / kBlock * kBlock;
  std::printf("firmware-like image: %zu bytes (program %zu), %zu packed in %zu-byte blocks: ratio %.3f; "
              "the %zu bytes of blocks with program: %zu packed, ratio %.3f\n",
              image.size(), program, packed, kBlock, static_cast<double>(packed) / static_cast<double>(image.size()),
              program_blocks, packed_program, static_cast<double>(packed_program) / static_cast<double>(program_blocks));
}

// Any prefix of a real stream is a stream that ends too soon, never a corrupt one: the
// decoder must not take the missing bits as zeros.
TEST(InflateTest, EveryCutOfRealStreamsIsTruncated) {
  for (Kind kind : {Kind::kText, Kind::kCode, Kind::kRandom}) {
    for (const Strategy& strategy : kStrategies) {
      SCOPED_TRACE(std::string(KindName(kind)) + ", " + strategy.name);
      const Bytes original = SampleBlock(kind, 4096);
      const Bytes stream = marovale::DeflateBlock(original.data(), original.size(), strategy.level, strategy.strategy);
      for (size_t cut = 0; cut < stream.size(); ++cut) {
        const Decoded decoded = Decode(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)), original.size());
        ASSERT_EQ(decoded.result.status, Status::kTruncated) << "cut at " << cut << " of " << stream.size();
        ASSERT_TRUE(std::equal(decoded.output.begin(), decoded.output.end(), original.begin()));
      }
    }
  }
}

// Writes a stream bit by bit: fields first bit lowest, Huffman codes first bit highest.
class StreamWriter {
 public:
  StreamWriter& Field(uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) Bit((value >> i) & 1);
    return *this;
  }
  StreamWriter& Code(uint32_t code, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) Bit((code >> i) & 1);
    return *this;
  }
  // A literal/length symbol and a distance symbol of the fixed code.
  StreamWriter& Fixed(unsigned symbol) {
    if (symbol < 144) return Code(0x30 + symbol, 8);
    if (symbol < 256) return Code(0x190 + symbol - 144, 9);
    if (symbol < 280) return Code(symbol - 256, 7);
    return Code(0xC0 + symbol - 280, 8);
  }
  StreamWriter& FixedDistance(unsigned symbol) { return Code(symbol, 5); }
  Bytes Done() const { return bytes_; }

 private:
  void Bit(uint32_t bit) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | bit << (count_ % 8));
    ++count_;
  }
  Bytes bytes_;
  unsigned count_ = 0;
};

// A final block with the fixed code.
StreamWriter FixedBlock() { return StreamWriter().Field(1, 1).Field(1, 2); }

// A final dynamic block whose code-length code gives length 1 to symbols a and b (of
// 16, 17, 18, 0: the first four of the header's order), for 257 literal/length and one
// distance lengths; a's code is 0, b's is 1.
StreamWriter DynamicBlock(unsigned a, unsigned b) {
  StreamWriter writer;
  writer.Field(1, 1).Field(2, 2).Field(0, 5).Field(0, 5).Field(0, 4);
  for (unsigned symbol : {16u, 17u, 18u, 0u}) writer.Field(symbol == a || symbol == b ? 1 : 0, 3);
  return writer;
}

struct MadeCase {
  const char* name;
  Bytes stream;
  Status status;
  Bytes output;
};

TEST(InflateTest, HandMadeStreams) {
  const MadeCase cases[] = {
      {"fixed: literal, match of distance 1, end",
       FixedBlock().Fixed('x').Fixed(258).FixedDistance(0).Fixed(256).Done(), Status::kOk, Bytes(5, 'x')},
      {"stored: empty", {0x01, 0x00, 0x00, 0xFF, 0xFF}, Status::kOk, {}},
      {"stored: three bytes", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, Status::kOk, {'a', 'b', 'c'}},
      {"empty input", {}, Status::kTruncated, {}},
      {"not final, nothing after", {0x00, 0x00, 0x00, 0xFF, 0xFF}, Status::kTruncated, {}},
      {"reserved block type", {0x07}, Status::kCorrupt, {}},
      {"stored: length without its complement", {0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'}, Status::kCorrupt, {}},
      {"stored: data cut", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b'}, Status::kTruncated, {}},
      {"stored: longer than the block", {0x01, 0x00, 0x02, 0xFF, 0xFD}, Status::kOutputFull, {}},
      {"fixed: match before the block's start", FixedBlock().Fixed(257).FixedDistance(0).Fixed(256).Done(),
       Status::kCorrupt, {}},
      {"fixed: match further back than written",
       FixedBlock().Fixed('a').Fixed(257).FixedDistance(1).Fixed(256).Done(), Status::kCorrupt, {'a'}},
      {"fixed: reserved length symbol", FixedBlock().Fixed('a').Fixed(286).Done(), Status::kCorrupt, {'a'}},
      {"fixed: reserved distance symbol", FixedBlock().Fixed('a').Fixed(257).FixedDistance(30).Done(),
       Status::kCorrupt, {'a'}},
      {"fixed: longer than the block",
       FixedBlock().Fixed('a').Fixed(285).FixedDistance(0).Fixed(285).FixedDistance(0).Fixed(256).Done(),
       Status::kOutputFull, Bytes(259, 'a')},
      {"dynamic: 287 literal/length codes", StreamWriter().Field(1, 1).Field(2, 2).Field(30, 5).Field(0, 5).Field(0, 4).Done(),
       Status::kCorrupt, {}},
      {"dynamic: 31 distance codes", StreamWriter().Field(1, 1).Field(2, 2).Field(0, 5).Field(30, 5).Field(0, 4).Done(),
       Status::kCorrupt, {}},
      {"dynamic: over-subscribed code-length code",
       StreamWriter().Field(1, 1).Field(2, 2).Field(0, 5).Field(0, 5).Field(0, 4).Field(1, 3).Field(1, 3)
           .Field(1, 3).Field(0, 3).Done(),
       Status::kCorrupt, {}},
      {"dynamic: repeat with nothing before", DynamicBlock(16, 17).Code(0, 1).Field(0, 2).Done(), Status::kCorrupt,
       {}},
      {"dynamic: zeros past the last length",
       DynamicBlock(0, 18).Code(1, 1).Field(127, 7).Code(1, 1).Field(127, 7).Done(), Status::kCorrupt, {}},
      {"dynamic: no end-of-block code",
       DynamicBlock(0, 18).Code(1, 1).Field(127, 7).Code(1, 1).Field(109, 7).Done(), Status::kCorrupt, {}},
      {"dynamic: header cut", DynamicBlock(0, 18).Code(1, 1).Done(), Status::kTruncated, {}},
  };
  for (const MadeCase& made : cases) {
    SCOPED_TRACE(made.name);
    const Decoded decoded = Decode(made.stream, 260);
    EXPECT_EQ(decoded.result.status, made.status);
    EXPECT_TRUE(decoded.output == made.output);
  }
}

}  // namespace
}  // namespace device_test
