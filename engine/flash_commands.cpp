#include "flash_commands.h"

#include <algorithm>
#include <cstring>

#include "packet_link.h"
#include "status_text.h"

namespace engine {

uint32_t LastDeviceStatus = 0;

namespace {

constexpr char kEngineVersion[] = "2.0";

// Sends the request built so far, reads the status and then the outputs with
// readOutputs, and applies the length rule. Returns the status, or 104.
template <typename ReadOutputs>
int Exchange(ReadOutputs readOutputs, uint32_t answerWaitMs = 0) {
  if (!LinkExchange(answerWaitMs)) return kStatusCommunicationError;
  const uint32_t status = LinkGetU32();
  readOutputs();
  if (!LinkEndResponse()) return kStatusCommunicationError;
  LastDeviceStatus = status;
  return static_cast<int>(status);
}

int Exchange() {
  return Exchange([] {});
}

// The descriptor as it follows the open-flash response's three u32 fields. Returns
// false when it names more regions than the storage holds (they are read past).
bool ReadDescriptor(FlashDescriptor& descriptor) {
  LinkGetText(descriptor.part_name, kFlashNameSize);
  LinkGetText(descriptor.maker_name, kFlashNameSize);
  descriptor.device_id = LinkGetU16();
  descriptor.maker_id = LinkGetU16();
  descriptor.flash_size = LinkGetU32();
  const uint8_t count = LinkGetU8();
  for (uint32_t i = 0; i < count; ++i) {
    FlashRegion region;
    region.sector_count = LinkGetU32();
    region.sector_size = LinkGetU32();
    if (i < kFlashMaxRegions) descriptor.regions[i] = region;
  }
  descriptor.region_count = count <= kFlashMaxRegions ? count : 0;
  descriptor.command_set = LinkGetU8();
  descriptor.options = LinkGetU16();
  return count <= kFlashMaxRegions;
}

}  // namespace

int FlashOpen(uint32_t chipSelect, uint32_t baseOffset, uint32_t& chipCount, FlashDescriptor& descriptor) {
  LinkBeginRequest(wire::kOpOpenFlash);
  LinkPutU32(chipSelect);
  LinkPutU32(baseOffset);
  LinkPutU32(0);  // option A: every interrupt masked while the flash is worked
  LinkPutU32(0);  // option B: no erase suspension to serve interrupts
  bool fits = true;
  const int status = Exchange([&] {
    chipCount = LinkGetU32();
    LinkGetU32();  // second result: whether the part can suspend an erase; not needed
    fits = ReadDescriptor(descriptor);
  });
  if (status != kStatusOk) return status;
  if (!fits) return kStatusCommunicationError;

  LinkBeginRequest(wire::kOpSetWriteBufferSize);
  LinkPutU32(chipCount * kWriteBufferPerChip);
  return Exchange();
}

int FlashWrite(uint32_t offset, const uint8_t* data, uint32_t length) {
  if (length == 0) return static_cast<int>(LastDeviceStatus);
  for (;;) {
    const uint32_t piece = std::min(length, kFlashWritePiece);
    LinkBeginRequest(wire::kOpWriteFlash);
    LinkPutU32(offset);
    LinkPutU32(piece);
    LinkPutBytes(data, piece);
    const int status = Exchange();
    if (status != kStatusOk || piece == length) return status;
    data += piece;
    offset += piece;
    length -= piece;
  }
}

int FlashRead(uint32_t offset, uint8_t* data, uint32_t length) {
  while (length > 0) {
    const uint32_t piece = std::min(length, kFlashReadPiece);
    LinkBeginRequest(wire::kOpReadFlash);
    LinkPutU32(offset);
    LinkPutU32(piece);
    const int status = Exchange([&] { LinkGetBytes(data, piece); });
    if (status != kStatusOk) return status;
    data += piece;
    offset += piece;
    length -= piece;
  }
  return kStatusOk;
}

int FlashEraseSector(uint32_t sectorOffset, uint32_t sectorSize) {
  LinkBeginRequest(wire::kOpEraseSector);
  LinkPutU32(sectorOffset);
  LinkPutU32(sectorSize);
  return Exchange([] {}, kEraseAnswerWaitMs);
}

int FlashClose() {
  LinkBeginRequest(wire::kOpCloseFlash);
  return Exchange();
}

int FlashSize(uint32_t& size) {
  LinkBeginRequest(wire::kOpFlashSize);
  return Exchange([&] { size = LinkGetU32(); });
}

int FlashSectorCount(uint32_t& count) {
  LinkBeginRequest(wire::kOpSectorCount);
  return Exchange([&] { count = LinkGetU32(); });
}

int FlashSectorInfo(uint32_t index, uint32_t& offset, uint32_t& size) {
  LinkBeginRequest(wire::kOpSectorInfo);
  LinkPutU32(index);
  return Exchange([&] {
    offset = LinkGetU32();
    size = LinkGetU32();
  });
}

int FlashBlankCheck(uint32_t offset, uint32_t length) {
  LinkBeginRequest(wire::kOpBlankCheck);
  LinkPutU32(offset);
  LinkPutU32(length);
  return Exchange();
}

int FlashCrc(uint32_t offset, uint32_t length, uint16_t initial, uint16_t& crc) {
  LinkBeginRequest(wire::kOpCrc);
  LinkPutU32(offset);
  LinkPutU32(length);
  LinkPutU16(initial);
  return Exchange([&] { crc = LinkGetU16(); });
}

int FlashCrc32(uint32_t offset, uint32_t length, uint32_t initial, uint32_t& crc) {
  uint32_t value = initial;
  do {
    const uint32_t stretch = std::min(length, kFlashCrc32Stretch);
    LinkBeginRequest(wire::kOpCrc32);
    LinkPutU32(offset);
    LinkPutU32(stretch);
    LinkPutU32(value);
    const int status = Exchange([&] { value = LinkGetU32(); });
    if (status != kStatusOk) return status;
    offset += stretch;
    length -= stretch;
  } while (length > 0);
  crc = value;
  return kStatusOk;
}

int EngineVersion(char* text, size_t size) {
  if (text != nullptr && size > 0) {
    const size_t kept = std::min(size - 1, sizeof kEngineVersion - 1);
    std::memcpy(text, kEngineVersion, kept);
    text[kept] = '\0';
  }
  return kStatusOk;
}

}  // namespace engine
