#include "flash_commands.h"

#include <algorithm>
#include <cstring>

#include "descriptor_codec.h"
#include "engine.h"
#include "status_text.h"

namespace engine {

namespace {

constexpr char kEngineVersion[] = "2.0";

}  // namespace

// Sends the request built so far, reads the status and then the outputs with
// readOutputs, and applies the length rule. Returns the status, or 104.
template <typename ReadOutputs>
int Engine::Exchange(ReadOutputs readOutputs, uint32_t answerWaitMs) {
  if (!link.Exchange(answerWaitMs)) return kStatusCommunicationError;
  return ReadAnswer(readOutputs);
}

// The response in the link's buffer after its opcode: the status, then the outputs
// with readOutputs, and the length rule. Returns the status, or 104.
template <typename ReadOutputs>
int Engine::ReadAnswer(ReadOutputs readOutputs) {
  const uint32_t status = link.GetU32();
  readOutputs();
  if (!link.EndResponse()) return kStatusCommunicationError;
  lastDeviceStatus = status;
  return static_cast<int>(status);
}

// The descriptor as it follows the open-flash response's three u32 fields. Returns
// false when it names more regions than the storage holds (they are read past).
bool Engine::ReadDescriptor(FlashDescriptor& descriptor) {
  link.GetText(descriptor.part_name, kFlashNameSize);
  link.GetText(descriptor.maker_name, kFlashNameSize);
  const uint8_t count = GetDescriptorFields(link, descriptor, descriptor.regions, kFlashMaxRegions);
  descriptor.region_count = count <= kFlashMaxRegions ? count : 0;
  return count <= kFlashMaxRegions;
}

int Engine::FlashOpen(uint32_t chipSelect, uint32_t baseOffset, uint32_t& chipCount, FlashDescriptor& descriptor) {
  link.BeginRequest(wire::kOpOpenFlash);
  link.PutU32(chipSelect);
  link.PutU32(baseOffset);
  link.PutU32(0);  // option A: every interrupt masked while the flash is worked
  link.PutU32(0);  // option B: no erase suspension to serve interrupts
  bool fits = true;
  const int status = Exchange([&] {
    chipCount = link.GetU32();
    link.GetU32();  // second result: whether the part can suspend an erase; not needed
    fits = ReadDescriptor(descriptor);
  });
  if (status != kStatusOk) return status;
  if (!fits) return kStatusCommunicationError;

  link.BeginRequest(wire::kOpSetWriteBufferSize);
  link.PutU32(chipCount * kWriteBufferPerChip);
  return Exchange([] {});
}

int Engine::FlashWrite(uint32_t offset, const uint8_t* data, uint32_t length) {
  if (length == 0) return static_cast<int>(lastDeviceStatus);
  for (;;) {
    const uint32_t piece = std::min(length, kFlashWritePiece);
    link.BeginRequest(wire::kOpWriteFlash);
    link.PutU32(offset);
    link.PutU32(piece);
    link.PutBytes(data, piece);
    const int status = Exchange([] {});
    if (status != kStatusOk || piece == length) return status;
    data += piece;
    offset += piece;
    length -= piece;
  }
}

int Engine::FlashRead(uint32_t offset, uint8_t* data, uint32_t length) {
  while (length > 0) {
    const uint32_t piece = std::min(length, kFlashReadPiece);
    link.BeginRequest(wire::kOpReadFlash);
    link.PutU32(offset);
    link.PutU32(piece);
    const int status = Exchange([&] { link.GetBytes(data, piece); });
    if (status != kStatusOk) return status;
    data += piece;
    offset += piece;
    length -= piece;
  }
  return kStatusOk;
}

int Engine::FlashEraseSector(uint32_t sectorOffset, uint32_t sectorSize) {
  link.BeginRequest(wire::kOpEraseSector);
  link.PutU32(sectorOffset);
  link.PutU32(sectorSize);
  return Exchange([] {}, kEraseAnswerWaitMs);
}

int Engine::FlashClose() {
  link.BeginRequest(wire::kOpCloseFlash);
  return Exchange([] {});
}

int Engine::FlashSize(uint32_t& size) {
  link.BeginRequest(wire::kOpFlashSize);
  return Exchange([&] { size = link.GetU32(); });
}

int Engine::FlashSectorCount(uint32_t& count) {
  link.BeginRequest(wire::kOpSectorCount);
  return Exchange([&] { count = link.GetU32(); });
}

int Engine::FlashSectorInfo(uint32_t index, uint32_t& offset, uint32_t& size) {
  link.BeginRequest(wire::kOpSectorInfo);
  link.PutU32(index);
  return Exchange([&] {
    offset = link.GetU32();
    size = link.GetU32();
  });
}

int Engine::FlashBlankCheck(uint32_t offset, uint32_t length) {
  link.BeginRequest(wire::kOpBlankCheck);
  link.PutU32(offset);
  link.PutU32(length);
  return Exchange([] {});
}

int Engine::FlashCrc(uint32_t offset, uint32_t length, uint16_t initial, uint16_t& crc) {
  link.BeginRequest(wire::kOpCrc);
  link.PutU32(offset);
  link.PutU32(length);
  link.PutU16(initial);
  return Exchange([&] { crc = link.GetU16(); });
}

int Engine::FlashCrc32(uint32_t offset, uint32_t length, uint32_t initial, uint32_t& crc) {
  uint32_t value = initial;
  do {
    const uint32_t stretch = std::min(length, kFlashCrc32Stretch);
    link.BeginRequest(wire::kOpCrc32);
    link.PutU32(offset);
    link.PutU32(stretch);
    link.PutU32(value);
    const int status = Exchange([&] { value = link.GetU32(); });
    if (status != kStatusOk) return status;
    offset += stretch;
    length -= stretch;
  } while (length > 0);
  crc = value;
  return kStatusOk;
}

int Engine::FlashFeatures(uint32_t& features, uint32_t& blockSize, uint32_t& streamMax) {
  link.BeginRequest(wire::kOpFeatures);
  return Exchange(
      [&] {
        features = link.GetU32();
        blockSize = link.GetU32();
        streamMax = link.GetU32();
      },
      kFeaturesAnswerWaitMs);
}

int Engine::FlashWriteBlock(uint32_t offset, uint32_t length, uint32_t crc32, uint8_t format, const uint8_t* stream,
                            uint32_t streamLength, uint32_t& failureOffset) {
  if (streamLength == 0 || streamLength > wire::kBlockStreamMax) return kStatusInvalidParameter;
  const uint32_t payload = wire::kWriteBlockHeader + streamLength;
  blockFrame_.resize(wire::kWriteBlockHeader + wire::kBlockStreamMax + kLinkFrameOverhead);
  uint8_t* cursor = blockFrame_.data();
  ::PutU8(wire::kOpWriteBlock, cursor);
  ::PutU32(offset, cursor);
  ::PutU32(length, cursor);
  ::PutU32(crc32, cursor);
  ::PutU8(format, cursor);
  uint8_t* seal = cursor;
  ::PutU8(0, cursor);
  std::memcpy(cursor, stream, streamLength);
  *seal = ::FrameSeal(blockFrame_.data(), payload);
  if (!link.ExchangeFrom(blockFrame_, payload, kBlockAnswerWaitMs, kBlockResends, blockResends)) {
    return kStatusCommunicationError;
  }
  return ReadAnswer([&] { failureOffset = link.GetU32(); });
}

int Engine::FlashFinishBlocks(uint32_t& failureOffset) {
  link.BeginRequest(wire::kOpFinishBlocks);
  return Exchange([&] { failureOffset = link.GetU32(); }, kBlockAnswerWaitMs);
}

int EngineVersion(char* text, size_t size) {
  if (text != nullptr && size > 0) {
    const size_t kept = std::min(size - 1, sizeof kEngineVersion - 1);
    std::memcpy(text, kEngineVersion, kept);
    text[kept] = '\0';
  }
  return kStatusOk;
}

uint32_t& LastDeviceStatus = DefaultEngine().lastDeviceStatus;

int FlashOpen(uint32_t chipSelect, uint32_t baseOffset, uint32_t& chipCount, FlashDescriptor& descriptor) {
  return DefaultEngine().FlashOpen(chipSelect, baseOffset, chipCount, descriptor);
}
int FlashWrite(uint32_t offset, const uint8_t* data, uint32_t length) {
  return DefaultEngine().FlashWrite(offset, data, length);
}
int FlashRead(uint32_t offset, uint8_t* data, uint32_t length) { return DefaultEngine().FlashRead(offset, data, length); }
int FlashEraseSector(uint32_t sectorOffset, uint32_t sectorSize) {
  return DefaultEngine().FlashEraseSector(sectorOffset, sectorSize);
}
int FlashClose() { return DefaultEngine().FlashClose(); }
int FlashSize(uint32_t& size) { return DefaultEngine().FlashSize(size); }
int FlashSectorCount(uint32_t& count) { return DefaultEngine().FlashSectorCount(count); }
int FlashSectorInfo(uint32_t index, uint32_t& offset, uint32_t& size) {
  return DefaultEngine().FlashSectorInfo(index, offset, size);
}
int FlashBlankCheck(uint32_t offset, uint32_t length) { return DefaultEngine().FlashBlankCheck(offset, length); }
int FlashCrc(uint32_t offset, uint32_t length, uint16_t initial, uint16_t& crc) {
  return DefaultEngine().FlashCrc(offset, length, initial, crc);
}
int FlashCrc32(uint32_t offset, uint32_t length, uint32_t initial, uint32_t& crc) {
  return DefaultEngine().FlashCrc32(offset, length, initial, crc);
}

}  // namespace engine
