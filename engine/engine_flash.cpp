/*
 * Turns flash operations and the version query into requests on the shared link_ and hands back
 * the burner's status. A method builds its request, and Exchange or ReadAnswer then takes the
 * status and the outputs from the response in the order they were sent. Requests wrapped in
 * Repeatable are built and sent again after a line failure, once the burner is back in step;
 * writes, the close and the version query are not. Long reads, writes and CRC-32 runs go out in
 * pieces, one after the other.
 */
#include "engine.h"

#include <algorithm>
#include <cstring>

#include "descriptor_codec.h"
#include "status_text.h"

namespace engine {

// Sends the request built so far, reads the status and then the outputs with
// readOutputs, and applies the length rule. Returns the burner's status, or the link's
// failure.
template <typename ReadOutputs>
Status Engine::Exchange(ReadOutputs readOutputs, uint32_t answerWaitMs) {
  if (const Status exchanged = link_.Exchange(answerWaitMs); exchanged != kStatusOk) return exchanged;
  return ReadAnswer(readOutputs);
}

// The response in the link's buffer after its opcode: the status, then the outputs
// with readOutputs, and the length rule. Returns the burner's status, or the link's
// failure.
template <typename ReadOutputs>
Status Engine::ReadAnswer(ReadOutputs readOutputs) {
  const uint32_t status = link_.GetU32();
  // Outputs are read even when the status is an error, so a refused request can still overwrite
  // the caller's variables.
  readOutputs();
  if (const Status ended = link_.EndResponse(); ended != kStatusOk) return ended;
  // Recorded only once the whole response has passed; after a link failure the earlier status
  // stays.
  lastDeviceStatus_ = status;
  return static_cast<Status>(status);
}

// build runs anew for each try because BackInStep sends a version request through the same link_.
// readOutputs may also run more than once, so it must overwrite its results, not add to them.
template <typename Build, typename ReadOutputs>
Status Engine::Repeatable(Build build, ReadOutputs readOutputs, uint32_t answerWaitMs) {
  for (uint32_t retry = 0;; ++retry) {
    build();
    const Status status = Exchange(readOutputs, answerWaitMs);
    // With retries_ at 2 there are at most three tries: the third returns before BackInStep is
    // called, so no zeros are spent when no try is left.
    if (status != kStatusCommunicationError || retry == retries_ || !BackInStep()) return status;
  }
}

// The descriptor as it follows the open-flash response's three u32 fields. Returns
// false when it names more regions than the storage holds (they are read past).
bool Engine::ReadDescriptor(FlashDescriptor& descriptor) {
  link_.GetText(descriptor.part_name, kFlashNameSize);
  link_.GetText(descriptor.maker_name, kFlashNameSize);
  const uint8_t count = GetDescriptorFields(link_, descriptor, descriptor.regions, kFlashMaxRegions);
  // A count beyond the storage becomes 0, so a loop over region_count stays inside regions.
  descriptor.region_count = count <= kFlashMaxRegions ? count : 0;
  return count <= kFlashMaxRegions;
}

Status Engine::FlashOpen(uint32_t chipSelect, uint32_t baseOffset, uint32_t& chipCount, FlashDescriptor& descriptor) {
  bool fits = true;
  const Status status = Repeatable(
      [&] {
        link_.BeginRequest(wire::kOpOpenFlash);
        link_.PutU32(chipSelect);
        link_.PutU32(baseOffset);
        link_.PutU32(0);  // option A: every interrupt masked while the flash is worked
        link_.PutU32(0);  // option B: no erase suspension to serve interrupts
      },
      [&] {
        chipCount = link_.GetU32();
        link_.GetU32();  // second result: whether the part can suspend an erase; not needed
        fits = ReadDescriptor(descriptor);
      });
  if (status != kStatusOk) return status;
  // Checked outside Repeatable: a descriptor that is too large came through whole, and asking
  // again would not shrink it.
  if (!fits) return kStatusCommunicationError;

  // The buffer grows with the chips: two chips get twice kWriteBufferPerChip. A failure here is
  // returned although the flash is already open.
  return FlashSetWriteBufferSize(chipCount * kWriteBufferPerChip);
}

Status Engine::FlashSetWriteBufferSize(uint32_t size) {
  return Repeatable(
      [&] {
        link_.BeginRequest(wire::kOpSetWriteBufferSize);
        link_.PutU32(size);
      },
      [] {});
}

Status Engine::FlashWrite(uint32_t offset, const uint8_t* data, uint32_t length) {
  // Nothing is sent for an empty write; the result is the status of the last whole response.
  if (length == 0) return static_cast<Status>(lastDeviceStatus_);
  for (;;) {
    const uint32_t piece = std::min(length, kFlashWritePiece);
    link_.BeginRequest(wire::kOpWriteFlash);
    link_.PutU32(offset);
    link_.PutU32(piece);
    link_.PutBytes(data, piece);
    // Sent once: after a lost answer it is unknown whether the piece was programmed. On failure
    // the earlier pieces stay written.
    const Status status = Exchange([] {});
    if (status != kStatusOk || piece == length) return status;
    data += piece;
    offset += piece;
    length -= piece;
  }
}

Status Engine::FlashRead(uint32_t offset, uint8_t* data, uint32_t length) {
  while (length > 0) {
    const uint32_t piece = std::min(length, kFlashReadPiece);
    // data and offset move only after success, so a retry reads the same piece into the same
    // place.
    const Status status = Repeatable(
        [&] {
          link_.BeginRequest(wire::kOpReadFlash);
          link_.PutU32(offset);
          link_.PutU32(piece);
        },
        [&] { link_.GetBytes(data, piece); });
    if (status != kStatusOk) return status;
    data += piece;
    offset += piece;
    length -= piece;
  }
  return kStatusOk;
}

Status Engine::FlashEraseSector(uint32_t sectorOffset, uint32_t sectorSize) {
  return Repeatable(
      [&] {
        link_.BeginRequest(wire::kOpEraseSector);
        link_.PutU32(sectorOffset);
        link_.PutU32(sectorSize);
      },
      [] {}, kEraseAnswerWaitMs);
}

Status Engine::FlashClose() {
  link_.BeginRequest(wire::kOpCloseFlash);
  return Exchange([] {});
}

Status Engine::FlashSize(uint32_t& size) {
  return Repeatable([&] { link_.BeginRequest(wire::kOpFlashSize); }, [&] { size = link_.GetU32(); });
}

Status Engine::FlashSectorCount(uint32_t& count) {
  return Repeatable([&] { link_.BeginRequest(wire::kOpSectorCount); }, [&] { count = link_.GetU32(); });
}

Status Engine::FlashSectorInfo(uint32_t index, uint32_t& offset, uint32_t& size) {
  return Repeatable(
      [&] {
        link_.BeginRequest(wire::kOpSectorInfo);
        link_.PutU32(index);
      },
      [&] {
        offset = link_.GetU32();
        size = link_.GetU32();
      });
}

Status Engine::FlashBlankCheck(uint32_t offset, uint32_t length) {
  return Repeatable(
      [&] {
        link_.BeginRequest(wire::kOpBlankCheck);
        link_.PutU32(offset);
        link_.PutU32(length);
      },
      [] {});
}

Status Engine::FlashCrc(uint32_t offset, uint32_t length, uint16_t initial, uint16_t& crc) {
  return Repeatable(
      [&] {
        link_.BeginRequest(wire::kOpCrc);
        link_.PutU32(offset);
        link_.PutU32(length);
        link_.PutU16(initial);
      },
      [&] { crc = link_.GetU16(); });
}

Status Engine::FlashCrc32(uint32_t offset, uint32_t length, uint32_t initial, uint32_t& crc) {
  uint32_t value = initial;
  do {
    const uint32_t stretch = std::min(length, kFlashCrc32Stretch);
    // The output lambda may store a value from a response that then fails, so the start value is
    // kept apart and a retry continues from the right CRC.
    const uint32_t from = value;
    const Status status = Repeatable(
        [&] {
          link_.BeginRequest(wire::kOpCrc32);
          link_.PutU32(offset);
          link_.PutU32(stretch);
          link_.PutU32(from);
        },
        [&] { value = link_.GetU32(); });
    if (status != kStatusOk) return status;
    offset += stretch;
    length -= stretch;
  } while (length > 0);
  // Set only when every stretch succeeded. A zero length still makes one request, with a stretch
  // of 0.
  crc = value;
  return kStatusOk;
}

Status Engine::FlashFeatures(uint32_t& features, uint32_t& blockSize, uint32_t& streamMax) {
  link_.BeginRequest(wire::kOpFeatures);
  return Exchange(
      [&] {
        features = link_.GetU32();
        blockSize = link_.GetU32();
        streamMax = link_.GetU32();
      },
      kFeaturesAnswerWaitMs);
}

Status Engine::FlashWriteBlock(uint32_t offset, uint32_t length, uint32_t crc32, uint8_t format, const uint8_t* stream,
                            uint32_t streamLength, uint32_t& failureOffset) {
  if (streamLength == 0 || streamLength > wire::kBlockStreamMax) return kStatusInvalidParameter;
  const uint32_t payload = wire::kWriteBlockHeader + streamLength;
  // Sized for the largest stream whatever this one's length; the cursor is taken afterwards, since
  // resizing may move the storage.
  blockFrame_.resize(wire::kWriteBlockHeader + wire::kBlockStreamMax + kLinkFrameOverhead);
  uint8_t* cursor = blockFrame_.data();
  ::PutU8(wire::kOpWriteBlock, cursor);
  ::PutU32(offset, cursor);
  ::PutU32(length, cursor);
  ::PutU32(crc32, cursor);
  ::PutU8(format, cursor);
  // The seal is computed over the whole payload with this byte at zero, then stored here.
  uint8_t* seal = cursor;
  ::PutU8(0, cursor);
  std::memcpy(cursor, stream, streamLength);
  *seal = ::FrameSeal(blockFrame_.data(), payload);
  const Status exchanged = link_.ExchangeFrom(blockFrame_, payload, kBlockAnswerWaitMs, kBlockResends, blockResends_);
  if (exchanged != kStatusOk) return exchanged;
  // The exchange is already done, so only the answer is read.
  return ReadAnswer([&] { failureOffset = link_.GetU32(); });
}

Status Engine::FlashFinishBlocks(uint32_t& failureOffset) {
  link_.BeginRequest(wire::kOpFinishBlocks);
  return Exchange([&] { failureOffset = link_.GetU32(); }, kBlockAnswerWaitMs);
}

// Must not use Repeatable: BackInStep calls this through InStep, and the two would call each
// other.
Status Engine::BurnerVersion(char* text, uint32_t size) {
  link_.BeginRequest(wire::kOpVersion);
  return Exchange([&] { link_.GetText(text, size); });
}

}  // namespace engine
