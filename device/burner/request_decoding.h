// Decoding of the burner's requests: the fields after the opcode, checked against the
// bytes that actually arrived and against the buffers they must fit. Pure functions
// over a byte range, with no hardware access, so that the host can build and fuzz them.
//
// Every decoder returns false for a request it refuses (the burner answers it with
// status 21 and does no flash work) and then leaves its outputs untouched.
#pragma once

#include <stdint.h>

#include "flash_descriptor.h"
#include "protocol.h"

// A received request: cursor is the position of the next field to read (just past the
// opcode when decoding starts), end one past the payload.
struct Request {
  const uint8_t* cursor;
  const uint8_t* end;
};

// Bytes of the request not read yet (0 once the cursor has passed the end).
inline uint32_t Remaining(const Request& request) {
  return request.cursor < request.end ? static_cast<uint32_t>(request.end - request.cursor) : 0;
}

// Open flash (6) and the fixed fields of open with descriptor (32). The options reach
// the library as the signed value of their low byte.
struct OpenFields {
  uint32_t chip_select;
  uint32_t base_offset;
  int8_t option_a;
  int8_t option_b;
};
bool DecodeOpen(Request& request, OpenFields& fields);

// Write (8) and check writable (22): offset, length, and the data where it lies in the
// request. The length is at most wire::kWritePieceSize and at most the bytes received.
struct DataFields {
  uint32_t offset;
  uint32_t length;
  const uint8_t* data;
};
bool DecodeData(Request& request, DataFields& fields);

// Two u32 fields: erase sector (12: offset, size), blank check (24: offset, length).
struct RangeFields {
  uint32_t offset;
  uint32_t length;
};
bool DecodeRange(Request& request, RangeFields& fields);

// Read (10): as a range, with the length at most wire::kReadMaxLength, the data that
// fits the transmit buffer after the opcode and status.
bool DecodeRead(Request& request, RangeFields& fields);

// CRC (30): offset, length, initial value.
struct CrcFields {
  uint32_t offset;
  uint32_t length;
  uint16_t initial;
};
bool DecodeCrc(Request& request, CrcFields& fields);

// CRC-32 (36): offset, length, initial value.
struct Crc32Fields {
  uint32_t offset;
  uint32_t length;
  uint32_t initial;
};
bool DecodeCrc32(Request& request, Crc32Fields& fields);

// Write block (52): offset, length, CRC-32, format, seal, and the stream: the rest of
// the request. The seal only shapes the frame's checksum.
// The format's wire::kBlockAnswerProgrammed bit comes apart as answer_programmed.
// Accepted when the length is 1 to wire::kBlockSize, the format is known, the stream
// holds 1 to wire::kBlockStreamMax bytes, and a plain stream holds exactly length
// bytes. Whether a Deflate stream decodes is the decoder's to say. A refused request
// still sets the offset when it holds one, so that the refusal can name it; the other
// fields stay as they were.
struct BlockFields {
  uint32_t offset;
  uint32_t length;
  uint32_t crc32;  // of the length image bytes, from 0xFFFFFFFF without the final inversion
  uint8_t format;
  bool answer_programmed;
  const uint8_t* stream;
  uint32_t stream_length;
};
bool DecodeWriteBlock(Request& request, BlockFields& fields);

// Line test (56): u16 count, then the pattern: exactly count bytes, at most
// wire::kLineTestMax.
struct LineTestFields {
  uint32_t count;
  const uint8_t* pattern;
};
bool DecodeLineTest(Request& request, LineTestFields& fields);

// Try speed (58): speed, divisor (at least wire::kLowestDivisor), window (1 to
// wire::kLongestTryWindowMs milliseconds).
struct TrySpeedFields {
  uint32_t speed;
  uint16_t divisor;
  uint16_t window_ms;
};
bool DecodeTrySpeed(Request& request, TrySpeedFields& fields);

// One u32 field: sector info (20: index), set write buffer size (26: size).
bool DecodeU32(Request& request, uint32_t& value);

// Where the descriptor of an open with descriptor (32) is decoded to: two texts of
// wire::kNameSize bytes each and a table of wire::kMaxRegions regions.
struct DescriptorStorage {
  char* part_name;
  char* maker_name;
  FlashRegion* regions;
};

// The descriptor after the fixed fields of request 32: part name, maker name (NUL-
// terminated, at most wire::kMaxNameLength characters, the NUL inside the request),
// device id, maker id, flash size, region count (at most wire::kMaxRegions), the
// regions, command set code, option bits. On success the texts and regions are in the
// storage and the record points at them; a region count of 0 leaves the region table
// as it was.
bool DecodeDescriptor(Request& request, const DescriptorStorage& storage, FlashDescriptor& record);
