// Writing the image: in the 1024-byte writes that every burner takes, or in large
// blocks, the burner's block writes (protocol.h), for runs that ask for them and
// burners that offer them. Each block of up to 16 KiB goes out in
// one request, raw-Deflate compressed when that is shorter (or as it is), and the burner
// programs it while the next one arrives: block N + 1 is sent as soon as N is taken, on a
// line no faster than wire::kBlockOverlapMaxSpeed. On a faster one the burner could miss
// a byte while it programs, so each block asks to be answered once programmed, and the
// line stays quiet meanwhile. A block taken means that the blocks before it are
// programmed and verified; finishing waits for the last one. Both programming loops of
// the flash job's one programming loop writes through a writer, in blocks or pieces.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/engine.h"

namespace job {

// The image's bytes that the engine's 1024-byte writes take at a time, when the run
// writes in pieces.
inline constexpr uint32_t kImageBlockSize = 4096;

// How a run writes the image: in the 1024-byte pieces that every burner takes (the
// dialog's run), or in blocks, compressed or plain, when the burner offers them (else
// in pieces).
enum class BlockWrites { kOff, kCompressed, kPlain };

// What the writer needs from the run between blocks.
struct BlockHooks {
  // The module confirmed this many more bytes (programmed and verified); never 0.
  std::function<void(uint32_t bytes)> confirmed;
  // True when the run is to stop before the next block.
  std::function<bool()> stop;
};

// What the burner offers beyond the commands that every burner has (protocol.h).
struct BurnerFeatures {
  uint32_t bits = 0;       // wire::kFeature...
  uint32_t blockSize = 0;  // the most image bytes one block holds
  uint32_t streamMax = 0;  // the most stream bytes one write-block request carries
};
// Asks the burner once the flash is open; nothing offered when it does not answer (a
// burner without the request costs engine::kFeaturesAnswerWaitMs).
BurnerFeatures AskBurnerFeatures(engine::Engine& engine);

struct BlockResult {
  engine::Status status = 0;  // 0, or the status that ended the writing
  // For a failure: the flash offset that the burner named (the block's own for a
  // refused block or a link failure). When stopped: the first byte not confirmed.
  uint32_t offset = 0;
  bool stopped = false;  // stop() turned true; what was taken is programmed and confirmed
  // For a line failure (kStatusCommunicationError): the bytes whose fate is unknown, from
  // the first one not confirmed (the block in programming, or the one that failed) to
  // the end of what was sent.
  uint32_t unconfirmed = 0;
  uint32_t sentTo = 0;
};

class BlockWriter {
 public:
  BlockWriter(engine::Engine& engine, BlockWrites mode) : engine_(engine), mode_(mode) {}

  // Once the flash is open: whether this run writes in blocks, as its mode wants and the
  // burner offers; otherwise it writes in pieces.
  bool Start(const BurnerFeatures& offered);
  // Writes length bytes for flash offset on, in blocks aligned to offset (or in pieces of
  // kImageBlockSize). Before each block or piece it asks hooks.stop(); on a stop it
  // finishes what was sent first.
  BlockResult Write(uint32_t offset, const uint8_t* bytes, uint32_t length, const BlockHooks& hooks);
  // Waits for the programming of the last block taken and confirms it; the burner starts
  // afresh afterwards. Nothing for pieces, which are confirmed as they go.
  BlockResult Finish(const BlockHooks& hooks);

  // After a line failure, once the burner is back in step and its blocks finished
  // (write_mending.h): nothing is in programming any more.
  void Restart() { programming_ = 0; }
  // Whether the writer goes in blocks (after Start), and the bytes of one block or piece.
  bool InBlocks() const { return blockSize_ > 0; }
  uint32_t UnitSize() const;

  // Stream bytes sent so far (the compressed size, each block once).
  uint64_t StreamBytes() const { return streamBytes_; }
  // Write-block frames that the burner refused and got again, since Start.
  uint32_t Resends() const;

 private:
  // The block taken last becomes the one in programming; the one before it is confirmed.
  void Taken(uint32_t offset, uint32_t length, const BlockHooks& hooks);
  BlockResult Failed(engine::Status status, uint32_t at, uint32_t sentTo, uint32_t failureOffset) const;
  BlockResult WritePieces(uint32_t offset, const uint8_t* bytes, uint32_t length, const BlockHooks& hooks);

  engine::Engine& engine_;
  const BlockWrites mode_;
  uint32_t blockSize_ = 0;       // image bytes per block, once Start found block writes; 0: pieces
  uint32_t resendsAtStart_ = 0;  // the engine's count of refused frames at Start
  bool overlap_ = false;         // the next block may go out while the last one programs
  uint32_t programming_ = 0;     // bytes of the block taken last, not confirmed yet
  uint32_t programmingAt_ = 0;   // its flash offset
  uint64_t streamBytes_ = 0;
};

}  // namespace job
