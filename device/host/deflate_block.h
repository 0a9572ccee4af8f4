// The host's side of compressed blocks: each block of image bytes becomes a raw Deflate
// stream of its own (no zlib or gzip wrapper, no reference before the block's start),
// which the burner's decoder (common/inflate.h) turns back into the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace marovale {

// zlib's best compression (level 9) with its largest match search by default; tests pick
// other zlib levels and strategies (Z_FIXED, Z_RLE, ...) to get every kind of block.
// Empty on an allocation failure.
std::vector<uint8_t> DeflateBlock(const uint8_t* data, std::size_t length, int level = 9, int strategy = 0);

}  // namespace marovale
