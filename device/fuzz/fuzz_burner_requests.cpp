// The burner's request decoders (burner/request_decoding.cpp) fed arbitrary request
// payloads. The payload after the opcode lies in a heap block of exactly the received
// length, the descriptor storage of request 32 in three heap blocks of exactly their
// capacities, a read's data and a line test's pattern are written into a heap transmit
// buffer of the burner's size, and a plain block is copied into a heap block buffer of the burner's block size,
// so ASan sees any byte read or written outside them. For every decoder:
//   - it accepts exactly the requests whose fields arrived and fit, as an independent
//     reading of the same layout says;
//   - what it accepts lies inside the payload (write data, a block's stream, a line
//     test's pattern) or inside the buffers (read data and a line test's answer with
//     their framing, names, regions, a plain block);
//   - a refused request leaves every output as it was;
//   - an accepted descriptor, encoded again, gives the bytes that were consumed.
//
// Input: one byte choosing the request, then the payload after the opcode.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "descriptor_codec.h"
#include "field_codec.h"
#include "protocol.h"
#include "request_decoding.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// An independent reading of the payload: big-endian fields off a vector, every access
// bounds-checked; nullopt from the first field that the payload does not hold on.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  std::optional<uint32_t> Field(int size) {
    if (failed_ || at_ + size > bytes_.size()) {
      failed_ = true;
      return std::nullopt;
    }
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | bytes_[at_++];
    return value;
  }
  std::optional<std::string> Text(size_t longest) {
    std::string text;
    while (!failed_ && at_ < bytes_.size()) {
      const uint8_t c = bytes_[at_++];
      if (c == 0) return text;
      if (text.size() == longest) break;
      text.push_back(static_cast<char>(c));
    }
    failed_ = true;
    return std::nullopt;
  }
  size_t at() const { return at_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
  bool failed_ = false;
};

// How request 32's descriptor should decode, or nullopt when it must be refused.
struct ExpectedDescriptor {
  std::string part;
  std::string maker;
  uint32_t device_id, maker_id, flash_size, region_count;
  std::vector<FlashRegion> regions;
  uint32_t command_set, options;
  size_t length;  // bytes consumed
};

std::optional<ExpectedDescriptor> ReadDescriptor(const std::vector<uint8_t>& bytes) {
  Reader in(bytes);
  ExpectedDescriptor d;
  auto part = in.Text(wire::kMaxNameLength);
  if (!part) return std::nullopt;
  auto maker = in.Text(wire::kMaxNameLength);
  if (!maker) return std::nullopt;
  auto device = in.Field(2), maker_id = in.Field(2), size = in.Field(4), count = in.Field(1);
  if (!device || !maker_id || !size || !count || *count > wire::kMaxRegions) return std::nullopt;
  for (uint32_t i = 0; i < *count; ++i) {
    auto sectors = in.Field(4), sector_size = in.Field(4);
    if (!sectors || !sector_size) return std::nullopt;
    d.regions.push_back({*sectors, *sector_size});
  }
  auto set = in.Field(1), options = in.Field(2);
  if (!set || !options) return std::nullopt;
  d.part = *part;
  d.maker = *maker;
  d.device_id = *device;
  d.maker_id = *maker_id;
  d.flash_size = *size;
  d.region_count = *count;
  d.command_set = *set;
  d.options = *options;
  d.length = in.at();
  return d;
}

constexpr uint8_t kUntouched = 0xA5;

// Every byte of the record still holds the fill it started with.
template <typename T>
bool Untouched(const T& record) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(T); ++i) {
    if (bytes[i] != kUntouched) return false;
  }
  return true;
}

// Decodes into fields that start out filled with kUntouched.
template <typename Fields>
bool DecodeFresh(bool (*decode)(Request&, Fields&), Request& request, Fields& fields) {
  std::memset(&fields, kUntouched, sizeof fields);
  return decode(request, fields);
}

// Reads each of the count bytes, as the handler that uses them does.
void ReadEach(const uint8_t* bytes, uint32_t count) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  volatile uint8_t sink = sum;
  (void)sink;
}

void FuzzOpen(Request& request, const std::vector<uint8_t>& bytes) {
  OpenFields fields;
  const bool accepted = DecodeFresh(DecodeOpen, request, fields);
  Reader in(bytes);
  auto cs = in.Field(4), offset = in.Field(4), a = in.Field(4), b = in.Field(4);
  Check(accepted == bool(b));
  if (!accepted) return Check(Untouched(fields));
  Check(fields.chip_select == *cs && fields.base_offset == *offset);
  Check(fields.option_a == static_cast<int8_t>(*a & 0xFF) && fields.option_b == static_cast<int8_t>(*b & 0xFF));
}

void FuzzData(Request& request, const std::vector<uint8_t>& bytes) {
  const uint8_t* payload = request.cursor;
  DataFields fields;
  const bool accepted = DecodeFresh(DecodeData, request, fields);
  Reader in(bytes);
  auto offset = in.Field(4), length = in.Field(4);
  Check(accepted == (length && *length <= wire::kWritePieceSize && *length <= bytes.size() - 8));
  if (!accepted) return Check(Untouched(fields));
  Check(fields.offset == *offset && fields.length == *length && fields.data == payload + 8);
  ReadEach(fields.data, fields.length);  // the library reads every data byte where it lies
  Check(request.cursor == fields.data + fields.length);
}

void FuzzRange(Request& request, const std::vector<uint8_t>& bytes, bool read) {
  RangeFields fields{0xA5A5A5A5, 0xA5A5A5A5};
  const bool accepted = read ? DecodeRead(request, fields) : DecodeRange(request, fields);
  Reader in(bytes);
  auto offset = in.Field(4), length = in.Field(4);
  Check(accepted == (length && (!read || *length <= wire::kReadMaxLength)));
  if (!accepted) return Check(fields.offset == 0xA5A5A5A5 && fields.length == 0xA5A5A5A5);
  Check(fields.offset == *offset && fields.length == *length);
  if (!read) return;
  // The read handler puts the data behind the opcode and status, and the link frames
  // the payload in place: two bytes up, and the checksum behind.
  auto transmit = std::make_unique<uint8_t[]>(wire::kBurnerTransmitBufferSize);
  std::memset(transmit.get() + wire::kReadResponseHeader, 0xFF, fields.length);
  const uint32_t payload = wire::kReadResponseHeader + fields.length;
  std::memmove(transmit.get() + 2, transmit.get(), payload);
  transmit[payload + 2] = 0;
}

void FuzzCrc(Request& request, const std::vector<uint8_t>& bytes) {
  CrcFields fields;
  const bool accepted = DecodeFresh(DecodeCrc, request, fields);
  Reader in(bytes);
  auto offset = in.Field(4), length = in.Field(4), initial = in.Field(2);
  Check(accepted == bool(initial));
  if (!accepted) return Check(Untouched(fields));
  Check(fields.offset == *offset && fields.length == *length && fields.initial == *initial);
}

void FuzzCrc32(Request& request, const std::vector<uint8_t>& bytes) {
  Crc32Fields fields;
  const bool accepted = DecodeFresh(DecodeCrc32, request, fields);
  Reader in(bytes);
  auto offset = in.Field(4), length = in.Field(4), initial = in.Field(4);
  Check(accepted == bool(initial));
  if (!accepted) return Check(Untouched(fields));
  Check(fields.offset == *offset && fields.length == *length && fields.initial == *initial);
}

void FuzzWriteBlock(Request& request, const std::vector<uint8_t>& bytes) {
  const uint8_t* payload = request.cursor;
  BlockFields fields;
  const bool accepted = DecodeFresh(DecodeWriteBlock, request, fields);
  Reader in(bytes);
  auto offset = in.Field(4), length = in.Field(4), crc = in.Field(4), format = in.Field(1), seal = in.Field(1);
  bool fits = bool(seal);
  if (fits) {
    const size_t stream = bytes.size() - in.at();
    const uint32_t kind = *format & ~uint32_t{wire::kBlockAnswerProgrammed};
    fits = *length >= 1 && *length <= wire::kBlockSize && stream >= 1 && stream <= wire::kBlockStreamMax &&
           (kind == wire::kBlockDeflate || (kind == wire::kBlockPlain && stream == *length));
  }
  Check(accepted == fits);
  if (!accepted) {
    // A refusal names the offset when the request holds one, and writes nothing else.
    BlockFields expected;
    std::memset(&expected, kUntouched, sizeof expected);
    if (offset) expected.offset = *offset;
    return Check(std::memcmp(&fields, &expected, sizeof fields) == 0 && request.cursor == payload);
  }
  Check(fields.offset == *offset && fields.length == *length && fields.crc32 == *crc &&
        fields.format == (*format & ~uint32_t{wire::kBlockAnswerProgrammed}) &&
        fields.answer_programmed == ((*format & wire::kBlockAnswerProgrammed) != 0));
  Check(fields.stream == payload + wire::kWriteBlockHeader - 1 && fields.stream + fields.stream_length == request.end);
  Check(request.cursor == request.end);
  // The stream is read where it lies: a Deflate one by the decoder, a plain one copied
  // into the block buffer as the handler does.
  ReadEach(fields.stream, fields.stream_length);
  if (fields.format != wire::kBlockPlain) return;
  auto block = std::make_unique<uint8_t[]>(wire::kBlockSize);
  for (uint32_t i = 0; i < fields.length; ++i) block[i] = fields.stream[i];
  ReadEach(block.get(), fields.length);
}

void FuzzLineTest(Request& request, const std::vector<uint8_t>& bytes) {
  const uint8_t* payload = request.cursor;
  LineTestFields fields;
  const bool accepted = DecodeFresh(DecodeLineTest, request, fields);
  Reader in(bytes);
  auto count = in.Field(2);
  Check(accepted == (count && *count <= wire::kLineTestMax && *count == bytes.size() - 2));
  if (!accepted) return Check(Untouched(fields) && request.cursor == payload);
  Check(fields.count == *count && fields.pattern == payload + 2 && request.cursor == request.end);
  // The handler copies the pattern behind the answer's opcode and status, and the link
  // frames the answer in place.
  auto transmit = std::make_unique<uint8_t[]>(wire::kBurnerTransmitBufferSize);
  for (uint32_t i = 0; i < fields.count; ++i) transmit[wire::kLineTestAnswerHeader + i] = fields.pattern[i];
  const uint32_t answer = wire::kLineTestAnswerHeader + fields.count;
  std::memmove(transmit.get() + 2, transmit.get(), answer);
  transmit[answer + 2] = 0;
}

void FuzzTrySpeed(Request& request, const std::vector<uint8_t>& bytes) {
  const uint8_t* payload = request.cursor;
  TrySpeedFields fields;
  const bool accepted = DecodeFresh(DecodeTrySpeed, request, fields);
  Reader in(bytes);
  auto speed = in.Field(4), divisor = in.Field(2), window = in.Field(2);
  Check(accepted == (window && *divisor >= wire::kLowestDivisor && *window >= 1 &&
                     *window <= wire::kLongestTryWindowMs));
  if (!accepted) return Check(Untouched(fields) && request.cursor == payload);
  Check(fields.speed == *speed && fields.divisor == *divisor && fields.window_ms == *window);
  Check(request.cursor == payload + 8);
}

void FuzzU32(Request& request, const std::vector<uint8_t>& bytes) {
  uint32_t value = 0xA5A5A5A5;
  const bool accepted = DecodeU32(request, value);
  Reader in(bytes);
  auto expected = in.Field(4);
  Check(accepted == bool(expected));
  Check(value == (accepted ? *expected : 0xA5A5A5A5));
}

void FuzzDescriptor(Request& request, const std::vector<uint8_t>& bytes) {
  auto part = std::make_unique<char[]>(wire::kNameSize);
  auto maker = std::make_unique<char[]>(wire::kNameSize);
  auto regions = std::make_unique<FlashRegion[]>(wire::kMaxRegions);
  std::memset(part.get(), kUntouched, wire::kNameSize);
  std::memset(maker.get(), kUntouched, wire::kNameSize);
  std::memset(regions.get(), kUntouched, sizeof(FlashRegion) * wire::kMaxRegions);
  const DescriptorStorage storage{part.get(), maker.get(), regions.get()};
  FlashDescriptor record;
  std::memset(&record, kUntouched, sizeof record);
  const uint8_t* start = request.cursor;

  const bool accepted = DecodeDescriptor(request, storage, record);
  const std::optional<ExpectedDescriptor> expected = ReadDescriptor(bytes);
  Check(accepted == expected.has_value());
  if (!accepted) {
    Check(Untouched(record) && request.cursor == start);
    for (uint32_t i = 0; i < wire::kNameSize; ++i) {
      Check(static_cast<uint8_t>(part[i]) == kUntouched && static_cast<uint8_t>(maker[i]) == kUntouched);
    }
    return;
  }
  Check(record.part_name == part.get() && record.maker_name == maker.get() && record.regions == regions.get());
  Check(expected->part == record.part_name && expected->maker == record.maker_name);
  Check(record.device_id == expected->device_id && record.maker_id == expected->maker_id);
  Check(record.flash_size == expected->flash_size && record.region_count == expected->region_count);
  for (uint32_t i = 0; i < record.region_count; ++i) {
    Check(record.regions[i].sector_count == expected->regions[i].sector_count);
    Check(record.regions[i].sector_size == expected->regions[i].sector_size);
  }
  Check(record.command_set == expected->command_set && record.options == expected->options);
  Check(static_cast<size_t>(request.cursor - start) == expected->length);

  // Encoded again, the record gives back the bytes it came from.
  std::vector<uint8_t> encoded(expected->length);
  uint8_t* out = encoded.data();
  PutDescriptor(record, record.part_name, record.maker_name, out);
  Check(out == encoded.data() + encoded.size());
  Check(std::memcmp(encoded.data(), start, encoded.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<uint8_t> bytes(data + 1, data + size);
  auto payload = std::make_unique<uint8_t[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(payload.get(), bytes.data(), bytes.size());
  Request request{payload.get(), payload.get() + bytes.size()};

  switch (data[0] % 12) {
    case 0: FuzzOpen(request, bytes); break;
    case 1: FuzzData(request, bytes); break;  // write, check writable
    case 2: FuzzRange(request, bytes, false); break;  // erase, blank check
    case 3: FuzzRange(request, bytes, true); break;   // read
    case 4: FuzzCrc(request, bytes); break;
    case 5: FuzzU32(request, bytes); break;  // sector info, write buffer size
    case 8: FuzzCrc32(request, bytes); break;
    case 9: FuzzWriteBlock(request, bytes); break;
    case 10: FuzzLineTest(request, bytes); break;
    case 11: FuzzTrySpeed(request, bytes); break;
    default: {  // 6, 7: open with descriptor: the open's fields, then the descriptor
      OpenFields fields;
      if (!DecodeOpen(request, fields)) break;
      const std::vector<uint8_t> rest(bytes.begin() + 16, bytes.end());
      FuzzDescriptor(request, rest);
      break;
    }
  }
  return 0;
}
