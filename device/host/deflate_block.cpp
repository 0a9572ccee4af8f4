#include "deflate_block.h"

#include <zlib.h>

static_assert(Z_DEFAULT_STRATEGY == 0);

namespace marovale {

std::vector<uint8_t> DeflateBlock(const uint8_t* data, std::size_t length, int level, int strategy) {
  z_stream stream{};
  // Negative window bits: a raw stream. A block starts a stream of its own, so its
  // distances stay within the block whatever the window size.
  constexpr int kRawWindowBits = -15;
  constexpr int kMemoryLevel = 9;
  if (deflateInit2(&stream, level, Z_DEFLATED, kRawWindowBits, kMemoryLevel, strategy) != Z_OK)
    return {};
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(length)) + 16);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(length);
  // A stream longer than zlib's bound (level 0 of an empty block) gets more room.
  int status;
  for (;;) {
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    status = deflate(&stream, Z_FINISH);
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    if (stream.avail_out != 0) break;
    out.resize(out.size() * 2);
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return {};
  return out;
}

}  // namespace marovale
