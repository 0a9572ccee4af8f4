// The block decoder (common/inflate.cpp) fed arbitrary streams into a block of arbitrary
// size. The stream lies in libFuzzer's buffer of exactly its length and the block in a
// heap block of exactly its capacity, so ASan sees any byte read or written outside them.
//   - the output length never exceeds the block, and input used never exceeds the input;
//   - zlib's own decoder is the reference: a stream that it decodes completely into at
//     most the block's size, ours decodes into the same bytes, ending at the same byte.
//     (Ours is the more lenient on incomplete codes, so the converse is not checked.)
//
// Input: two bytes of block size (big-endian), then the stream.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "inflate.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Reference {
  bool complete = false;
  std::vector<uint8_t> output;
  size_t input_used = 0;
};

// zlib's raw decoder with room for one byte more than the block, so that a stream
// longer than the block shows.
Reference ZlibInflate(const uint8_t* input, size_t length, size_t capacity) {
  Reference reference;
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return reference;
  reference.output.resize(capacity + 1);
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = reference.output.data();
  stream.avail_out = static_cast<uInt>(reference.output.size());
  const int status = inflate(&stream, Z_FINISH);
  reference.complete = status == Z_STREAM_END && stream.total_out <= capacity;
  reference.output.resize(stream.total_out);
  reference.input_used = length - stream.avail_in;
  inflateEnd(&stream);
  return reference;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t capacity = static_cast<uint32_t>(data[0] << 8 | data[1]);
  const uint8_t* input = data + 2;
  const auto length = static_cast<uint32_t>(size - 2);
  static raw_deflate::Workspace workspace;
  std::unique_ptr<uint8_t[]> block(new uint8_t[capacity == 0 ? 1 : capacity]);
  const raw_deflate::Result result = raw_deflate::Inflate(input, length, block.get(), capacity, workspace);
  Check(result.output_length <= capacity);
  Check(result.input_used <= length);
  Check(result.status == raw_deflate::Status::kOk || result.input_used == 0);

  const Reference reference = ZlibInflate(input, length, capacity);
  if (reference.complete) {
    Check(result.status == raw_deflate::Status::kOk);
    Check(result.output_length == reference.output.size());
    Check(std::memcmp(block.get(), reference.output.data(), reference.output.size()) == 0);
    Check(result.input_used == reference.input_used);
  }
  return 0;
}
