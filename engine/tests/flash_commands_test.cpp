// The flash commands against a burner played on the master side of a pseudo-terminal:
// the requests as they reach the line, and the responses as the engine parses them.
// (The real burner on the simulated module is exercised in tests/flash_test.cpp.)
#include "flash_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"
#include "field_codec.h"
#include "packet_link.h"
#include "pty_peer.h"
#include "status_text.h"

namespace engine {
namespace {

using namespace engine_test;

// Most significant byte first, the order in which multi-byte fields travel: 4096 becomes 00 00 10
// 00.
Bytes U32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value)};
}

// Joins the parts in the order given. In the calls below a braced opcode such as {wire::kOpCrc} is
// a part of one byte, and an empty part adds nothing.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The closing NUL is part of the field, so an empty name still takes one byte on the line.
Bytes Text(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// The answer to an open request, valid as it stands, so that a test changes just the field it is
// about. The default regions add up to the flash size: 0x4000 + 2 * 0x2000 + 0x8000 + 7 * 0x10000
// = 0x80000.
struct OpenResponse {
  uint32_t status = 0;
  uint32_t chipCount = 1;
  std::string part = "AM29LV400BB";
  std::string maker = "AMD";
  uint16_t deviceId = 0x22BA;
  uint16_t makerId = 0x0001;
  uint32_t flashSize = 0x80000;
  std::vector<FlashRegion> regions = {{1, 0x4000}, {2, 0x2000}, {1, 0x8000}, {7, 0x10000}};
  // Kept apart from regions.size() so that a test can announce a number of regions that the
  // payload does not carry. A test that changes regions must set this too if the two are to agree.
  uint8_t regionCount = 4;  // as announced
  uint8_t commandSet = 0x41;
  uint16_t options = 0x0001;

  Bytes Payload() const {
    // The options appear twice in the payload: their lowest bit as a 32-bit field ahead of the
    // names, and the whole 16-bit value in the last two bytes.
    Bytes payload = Cat({{wire::kOpOpenFlash + 1}, U32(status), U32(chipCount), U32(options & 1), Text(part),
                         Text(maker)});
    payload.insert(payload.end(), {static_cast<uint8_t>(deviceId >> 8), static_cast<uint8_t>(deviceId),
                                   static_cast<uint8_t>(makerId >> 8), static_cast<uint8_t>(makerId)});
    payload = Cat({payload, U32(flashSize), {regionCount}});
    // Each region takes 8 bytes, the count before the size. The entries come from the vector,
    // whatever regionCount says.
    for (const FlashRegion& region : regions) payload = Cat({payload, U32(region.sector_count), U32(region.sector_size)});
    return Cat({payload, {commandSet, static_cast<uint8_t>(options >> 8), static_cast<uint8_t>(options)}});
  }
};

// A test queues the burner's answers before it calls the command, on the same thread; they wait in
// the pseudo-terminal until the engine reads them. There must be one answer for each request the
// call will send, in the order of the requests, or the call runs into a missing answer.
class FlashCommands : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on an open port.
  void SetUp() override { ASSERT_EQ(engine.OpenPort(peer.SlavePath(), 115200), kStatusOk); }

  // Queues the burner's acknowledgement of the next request and its response.
  void Answer(const Bytes& response) const {
    // The acknowledgement has to be queued first: the link reads one answer byte for its request
    // frame before it looks for the response frame.
    peer.Send({kAck});
    peer.Send(Frame(response));
  }
  // A response that carries nothing but its status. Its opcode is the request's plus one, as for
  // every response here.
  void AnswerStatus(uint8_t opcode, uint32_t status) const { Answer(Cat({{static_cast<uint8_t>(opcode + 1)}, U32(status)})); }

  // The request payloads that reached the line; each frame is followed by the
  // engine's acknowledgement of its response.
  std::vector<Bytes> Requests() const {
    // Draining takes the bytes off the line, so each call returns just the requests sent since the
    // previous one, and a second call in a row returns none.
    const Bytes wire = peer.Drain();
    std::vector<Bytes> requests;
    for (size_t at = 0; at + 2 <= wire.size();) {
      // The length field holds the payload's size alone, high byte first; the two length bytes and
      // the checksum are not counted.
      const size_t length = (wire[at] << 8) | wire[at + 1];
      // A frame cut short ends the walk, and the requests before it are still returned.
      if (at + 2 + length > wire.size()) break;
      requests.emplace_back(wire.begin() + at + 2, wire.begin() + at + 2 + length);
      // Steps over the length, the payload, the checksum and the acknowledgement: 5 bytes for a
      // request that is a lone opcode. The step assumes that each request got a response; after
      // one that did not, no acknowledgement follows and the walk would start the next frame a
      // byte late.
      at += 2 + length + 1 + 1;
    }
    return requests;
  }

  // Declared before the engine, so it is destroyed after it and the engine's port still has its
  // other end while it goes away.
  PtyPeer peer;
  Engine engine;
};

TEST_F(FlashCommands, WriteGoesOutInPiecesOf1024AtConsecutiveOffsets) {
  Bytes data(2500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  // 2500 bytes make three pieces, 1024 + 1024 + 452, and each waits for its own status.
  for (int i = 0; i < 3; ++i) AnswerStatus(wire::kOpWriteFlash, 0);
  EXPECT_EQ(engine.FlashWrite(4096, data.data(), static_cast<uint32_t>(data.size())), kStatusOk);

  const std::vector<Bytes> requests = Requests();
  const uint32_t offsets[] = {4096, 5120, 6144};
  const uint32_t lengths[] = {1024, 1024, 452};
  ASSERT_EQ(requests.size(), 3u);
  size_t from = 0;
  for (size_t i = 0; i < 3; ++i) {
    const Bytes piece(data.begin() + from, data.begin() + from + lengths[i]);
    // A piece carries its flash offset and its length ahead of the data. The offsets count on from
    // 4096, while from counts within the caller's buffer.
    EXPECT_EQ(requests[i], Cat({{wire::kOpWriteFlash}, U32(offsets[i]), U32(lengths[i]), piece})) << "piece " << i;
    from += lengths[i];
  }
}

TEST_F(FlashCommands, WriteStopsAtTheFirstPieceThatFails) {
  const Bytes data(2500, 0x5A);
  AnswerStatus(wire::kOpWriteFlash, 0);
  // Two answers are enough, because the call has to end with this status before a third request.
  AnswerStatus(wire::kOpWriteFlash, kStatusFlashWriteError);
  EXPECT_EQ(engine.FlashWrite(0, data.data(), static_cast<uint32_t>(data.size())), kStatusFlashWriteError);
  EXPECT_EQ(Requests().size(), 2u) << "no third piece";
  EXPECT_EQ(engine.LastDeviceStatus(), static_cast<uint32_t>(kStatusFlashWriteError));
  // Nothing to write: nothing is sent, and the last status stands.
  EXPECT_EQ(engine.FlashWrite(0, data.data(), 0), kStatusFlashWriteError);
  // The call above returned the error of the write before it, so the status alone does not tell
  // that something was sent; the empty line does.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(FlashCommands, OpenReadsTheDescriptorAndSetsTheWriteBufferPerChip) {
  for (uint32_t chips : {1u, 2u}) {
    OpenResponse response;
    response.chipCount = chips;
    Answer(response.Payload());
    // A successful open sends a second request by itself, which needs an answer of its own.
    AnswerStatus(wire::kOpSetWriteBufferSize, 0);
    FlashDescriptorStorage storage;
    uint32_t chipCount = 0;
    ASSERT_EQ(engine.FlashOpen(0, 0x20000, chipCount, storage.descriptor), kStatusOk);
    EXPECT_EQ(chipCount, chips);
    const FlashDescriptor& d = storage.descriptor;
    EXPECT_STREQ(d.part_name, "AM29LV400BB");
    EXPECT_STREQ(d.maker_name, "AMD");
    EXPECT_EQ(d.device_id, 0x22BA);
    EXPECT_EQ(d.maker_id, 0x0001);
    EXPECT_EQ(d.flash_size, 0x80000u);
    // Fatal on a mismatch, because the checks below index the fourth region.
    ASSERT_EQ(d.region_count, 4);
    EXPECT_EQ(d.regions[3].sector_count, 7u);
    EXPECT_EQ(d.regions[3].sector_size, 0x10000u);
    EXPECT_EQ(d.command_set, 0x41);
    EXPECT_EQ(d.options, 0x0001);
    const std::vector<Bytes> requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], Cat({{wire::kOpOpenFlash}, U32(0), U32(0x20000), U32(0), U32(0)}));
    // The size grows with the chip count that the response gave: 32 for one chip, 64 for two.
    EXPECT_EQ(requests[1], Cat({{wire::kOpSetWriteBufferSize}, U32(32 * chips)}));
  }
}

// A failed open still carries every field after two empty names; its status comes
// back and the write buffer size is not sent.
TEST_F(FlashCommands, FailedOpenReturnsItsStatusWithTheIdsItRead) {
  OpenResponse response;
  response.status = kStatusUnknownFlashType;
  response.part = response.maker = "";
  response.deviceId = 0x1234;
  // No answer is queued for a write buffer size, as none may be requested after a failure.
  Answer(response.Payload());
  FlashDescriptorStorage storage;
  uint32_t chipCount = 0;
  EXPECT_EQ(engine.FlashOpen(0, 0, chipCount, storage.descriptor), kStatusUnknownFlashType);
  // The ids lie behind the status and the names, so reading must go on after a bad status for the
  // caller to get them.
  EXPECT_EQ(storage.descriptor.device_id, 0x1234);
  EXPECT_EQ(storage.descriptor.maker_id, 0x0001);
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(engine.LastDeviceStatus(), static_cast<uint32_t>(kStatusUnknownFlashType));
}

// Descriptors that do not fit their frame or the caller's storage.
TEST_F(FlashCommands, OpenRefusesADescriptorBeyondItsFrameOrTheStorage) {
  OpenResponse promisesMore;
  // Behind the four regions only 3 bytes remain, the command set and the options, where a fifth
  // region would need 8.
  promisesMore.regionCount = 5;  // four follow
  OpenResponse sevenRegions;
  // This frame is complete and agrees with its own count; it is refused for the number of regions
  // alone.
  sevenRegions.regions.assign(7, {1, 0x10000});
  sevenRegions.regions[0] = {2, 0x4000};
  sevenRegions.regionCount = 7;
  for (const OpenResponse& response : {promisesMore, sevenRegions}) {
    Answer(response.Payload());
    FlashDescriptorStorage storage;
    uint32_t chipCount = 0;
    // Both responses carry status 0, so the error comes from the engine's own checks and not from
    // the burner.
    EXPECT_EQ(engine.FlashOpen(0, 0, chipCount, storage.descriptor), kStatusCommunicationError);
    // The count must stay within the storage even after a refusal, since a caller may still walk
    // the regions by it.
    EXPECT_LE(storage.descriptor.region_count, kFlashMaxRegions);
    EXPECT_EQ(Requests().size(), 1u) << "no write buffer size after a refused descriptor";
  }

  // Names are only shown: a long one is cut to the storage, and the open goes on.
  OpenResponse longNames;
  longNames.part = std::string(100, 'P');
  // The shortest name that is cut: 64 characters and a NUL need 65 bytes, and 63 characters are
  // kept.
  longNames.maker = std::string(64, 'M');
  Answer(longNames.Payload());
  AnswerStatus(wire::kOpSetWriteBufferSize, 0);
  FlashDescriptorStorage storage;
  uint32_t chipCount = 0;
  EXPECT_EQ(engine.FlashOpen(0, 0, chipCount, storage.descriptor), kStatusOk);
  EXPECT_EQ(std::string(storage.descriptor.part_name), std::string(63, 'P'));
  EXPECT_EQ(std::string(storage.descriptor.maker_name), std::string(63, 'M'));
  // The id follows the names in the payload, so it is right only if the reader passed the whole of
  // each long name and not just the part it kept.
  EXPECT_EQ(storage.descriptor.device_id, 0x22BA);
}

// The ten answers are queued in the order of the ten calls below. Adding, dropping or moving a
// call means doing the same to its answer and to the indexes into requests.
TEST_F(FlashCommands, QueriesParseTheirOutputsAndPassStatusesThrough) {
  Answer(Cat({{wire::kOpSectorCount + 1}, U32(0), U32(11)}));
  // Sector 3 of the layout in OpenResponse: 0x4000 + 2 * 0x2000 bytes lie before it, which puts it
  // at 0x8000.
  Answer(Cat({{wire::kOpSectorInfo + 1}, U32(0), U32(0x8000), U32(0x8000)}));
  // A failure keeps the fields of a success, here as zeros, so the response has the same length
  // either way.
  Answer(Cat({{wire::kOpSectorInfo + 1}, U32(kStatusBadSectorNumber), U32(0), U32(0)}));
  AnswerStatus(wire::kOpBlankCheck, kStatusAreaNotBlank);
  // This checksum is a 16-bit field, high byte first, and the request carries its start value in
  // two bytes as well.
  Answer(Cat({{wire::kOpCrc + 1}, U32(0), {0x4B, 0x37}}));
  Answer(Cat({{wire::kOpFlashSize + 1}, U32(0), U32(0x100000)}));
  AnswerStatus(wire::kOpEraseSector, kStatusInvalidEraseSize);
  AnswerStatus(wire::kOpCloseFlash, 0);
  AnswerStatus(wire::kOpSetWriteBufferSize, kStatusInvalidParameter);
  Answer(Cat({{wire::kOpVersion + 1}, U32(0), Text("2.0")}));

  uint32_t count = 0, offset = 0, size = 0;
  uint16_t crc = 0;
  EXPECT_EQ(engine.FlashSectorCount(count), kStatusOk);
  EXPECT_EQ(count, 11u);
  EXPECT_EQ(engine.FlashSectorInfo(3, offset, size), kStatusOk);
  EXPECT_EQ(offset, 0x8000u);
  EXPECT_EQ(size, 0x8000u);
  EXPECT_EQ(engine.FlashSectorInfo(11, offset, size), kStatusBadSectorNumber);
  EXPECT_EQ(engine.FlashBlankCheck(0, 0x80000), kStatusAreaNotBlank);
  EXPECT_EQ(engine.FlashCrc(0, 9, 0xFFFF, crc), kStatusOk);
  EXPECT_EQ(crc, 0x4B37);
  EXPECT_EQ(engine.FlashSize(size), kStatusOk);
  EXPECT_EQ(size, 0x100000u);
  EXPECT_EQ(engine.FlashEraseSector(0x4000, 0x4000), kStatusInvalidEraseSize);
  EXPECT_EQ(engine.FlashClose(), kStatusOk);
  EXPECT_EQ(engine.FlashSetWriteBufferSize(4), kStatusInvalidParameter);
  char version[8] = "?";
  EXPECT_EQ(engine.BurnerVersion(version, sizeof version), kStatusOk);
  EXPECT_STREQ(version, "2.0");

  const std::vector<Bytes> requests = Requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(requests[0], Bytes{wire::kOpSectorCount});
  EXPECT_EQ(requests[1], Cat({{wire::kOpSectorInfo}, U32(3)}));
  EXPECT_EQ(requests[3], Cat({{wire::kOpBlankCheck}, U32(0), U32(0x80000)}));
  EXPECT_EQ(requests[4], Cat({{wire::kOpCrc}, U32(0), U32(9), {0xFF, 0xFF}}));
  EXPECT_EQ(requests[5], Bytes{wire::kOpFlashSize});
  EXPECT_EQ(requests[6], Cat({{wire::kOpEraseSector}, U32(0x4000), U32(0x4000)}));
  EXPECT_EQ(requests[7], Bytes{wire::kOpCloseFlash});
  EXPECT_EQ(requests[8], Cat({{wire::kOpSetWriteBufferSize}, U32(4)}));
  EXPECT_EQ(requests[9], Bytes{wire::kOpVersion});
}

// A long CRC-32 goes out in stretches of 64 KiB, each starting from the CRC that the
// burner gave for the one before; a failing stretch ends it with its status.
TEST_F(FlashCommands, Crc32ChainsStretchesAndStopsOnAFailure) {
  Answer(Cat({{wire::kOpCrc32 + 1}, U32(0), U32(0x11111111)}));
  Answer(Cat({{wire::kOpCrc32 + 1}, U32(0), U32(0x22222222)}));
  Answer(Cat({{wire::kOpCrc32 + 1}, U32(0), U32(0x33333333)}));
  Answer(Cat({{wire::kOpCrc32 + 1}, U32(0), U32(0x44444444)}));
  // The first three answers serve the long call, the fourth the call with length 0 and this one
  // the call that fails.
  Answer(Cat({{wire::kOpCrc32 + 1}, U32(kStatusInvalidOffset), U32(0)}));
  constexpr uint32_t kStretch = kFlashCrc32Stretch;
  uint32_t crc = 0;
  EXPECT_EQ(engine.FlashCrc32(0x1000, 2 * kStretch + 0x1500, 0xFFFFFFFF, crc), kStatusOk);
  EXPECT_EQ(crc, 0x33333333u);
  // Length 0 still sends one request, unlike a write of nothing, and the result is the burner's
  // answer and not the start value.
  EXPECT_EQ(engine.FlashCrc32(0x80, 0, 0xABCDEF01, crc), kStatusOk);
  EXPECT_EQ(crc, 0x44444444u);
  // A value that no answer holds, to show that a failed call leaves the caller's variable as it
  // was.
  crc = 7;
  EXPECT_EQ(engine.FlashCrc32(0x7FFFF, 2, 0xFFFFFFFF, crc), kStatusInvalidOffset);
  EXPECT_EQ(crc, 7u);

  const std::vector<Bytes> requests = Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0], Cat({{wire::kOpCrc32}, U32(0x1000), U32(kStretch), U32(0xFFFFFFFF)}));
  EXPECT_EQ(requests[1], Cat({{wire::kOpCrc32}, U32(0x1000 + kStretch), U32(kStretch), U32(0x11111111)}));
  // The remainder: two stretches of 0x10000 bytes put it at 0x21000, and it starts from the second
  // answer.
  EXPECT_EQ(requests[2], Cat({{wire::kOpCrc32}, U32(0x1000 + 2 * kStretch), U32(0x1500), U32(0x22222222)}));
  EXPECT_EQ(requests[3], Cat({{wire::kOpCrc32}, U32(0x80), U32(0), U32(0xABCDEF01)}));
  EXPECT_EQ(requests[4], Cat({{wire::kOpCrc32}, U32(0x7FFFF), U32(2), U32(0xFFFFFFFF)}));
}

TEST_F(FlashCommands, ReadAsksForPiecesOf1024AndStopsOnAFailure) {
  Bytes flash(2500);
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i ^ 0x3C);
  const uint32_t lengths[] = {1024, 1024, 452};
  size_t from = 0;
  for (uint32_t length : lengths) {
    // The data follows the status without a length of its own; the engine knows from its request
    // how much to expect.
    Answer(Cat({{wire::kOpReadFlash + 1}, U32(0), Bytes(flash.begin() + from, flash.begin() + from + length)}));
    from += length;
  }
  Bytes data(flash.size());
  EXPECT_EQ(engine.FlashRead(0x100, data.data(), static_cast<uint32_t>(data.size())), kStatusOk);
  EXPECT_EQ(data, flash);
  const std::vector<Bytes> requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The third piece starts at 0x100 + 2 * 1024 = 0x900.
  EXPECT_EQ(requests[2], Cat({{wire::kOpReadFlash}, U32(0x900), U32(452)}));

  // The failing answer still brings the full 1024 bytes asked for. The 976 bytes left of the 2000
  // are not requested.
  Answer(Cat({{wire::kOpReadFlash + 1}, U32(kStatusInvalidOffset), Bytes(1024, 0)}));
  EXPECT_EQ(engine.FlashRead(0x7FF00, data.data(), 2000), kStatusInvalidOffset);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(FlashCommands, WithoutAPortEveryCommandIsACommunicationError) {
  engine.ClosePort();
  uint32_t count = 0;
  EXPECT_EQ(engine.FlashClose(), kStatusCommunicationError);
  EXPECT_EQ(engine.FlashSectorCount(count), kStatusCommunicationError);
  const uint8_t byte = 0;
  EXPECT_EQ(engine.FlashWrite(0, &byte, 1), kStatusCommunicationError);
  // The failure comes before anything is written to the line.
  EXPECT_TRUE(peer.Drain().empty());
}

// The burner's features: parsed when answered; a burner without them does not answer,
// which costs one short wait and leaves the link in step.
TEST_F(FlashCommands, FeaturesAreParsedOrMissedWithTheLinkInStep) {
  uint32_t features = 0, blockSize = 0, streamMax = 0;
  Answer(Cat({{wire::kOpFeatures + 1}, U32(0), U32(wire::kFeatureBlockWrites), U32(16384), U32(12000)}));
  EXPECT_EQ(engine.FlashFeatures(features, blockSize, streamMax), kStatusOk);
  EXPECT_EQ(features, wire::kFeatureBlockWrites);
  EXPECT_EQ(blockSize, 16384u);
  EXPECT_EQ(streamMax, 12000u);
  EXPECT_EQ(Requests(), std::vector<Bytes>{{wire::kOpFeatures}});

  peer.Send({kAck});  // taken, never answered
  EXPECT_EQ(engine.FlashFeatures(features, blockSize, streamMax), kStatusCommunicationError);
  // Clears the unanswered request off the line. No acknowledgement follows it, so Requests() could
  // not step over it correctly.
  peer.Drain();
  uint32_t count = 0;
  Answer(Cat({{wire::kOpSectorCount + 1}, U32(0), U32(19)}));
  // A plain command right after the missed answer shows that the link takes the new response for
  // the new request.
  EXPECT_EQ(engine.FlashSectorCount(count), kStatusOk);
  EXPECT_EQ(count, 19u);
}

// A write-block request goes out whole from the engine's own buffer; a frame that the
// burner refuses (kNak) goes again as it was, up to three times, and each resend is
// counted; the answer keeps the length rule of every response.
TEST_F(FlashCommands, WriteBlockIsSentWholeAndResentOnlyWhenRefused) {
  Bytes stream(300);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 13);
  Bytes request =
      Cat({{wire::kOpWriteBlock}, U32(0x24000), U32(5000), U32(0xC0FFEE42), {wire::kBlockDeflate, 0}, stream});
  // The seal is the last byte of the header and is computed over the whole request while that byte
  // is 0, so the request must be complete, with its placeholder, before this line.
  request[wire::kWriteBlockHeader - 1] = FrameSeal(request.data(), static_cast<uint32_t>(request.size()));
  const auto answer = [](uint32_t status, uint32_t offset) {
    return Cat({{wire::kOpWriteBlock + 1}, U32(status), U32(offset)});
  };
  // Each row has one line answer per frame, and resends is frames less one: four refusals answer
  // the first frame and its three resends, after which the engine gives up.
  const struct {
    const char* name;
    Bytes lineAnswers;  // the burner's answers to the frames before the response
    Bytes response;     // empty: none comes
    int status;
    uint32_t failureOffset;
    uint32_t frames;
    uint32_t resends;
  } kCases[] = {
      {"taken", {kAck}, answer(0, 0x24000), kStatusOk, 0x24000, 1, 0},
      {"refused twice", {kNak, kNak, kAck}, answer(0, 0x24000), kStatusOk, 0x24000, 3, 2},
      {"refused four times", {kNak, kNak, kNak, kNak}, {}, kStatusCommunicationError, 0x24000, 4, 3},
      {"an earlier block failed", {kAck}, answer(kStatusFlashWriteError, 0x20040), kStatusFlashWriteError, 0x20040, 1, 0},
      {"an answer a byte too long", {kAck}, Cat({answer(0, 0x24000), {0}}), kStatusCommunicationError, 0, 1, 0},
      {"an answer without its offset", {kAck}, Cat({{wire::kOpWriteBlock + 1}, U32(0)}), kStatusCommunicationError, 0, 1,
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    peer.Send(c.lineAnswers);
    if (!c.response.empty()) peer.Send(Frame(c.response));
    // The counter runs on from case to case, so each case is judged by the difference.
    const uint32_t resendsBefore = engine.BlockResends();
    uint32_t failureOffset = 0x24000;
    const int status = engine.FlashWriteBlock(0x24000, 5000, 0xC0FFEE42, wire::kBlockDeflate, stream.data(),
                                              static_cast<uint32_t>(stream.size()), failureOffset);
    EXPECT_EQ(status, c.status);
    // On a communication error the offset is not checked, so the 0 in those rows of the table
    // means nothing.
    if (status != kStatusCommunicationError) {
      EXPECT_EQ(failureOffset, c.failureOffset);
    }
    EXPECT_EQ(engine.BlockResends() - resendsBefore, c.resends);
    Bytes expected;
    // Every resend must match the first frame byte for byte, seal included.
    for (uint32_t i = 0; i < c.frames; ++i) expected = Cat({expected, Frame(request)});
    // The acknowledgement belongs to the frame, whose checksum is good. It is therefore expected
    // for the answers of the wrong length too, which are rejected only when their fields are read.
    if (!c.response.empty()) expected.push_back(kAck);
    EXPECT_EQ(peer.Drain(), expected);
  }

  // Streams that no request can carry are not sent: the burner's own answer to them.
  uint32_t failureOffset = 0;
  // One byte more than the largest stream; the empty stream in the next call is the other end of
  // the range.
  const Bytes tooLong(wire::kBlockStreamMax + 1, 0);
  EXPECT_EQ(engine.FlashWriteBlock(0, 1, 0, wire::kBlockPlain, stream.data(), 0, failureOffset), kStatusInvalidParameter);
  EXPECT_EQ(engine.FlashWriteBlock(0, wire::kBlockSize, 0, wire::kBlockDeflate, tooLong.data(),
                                   static_cast<uint32_t>(tooLong.size()), failureOffset),
            kStatusInvalidParameter);
  EXPECT_TRUE(peer.Drain().empty());

  Answer(Cat({{wire::kOpFinishBlocks + 1}, U32(kStatusFlashWriteError), U32(0x27FE0)}));
  EXPECT_EQ(engine.FlashFinishBlocks(failureOffset), kStatusFlashWriteError);
  // The offset is handed over together with the error, since it tells the caller where writing
  // failed.
  EXPECT_EQ(failureOffset, 0x27FE0u);
  EXPECT_EQ(Requests(), std::vector<Bytes>{{wire::kOpFinishBlocks}});
}

TEST(EngineVersion, CopiesItsTextWithTheNul) {
  char text[8];
  // Filled with a character other than NUL, so that the string can end only where the call ended
  // it.
  std::fill(std::begin(text), std::end(text), 'x');
  EXPECT_EQ(EngineVersion(text, sizeof text), kStatusOk);
  EXPECT_STREQ(text, "2.0");
  // Room for two characters and the NUL: the text is cut to "2." and the call still reports
  // success.
  char small[3];
  EXPECT_EQ(EngineVersion(small, sizeof small), kStatusOk);
  EXPECT_STREQ(small, "2.");
}

}  // namespace
}  // namespace engine
