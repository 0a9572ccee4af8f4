// One handler per request opcode: decode the fields, call one flash library operation,
// answer with the response opcode, the status and the outputs. Every response of an
// opcode has the same layout; a refused request (status 21) and a failed operation
// carry zeros in the outputs, except for the descriptor fields of open flash, which
// come from the record whatever the status, and a read, whose data bytes follow only
// a request that was not refused.
#include "handlers.h"

#include "crc.h"
#include "descriptor_codec.h"
#include "field_codec.h"
#include "flash_library.h"
#include "inflate.h"
#include "line_speed.h"
#include "link.h"
#include "packet.h"

namespace {

// The description that commands 6 and 32 share: filled by the library at an open from
// the part table, or decoded from the host's request 32 into the storage below.
char PartName[wire::kNameSize];
char MakerName[wire::kNameSize];
FlashRegion Regions[wire::kMaxRegions];
FlashDescriptor Descriptor;

const DescriptorStorage kDescriptorStorage = {PartName, MakerName, Regions};

// The image carries the whole banner; the version command answers with its tail.
const char kVersionBanner[] = "VERSION = 2.0";
constexpr uint32_t kVersionOffset = sizeof("VERSION = ") - 1;

// The status of a refused request, held as the library's results are.
constexpr uint32_t kRefused = wire::kStatusInvalidParameter;

uint8_t* BeginStatus(uint8_t request_opcode, uint32_t status) {
  uint8_t* cursor = BeginResponse(request_opcode);
  PutU32(status, cursor);
  return cursor;
}

void SendStatus(uint8_t request_opcode, uint32_t status) {
  SendResponse(BeginStatus(request_opcode, status));
}

void SendValue(uint8_t request_opcode, uint32_t status, uint32_t value) {
  uint8_t* cursor = BeginStatus(request_opcode, status);
  PutU32(status == wire::kStatusOk ? value : 0, cursor);
  SendResponse(cursor);
}

void SendOpenResult(uint8_t request_opcode, uint32_t status, uint32_t chip_count, uint32_t second_result,
                    bool with_descriptor) {
  uint8_t* cursor = BeginStatus(request_opcode, status);
  const bool opened = status == wire::kStatusOk;
  PutU32(opened ? chip_count : 0, cursor);
  PutU32(opened ? second_result : 0, cursor);
  if (with_descriptor) {
    PutDescriptor(Descriptor, opened ? Descriptor.part_name : "", opened ? Descriptor.maker_name : "", cursor);
  }
  SendResponse(cursor);
}

void OpenFlash(Request& request) {
  OpenFields fields;
  uint32_t chip_count = 0;
  uint32_t second_result = 0;
  uint32_t status = kRefused;
  if (DecodeOpen(request, fields)) {
    status = LibOpenFlash(fields.chip_select, fields.base_offset, fields.option_a, fields.option_b, &chip_count,
                          &second_result, &Descriptor);
  }
  SendOpenResult(wire::kOpOpenFlash, status, chip_count, second_result, true);
}

void OpenFlashWithDescriptor(Request& request) {
  OpenFields fields;
  uint32_t chip_count = 0;
  uint32_t second_result = 0;
  uint32_t status = kRefused;
  if (DecodeOpen(request, fields) && DecodeDescriptor(request, kDescriptorStorage, Descriptor)) {
    status = LibOpenFlashWithDescriptor(fields.chip_select, fields.base_offset, fields.option_a, fields.option_b,
                                        &chip_count, &second_result, &Descriptor);
  }
  SendOpenResult(wire::kOpOpenFlashWithDescriptor, status, chip_count, second_result, false);
}

void WriteFlash(Request& request) {
  DataFields fields;
  const uint32_t status = DecodeData(request, fields) ? LibProgram(fields.offset, fields.data, fields.length)
                                                      : kRefused;
  SendStatus(wire::kOpWriteFlash, status);
}

void CheckWritable(Request& request) {
  DataFields fields;
  const uint32_t status = DecodeData(request, fields) ? LibCheckWritable(fields.offset, fields.data, fields.length)
                                                      : kRefused;
  SendStatus(wire::kOpCheckWritable, status);
}

// The flash bytes go straight into the transmit buffer behind the opcode and status.
void ReadFlash(Request& request) {
  RangeFields fields{0, 0};
  uint8_t* data = TransmitBuffer + wire::kReadResponseHeader;
  uint32_t status = kRefused;
  if (DecodeRead(request, fields)) {
    status = LibRead(fields.offset, data, fields.length);
    if (status != wire::kStatusOk) {
      for (uint32_t i = 0; i < fields.length; ++i) data[i] = 0;
    }
  }
  SendResponse(BeginStatus(wire::kOpReadFlash, status) + fields.length);
}

void EraseSector(Request& request) {
  RangeFields fields;
  const uint32_t status =
      DecodeRange(request, fields) ? LibEraseSector(fields.offset, fields.length) : kRefused;
  SendStatus(wire::kOpEraseSector, status);
}

void BlankCheck(Request& request) {
  RangeFields fields;
  const uint32_t status =
      DecodeRange(request, fields) ? LibBlankCheck(fields.offset, fields.length) : kRefused;
  SendStatus(wire::kOpBlankCheck, status);
}

void CloseFlash(Request&) {
  SendStatus(wire::kOpCloseFlash, LibCloseFlash());
}

void FlashSize(Request&) {
  uint32_t size = 0;
  const uint32_t status = LibGetFlashSize(&size);
  SendValue(wire::kOpFlashSize, status, size);
}

void SectorCount(Request&) {
  uint32_t count = 0;
  const uint32_t status = LibGetSectorCount(&count);
  SendValue(wire::kOpSectorCount, status, count);
}

void SectorInfo(Request& request) {
  uint32_t index;
  uint32_t offset = 0;
  uint32_t size = 0;
  const uint32_t status =
      DecodeU32(request, index) ? LibGetSectorInfo(index, &offset, &size) : kRefused;
  uint8_t* cursor = BeginStatus(wire::kOpSectorInfo, status);
  PutU32(status == wire::kStatusOk ? offset : 0, cursor);
  PutU32(status == wire::kStatusOk ? size : 0, cursor);
  SendResponse(cursor);
}

void SetWriteBufferSize(Request& request) {
  uint32_t size;
  const uint32_t status = DecodeU32(request, size) ? LibSetWriteBufferSize(size) : kRefused;
  SendStatus(wire::kOpSetWriteBufferSize, status);
}

void Crc(Request& request) {
  CrcFields fields;
  uint16_t crc = 0;
  const uint32_t status =
      DecodeCrc(request, fields) ? LibCrc(fields.offset, fields.length, fields.initial, &crc) : kRefused;
  uint8_t* cursor = BeginStatus(wire::kOpCrc, status);
  PutU16(status == wire::kStatusOk ? crc : 0, cursor);
  SendResponse(cursor);
}

void Crc32(Request& request) {
  Crc32Fields fields;
  uint32_t crc = 0;
  const uint32_t status = DecodeCrc32(request, fields) ? LibCrc32(fields.offset, fields.length, fields.initial, &crc)
                                                       : kRefused;
  SendValue(wire::kOpCrc32, status, crc);
}

void Version(Request&) {
  uint8_t* cursor = BeginStatus(wire::kOpVersion, wire::kStatusOk);
  PutText(kVersionBanner + kVersionOffset, cursor);
  SendResponse(cursor);
}

// Block writes. A block is decoded into the block buffer while the host waits for the
// answer; it is programmed after the answer, while the link takes the next request in
// through the flash library's wait hook. So a block has always finished programming
// before the next request is served. The first failure stays until finish blocks (or a
// block that asks to be answered once programmed).
alignas(4) uint8_t BlockBuffer[wire::kBlockSize];
raw_deflate::Workspace InflateWorkspace;
uint32_t BlockFailure;        // a flash status, 0 while every block has programmed
uint32_t BlockFailureOffset;  // its flash offset

void SendBlockAnswer(uint8_t request_opcode, uint32_t status, uint32_t offset) {
  uint8_t* cursor = BeginStatus(request_opcode, status);
  PutU32(offset, cursor);
  SendResponse(cursor);
}

void Features(Request&) {
  uint8_t* cursor = BeginStatus(wire::kOpFeatures, wire::kStatusOk);
  PutU32(wire::kFeatureBlockWrites | wire::kFeatureCrc32 | wire::kFeatureSpeedTry, cursor);
  PutU32(wire::kBlockSize, cursor);
  PutU32(wire::kBlockStreamMax, cursor);
  SendResponse(cursor);
}

// The block's stream into the block buffer: exactly length bytes, the whole stream used.
bool DecodeBlock(const BlockFields& fields) {
  if (fields.format == wire::kBlockPlain) {
    for (uint32_t i = 0; i < fields.length; ++i) BlockBuffer[i] = fields.stream[i];
    return true;
  }
  const raw_deflate::Result result =
      raw_deflate::Inflate(fields.stream, fields.stream_length, BlockBuffer, fields.length, InflateWorkspace);
  return result.status == raw_deflate::Status::kOk && result.output_length == fields.length &&
         result.input_used == fields.stream_length;
}

// take_requests: the link takes the next request in while the block programs.
void ProgramBlock(uint32_t offset, uint32_t length, bool take_requests) {
  FlashWaitHook = take_requests ? PollRequest : nullptr;
  const uint32_t status = LibProgram(offset, BlockBuffer, length);
  FlashWaitHook = nullptr;
  if (status == wire::kStatusOk) return;
  BlockFailure = status;
  BlockFailureOffset = status == wire::kStatusFlashWriteError ? FlashState.failed_unit : offset;
}

// Answers with the blocks' result so far, and starts afresh.
void AnswerProgrammed(uint8_t request_opcode) {
  SendBlockAnswer(request_opcode, BlockFailure, BlockFailureOffset);
  BlockFailure = wire::kStatusOk;
  BlockFailureOffset = 0;
}

void WriteBlock(Request& request) {
  if (BlockFailure != wire::kStatusOk) {
    return SendBlockAnswer(wire::kOpWriteBlock, BlockFailure, BlockFailureOffset);
  }
  BlockFields fields;
  fields.offset = 0;
  // The frame's checksum byte lies just after its payload. The host's seal keeps it from
  // being 0, which a frame completed by zeros always ends in.
  const bool sealed = *request.end != 0;
  if (!DecodeWriteBlock(request, fields) || !sealed) {
    return SendBlockAnswer(wire::kOpWriteBlock, kRefused, fields.offset);
  }
  if (!DecodeBlock(fields)) return SendBlockAnswer(wire::kOpWriteBlock, wire::kStatusBadBlockStream, fields.offset);
  if (crc::Crc32Update(BlockBuffer, fields.length, 0xFFFFFFFFu) != fields.crc32) {
    return SendBlockAnswer(wire::kOpWriteBlock, wire::kStatusBadBlockCrc, fields.offset);
  }
  if (fields.answer_programmed) {
    ProgramBlock(fields.offset, fields.length, false);
    return AnswerProgrammed(wire::kOpWriteBlock);
  }
  SendBlockAnswer(wire::kOpWriteBlock, wire::kStatusOk, 0);
  ProgramBlock(fields.offset, fields.length, true);
}

void FinishBlocks(Request&) { AnswerProgrammed(wire::kOpFinishBlocks); }

// Handlers of the even request opcodes 6 to 58, in opcode order. End session (34) is
// the command loop's own; the loader's opcodes 38 to 48 are not served.
constexpr uint8_t kFirstOpcode = wire::kOpOpenFlash;
constexpr uint8_t kLastOpcode = wire::kOpTrySpeed;
constexpr Handler kHandlers[] = {
    OpenFlash,                // 0x06 open flash
    WriteFlash,               // 0x08 write flash
    ReadFlash,                // 0x0A read flash
    EraseSector,              // 0x0C erase sector
    CloseFlash,               // 0x0E close flash
    FlashSize,                // 0x10 flash size
    SectorCount,              // 0x12 sector count
    SectorInfo,               // 0x14 sector info
    CheckWritable,            // 0x16 check writable
    BlankCheck,               // 0x18 blank check
    SetWriteBufferSize,       // 0x1A set write buffer size
    Version,                  // 0x1C version
    Crc,                      // 0x1E CRC
    OpenFlashWithDescriptor,  // 0x20 open flash with descriptor
    nullptr,                  // 0x22 end session, served by the command loop
    Crc32,                    // 0x24 CRC-32
    nullptr,                  // 0x26 set chip mode, the loader's
    nullptr,                  // 0x28 program RF clock, the loader's
    nullptr,                  // 0x2A read chip id, the loader's
    nullptr,                  // 0x2C read RF variant, the loader's
    nullptr,                  // 0x2E read clock A, the loader's
    nullptr,                  // 0x30 read clock B, the loader's
    Features,                 // 0x32 features
    WriteBlock,               // 0x34 write block
    FinishBlocks,             // 0x36 finish blocks
    LineTest,                 // 0x38 line test
    TrySpeed,                 // 0x3A try speed
};
static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == (kLastOpcode - kFirstOpcode) / 2 + 1);

}  // namespace

Handler FindHandler(uint8_t opcode) {
  if (opcode < kFirstOpcode || opcode > kLastOpcode || (opcode & 1) != 0) return nullptr;
  return kHandlers[(opcode - kFirstOpcode) / 2];
}

void EndSession() {
  SendResponse(BeginResponse(wire::kOpEndSession));
}
