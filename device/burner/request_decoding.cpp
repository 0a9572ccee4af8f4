/*
 * Turns the bytes after a request's opcode into field structs, refusing what does not fit. Each
 * decoder measures what is left before it reads, because the Get calls take bytes straight off the
 * cursor. Data, streams and patterns are not copied: the structs point into the request, so they
 * hold only until its buffer is reused. Descriptor texts and regions go to the caller's storage
 * instead. For an open with descriptor, DecodeOpen runs first and leaves the cursor where
 * DecodeDescriptor starts.
 */
#include "request_decoding.h"

#include "descriptor_codec.h"
#include "field_codec.h"

namespace {

// Length of the NUL-terminated text at the cursor, when its NUL lies within the request
// and within the longest name; otherwise false.
bool TextLength(const Request& request, uint32_t& length) {
  const uint32_t available = Remaining(request);
  // The bound is inclusive because the NUL may follow a name of exactly kMaxNameLength characters.
  for (uint32_t i = 0; i < available && i <= wire::kMaxNameLength; ++i) {
    if (request.cursor[i] == '\0') {
      length = i;
      return true;
    }
  }
  return false;
}

// Copies the text at the cursor with its NUL and moves the cursor past the NUL.
void CopyText(const uint8_t*& cursor, char* text) {
  // Has no bound of its own: TextLength must have found the NUL first, for the source and the
  // destination alike.
  while ((*text++ = static_cast<char>(*cursor++)) != '\0') {
  }
}

int8_t Option(uint32_t field) {
  // Only the low byte counts: 0xFFFFFFFF becomes -1, and 0x00000105 becomes 5.
  return static_cast<int8_t>(static_cast<uint8_t>(field));
}

}  // namespace

bool DecodeOpen(Request& request, OpenFields& fields) {
  if (Remaining(request) < 4 * 4) return false;
  fields.chip_select = GetU32(request.cursor);
  fields.base_offset = GetU32(request.cursor);
  fields.option_a = Option(GetU32(request.cursor));
  fields.option_b = Option(GetU32(request.cursor));
  return true;
}

bool DecodeData(Request& request, DataFields& fields) {
  if (Remaining(request) < 2 * 4) return false;
  const uint8_t* cursor = request.cursor;
  const uint32_t offset = GetU32(cursor);
  const uint32_t length = GetU32(cursor);
  const uint32_t received = static_cast<uint32_t>(request.end - cursor);
  // received excludes the two fields just read: with 20 bytes remaining, a length of 12 can pass
  // and 13 is refused.
  if (length > wire::kWritePieceSize || length > received) return false;
  fields.offset = offset;
  fields.length = length;
  fields.data = cursor;
  request.cursor = cursor + length;
  return true;
}

bool DecodeRange(Request& request, RangeFields& fields) {
  if (Remaining(request) < 2 * 4) return false;
  fields.offset = GetU32(request.cursor);
  fields.length = GetU32(request.cursor);
  return true;
}

bool DecodeRead(Request& request, RangeFields& fields) {
  if (Remaining(request) < 2 * 4) return false;
  // Peeks at the length behind the offset with a separate cursor, so DecodeRange still starts at
  // the offset.
  const uint8_t* cursor = request.cursor + 4;
  if (GetU32(cursor) > wire::kReadMaxLength) return false;
  return DecodeRange(request, fields);
}

bool DecodeCrc(Request& request, CrcFields& fields) {
  if (Remaining(request) < 2 * 4 + 2) return false;
  fields.offset = GetU32(request.cursor);
  fields.length = GetU32(request.cursor);
  fields.initial = GetU16(request.cursor);
  return true;
}

bool DecodeCrc32(Request& request, Crc32Fields& fields) {
  if (Remaining(request) < 3 * 4) return false;
  fields.offset = GetU32(request.cursor);
  fields.length = GetU32(request.cursor);
  fields.initial = GetU32(request.cursor);
  return true;
}

bool DecodeWriteBlock(Request& request, BlockFields& fields) {
  if (Remaining(request) < 4) return false;
  const uint8_t* cursor = request.cursor;
  const uint32_t offset = GetU32(cursor);
  fields.offset = offset;
  // request.cursor has not moved, so this count still includes the offset; the opcode, already
  // behind the cursor, is the 1 taken off.
  if (Remaining(request) < wire::kWriteBlockHeader - 1) return false;
  const uint32_t length = GetU32(cursor);
  const uint32_t crc32 = GetU32(cursor);
  const uint8_t format_byte = GetU8(cursor);
  GetU8(cursor);  // the seal
  // The flag bit is cleared before the comparisons below, which would otherwise refuse a known
  // format that carries it.
  const auto format = static_cast<uint8_t>(format_byte & ~wire::kBlockAnswerProgrammed);
  // The stream has no length field; it is whatever follows the seal.
  const uint32_t stream_length = static_cast<uint32_t>(request.end - cursor);
  if (length == 0 || length > wire::kBlockSize) return false;
  if (stream_length == 0 || stream_length > wire::kBlockStreamMax) return false;
  if (format != wire::kBlockPlain && format != wire::kBlockDeflate) return false;
  if (format == wire::kBlockPlain && stream_length != length) return false;
  fields.length = length;
  fields.crc32 = crc32;
  fields.format = format;
  fields.answer_programmed = (format_byte & wire::kBlockAnswerProgrammed) != 0;
  fields.stream = cursor;
  fields.stream_length = stream_length;
  request.cursor = request.end;
  return true;
}

bool DecodeLineTest(Request& request, LineTestFields& fields) {
  if (Remaining(request) < 2) return false;
  const uint8_t* cursor = request.cursor;
  const uint32_t count = GetU16(cursor);
  // The match is exact: a count of 3 needs 3 bytes after it, and both 2 and 4 are refused. A count
  // of 0 with nothing after it passes.
  if (count > wire::kLineTestMax || count != static_cast<uint32_t>(request.end - cursor)) return false;
  fields.count = count;
  fields.pattern = cursor;
  request.cursor = request.end;
  return true;
}

bool DecodeTrySpeed(Request& request, TrySpeedFields& fields) {
  if (Remaining(request) < 4 + 2 + 2) return false;
  const uint8_t* cursor = request.cursor;
  const uint32_t speed = GetU32(cursor);
  const uint16_t divisor = GetU16(cursor);
  const uint16_t window_ms = GetU16(cursor);
  // A window of 0 would allow no idle poll at all, and the upper limit keeps the poll count in
  // IdlePolls within 32 bits. The speed is passed on unchecked, as TrySpeed switches by the
  // divisor.
  if (divisor < wire::kLowestDivisor || window_ms == 0 || window_ms > wire::kLongestTryWindowMs) return false;
  fields.speed = speed;
  fields.divisor = divisor;
  fields.window_ms = window_ms;
  request.cursor = cursor;
  return true;
}

bool DecodeU32(Request& request, uint32_t& value) {
  if (Remaining(request) < 4) return false;
  value = GetU32(request.cursor);
  return true;
}

bool DecodeDescriptor(Request& request, const DescriptorStorage& storage, FlashDescriptor& record) {
  // Measure first: nothing is stored unless the whole descriptor is there and fits.
  Request scan = request;
  uint32_t part_length;
  if (!TextLength(scan, part_length)) return false;
  scan.cursor += part_length + 1;
  uint32_t maker_length;
  if (!TextLength(scan, maker_length)) return false;
  scan.cursor += maker_length + 1;
  if (Remaining(scan) < wire::kDescriptorFixedFields) return false;
  // The region count is the last of the fixed fields, so it can be read ahead of the others.
  const uint8_t region_count = scan.cursor[wire::kDescriptorFixedFields - 1];
  if (region_count > wire::kMaxRegions) return false;
  // The subtraction cannot wrap, since the fixed fields were just found to be there. One region
  // needs 8 bytes for itself and 3 for the trailer.
  if (Remaining(scan) - wire::kDescriptorFixedFields <
      region_count * wire::kDescriptorRegionSize + wire::kDescriptorTrailer) {
    return false;
  }

  // A reference, so the copies and field reads below advance the request itself.
  const uint8_t*& cursor = request.cursor;
  CopyText(cursor, storage.part_name);
  CopyText(cursor, storage.maker_name);
  record.part_name = storage.part_name;
  record.maker_name = storage.maker_name;
  record.regions = storage.regions;
  CursorFields fields{cursor};
  // GetDescriptorFields leaves region_count to its caller; the count was checked above, so no
  // region is dropped for lack of capacity.
  record.region_count = GetDescriptorFields(fields, record, storage.regions, wire::kMaxRegions);
  return true;
}
