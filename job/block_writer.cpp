/*
 * Sends image bytes to the burner and reports them through the confirmed hook only once the module
 * has answered for them. Start has to run first: it settles blockSize_, and while that is 0 Write
 * hands over to WritePieces. With overlap_ a block is confirmed when the next one is taken, so
 * programming_ and programmingAt_ remember the block still outstanding, and Finish must follow the
 * last Write to confirm it. Failed turns the same two fields into the range whose fate is unknown.
 */
#include "block_writer.h"

#include <algorithm>
#include <vector>

#include "crc.h"
#include "deflate_block.h"
#include "engine/status_text.h"
#include "protocol.h"

namespace job {

BurnerFeatures AskBurnerFeatures(engine::Engine& engine) {
  BurnerFeatures offered;
  if (engine.FlashFeatures(offered.bits, offered.blockSize, offered.streamMax) != engine::kStatusOk) return {};
  return offered;
}

bool BlockWriter::Start(const BurnerFeatures& offered) {
  resendsAtStart_ = engine_.BlockResends();
  blockSize_ = 0;
  if (mode_ == BlockWrites::kOff) return false;
  if ((offered.bits & wire::kFeatureBlockWrites) == 0) return false;
  // A block goes plain when it does not compress, so it must fit as a stream too.
  blockSize_ = std::min({offered.blockSize, offered.streamMax, wire::kBlockSize});
  overlap_ = engine_.LineSpeed() <= wire::kBlockOverlapMaxSpeed;
  return blockSize_ > 0;
}

uint32_t BlockWriter::UnitSize() const { return blockSize_ > 0 ? blockSize_ : engine::kFlashWritePiece; }

// The result of a failed write of [at, sentTo), or of the finishing of the block in
// programming.
BlockResult BlockWriter::Failed(engine::Status status, uint32_t at, uint32_t sentTo, uint32_t failureOffset) const {
  if (status != engine::kStatusCommunicationError) return {status, failureOffset};
  // A line failure leaves the block in programming in doubt too, so the unknown range starts
  // there. With 16384-byte blocks, a failure while sending the block at 32768 gives unconfirmed
  // 16384 and sentTo 49152.
  const uint32_t unconfirmed = programming_ > 0 ? programmingAt_ : at;
  return {status, at, false, unconfirmed, sentTo};
}

uint32_t BlockWriter::Resends() const { return engine_.BlockResends() - resendsAtStart_; }

BlockResult BlockWriter::Write(uint32_t offset, const uint8_t* bytes, uint32_t length, const BlockHooks& hooks) {
  if (blockSize_ == 0) return WritePieces(offset, bytes, length, hooks);
  std::vector<uint8_t> deflated;
  for (uint32_t done = 0; done < length;) {
    if (hooks.stop && hooks.stop()) {
      // The block in programming is waited for first, so that offset + done is really the first
      // byte not confirmed. A failure while waiting outranks the stop.
      const BlockResult finished = Finish(hooks);
      return finished.status != engine::kStatusOk ? finished : BlockResult{engine::kStatusOk, offset + done, true};
    }
    const uint32_t at = offset + done;
    const uint32_t n = std::min(length - done, blockSize_);
    const uint8_t* stream = bytes + done;
    uint32_t streamLength = n;
    uint8_t format = wire::kBlockPlain;
    if (mode_ == BlockWrites::kCompressed) {
      deflated = marovale::DeflateBlock(stream, n);
      if (!deflated.empty() && deflated.size() < n) {
        stream = deflated.data();
        streamLength = static_cast<uint32_t>(deflated.size());
        format = wire::kBlockDeflate;
      }
    }
    if (!overlap_) format |= wire::kBlockAnswerProgrammed;
    uint32_t failureOffset = at;
    // Taken over the image bytes and not the stream, so a block has the same CRC whether it goes
    // compressed or plain. The value is passed on without the final inversion.
    const uint32_t crc = crc::Crc32Update(bytes + done, n, 0xFFFFFFFFu);
    const engine::Status status = engine_.FlashWriteBlock(at, n, crc, format, stream, streamLength, failureOffset);
    streamBytes_ += streamLength;
    if (status != engine::kStatusOk) return Failed(status, at, at + n, failureOffset);
    if (overlap_) {
      Taken(at, n, hooks);
    } else if (hooks.confirmed) {
      hooks.confirmed(n);  // answered once programmed
    }
    done += n;
  }
  return {};
}

BlockResult BlockWriter::WritePieces(uint32_t offset, const uint8_t* bytes, uint32_t length,
                                     const BlockHooks& hooks) {
  for (uint32_t done = 0; done < length; done += kImageBlockSize) {
    const uint32_t at = offset + done;
    if (hooks.stop && hooks.stop()) return {engine::kStatusOk, at, true};
    const uint32_t n = std::min(length - done, kImageBlockSize);
    if (engine::Status status = engine_.FlashWrite(at, bytes + done, n); status != engine::kStatusOk) {
      return Failed(status, at, at + n, at);
    }
    // Counted once the module confirmed them.
    if (hooks.confirmed) hooks.confirmed(n);
  }
  return {};
}

BlockResult BlockWriter::Finish(const BlockHooks& hooks) {
  if (programming_ == 0) return {};
  uint32_t failureOffset = programmingAt_;
  const engine::Status status = engine_.FlashFinishBlocks(failureOffset);
  if (status != engine::kStatusOk) {
    return Failed(status, programmingAt_, programmingAt_ + programming_, failureOffset);
  }
  // Taking an empty block confirms the last one and leaves programming_ at 0, so a second Finish
  // returns at once.
  Taken(0, 0, hooks);
  return {};
}

void BlockWriter::Taken(uint32_t offset, uint32_t length, const BlockHooks& hooks) {
  // Must come before the assignments below, which overwrite the count being confirmed. The first
  // block finds 0 here and confirms nothing.
  if (programming_ > 0 && hooks.confirmed) hooks.confirmed(programming_);
  programming_ = length;
  programmingAt_ = offset;
}

}  // namespace job
