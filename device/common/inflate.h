// Decoder of raw Deflate streams (RFC 1951: stored, fixed and dynamic Huffman blocks,
// no zlib or gzip wrapper) into one output block held whole in RAM.
//
// The input is untrusted bytes from the line. Whatever they hold, the decoder reads only
// input[0, input_length) and writes only output[0, output_capacity); a back reference
// reaches only bytes that this call wrote. Bad data ends the call with a status, never
// with a fault: kTruncated when the input ends before the final block does, kCorrupt for
// anything a Deflate encoder never emits (a reserved block type, a stored length whose
// complement does not match, an over-subscribed or unusable code, a length or distance
// symbol out of range, a distance further back than the block's start), kOutputFull when
// the stream would write past the block.
//
// The block starts a stream of its own: references never reach into earlier blocks, so
// the window is the block itself and needs no RAM of its own. The Huffman tables live in
// a workspace that the caller provides (about 3.5 KB), so that the burner can keep it in
// its zero-initialised data rather than on its stack.
//
// Shared by the burner (freestanding, C++17) and the host (tests, fuzzing).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace raw_deflate {

enum class Status : uint8_t {
  kOk = 0,
  kTruncated = 1,
  kCorrupt = 2,
  kOutputFull = 3,
};

// Codes up to this many bits decode with one table look-up; longer ones (Deflate's
// codes reach 15 bits) go through the canonical code bit by bit.
constexpr unsigned kFastBits = 9;
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kLiteralLengthSymbols = 288;  // 286 usable, 2 reserved
constexpr unsigned kDistanceSymbols = 32;        // 30 usable, 2 reserved

// One canonical Huffman code.
struct HuffmanTable {
  uint16_t counts[kMaxCodeLength + 1];        // codes of each length
  uint16_t symbols[kLiteralLengthSymbols];    // symbols ordered by code
  uint16_t fast[1u << kFastBits];             // by the next kFastBits input bits:
                                              // symbol << 4 | length, 0 for a longer code
};

struct Workspace {
  HuffmanTable literal_length;
  HuffmanTable distance;  // also holds the code-length code while a header is read
  uint8_t lengths[kLiteralLengthSymbols + kDistanceSymbols];
};

struct Result {
  Status status;
  uint32_t output_length;  // bytes written into the block (also on failure)
  uint32_t input_used;     // bytes of input up to the end of the final block (on success)
};

Result Inflate(const uint8_t* input, uint32_t input_length, uint8_t* output, uint32_t output_capacity,
               Workspace& workspace);

}  // namespace raw_deflate
