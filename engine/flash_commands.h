// The flash commands that the burner serves once a session is open: open the flash
// and read its description, the sector map, blank check, erase, write, read back,
// CRC, close. Each is one request-response exchange (or several, for long writes and
// reads) and returns the burner's status, or kStatusCommunicationError (104) when an
// exchange fails on the link (send or receive failure, NAK, wrong response opcode or
// length).
//
// Outputs are written only when the exchange got as far as the field that carries
// them; use them only when the operation returned 0. The commands are an engine's
// operations (engine.h); their contracts are here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "burner/flash/flash_descriptor.h"
#include "protocol.h"

namespace engine {

// A flash description in storage that the caller provides: two text buffers of
// kFlashNameSize bytes and room for kFlashMaxRegions regions.
using FlashDescriptor = ::FlashDescriptorRecord<char*, FlashRegion*>;

inline constexpr uint32_t kFlashNameSize = wire::kNameSize;
inline constexpr uint32_t kFlashMaxRegions = wire::kMaxRegions;

// Storage for one description, with the descriptor pointed at it.
struct FlashDescriptorStorage {
  char part_name[kFlashNameSize] = {};
  char maker_name[kFlashNameSize] = {};
  FlashRegion regions[kFlashMaxRegions] = {};
  FlashDescriptor descriptor{part_name, maker_name, 0, 0, 0, regions, 0, 0, 0};

  FlashDescriptorStorage() = default;
  FlashDescriptorStorage(const FlashDescriptorStorage&) = delete;
  FlashDescriptorStorage& operator=(const FlashDescriptorStorage&) = delete;
};

// The write piece: FlashWrite sends at most this many bytes per command.
inline constexpr uint32_t kFlashWritePiece = wire::kWritePieceSize;
// FlashRead asks for at most this many bytes per command.
inline constexpr uint32_t kFlashReadPiece = wire::kReadMaxLength;
// The write buffer size that FlashOpen sets per chip on the bus.
inline constexpr uint32_t kWriteBufferPerChip = 32;

// FlashOpen(chipSelect, baseOffset, chipCount, descriptor): opens the flash on that
// chip select at that base offset (options A and B 0), fills chipCount (1 or 2) and
// the descriptor; then sets the write buffer size to chipCount x kWriteBufferPerChip.
// Returns the open's status when it is not 0 (the descriptor then holds what the
// burner sent), else the write buffer size command's.
//
// A response that describes more than the caller's storage holds: names longer than
// 63 characters are cut to fit (they are only shown), and more than 6 regions fail
// with 104 with region_count 0, since an incomplete sector map is no sector map.
//
// FlashSetWriteBufferSize(size): the bytes that the burner gathers before it programs
// them (its write unit); FlashOpen sets the engine's own.
//
// FlashWrite(offset, data, length): writes length bytes at offset, in pieces of at most
// kFlashWritePiece bytes at consecutive offsets; stops at the first piece whose status
// is not 0 and returns it. With length 0 it sends nothing and returns the last device
// status.
//
// FlashRead(offset, data, length): reads length bytes from offset into data, in pieces
// of at most kFlashReadPiece bytes; stops at the first piece whose status is not 0.
// With length 0 it sends nothing and returns 0.
//
// FlashEraseSector(sectorOffset, sectorSize): waits for the answer as long as the
// burner's own bound on an erase, and a quarter more for its delay loops: a slow chip
// is not a lost line, and a chip that never finishes gets the burner's "Erase sector
// error".
inline constexpr uint32_t kEraseAnswerWaitMs = wire::kEraseBoundMs + wire::kEraseBoundMs / 4;
//
// FlashClose(), FlashSize(size) (bytes of the open flash, all chips together),
// FlashSectorCount(count), FlashSectorInfo(index, offset, size): one exchange each.
// FlashBlankCheck(offset, length): 12 ("Area is not blank") when the range is not
// blank. FlashCrc(offset, length, initial, crc): the CRC-16 of the range from initial.
//
// FlashCrc32(offset, length, initial, crc): CRC-32 (reflected 0xEDB88320) of the range
// from initial, without the final inversion, so that ranges chain (start from
// 0xFFFFFFFF). The burner answers within the link's time-out for ranges of
// kFlashCrc32Stretch bytes; longer ranges are asked for in stretches of that size,
// chained. 16 KiB: the burner needs a few milliseconds for it on the module, so the
// answer comes well within the link's time-out even on a heavily loaded simulator.
inline constexpr uint32_t kFlashCrc32Stretch = 16 * 1024;
//
// BurnerVersion(text, size): the burner's status (0) and its version text, NUL-
// terminated in size bytes (cut to fit).

// Block writes (the burner's contract is in protocol.h). A burner of an earlier kind
// lacks them; a host asks FlashFeatures first and uses the other two only when the
// features hold kFeatureBlockWrites.
//
// FlashFeatures: the feature bits, the most image bytes a block holds, and the most
// stream bytes one request carries. A burner without them does not answer: the engine
// waits kFeaturesAnswerWaitMs for that answer, so that finding out costs little, and
// returns 104.
inline constexpr uint32_t kFeaturesAnswerWaitMs = 300;
//
// FlashWriteBlock: one block of length image bytes for offset, whose CRC-32 (from
// 0xFFFFFFFF, not inverted) is crc32, as a stream of the format (wire::kBlockPlain or
// wire::kBlockDeflate). The request is larger than the link's
// buffer: the engine sends it from a buffer of its own, again when the burner refuses
// the frame (kNak, up to kBlockResends times, counted in Engine::BlockResends). The
// burner may first finish programming the block before and then decodes this one, so
// the answer is waited for as long as an erase. Status 0: the block is taken and being
// programmed, every block before it is programmed. Otherwise failureOffset holds the
// burner's failure offset: this block's offset for a refused request (21), a corrupt
// stream (kStatusBadBlockStream) or bytes of another CRC-32 (kStatusBadBlockCrc), the
// first failing write unit for a flash status. A stream of 0 or more than
// kBlockStreamMax bytes is not sent: 21, as the burner would answer it.
inline constexpr uint32_t kBlockResends = 3;
inline constexpr uint32_t kBlockAnswerWaitMs = kEraseAnswerWaitMs;
//
// FlashFinishBlocks: waits for the programming under way; 0 when every block since the
// last finish is programmed and verified, else the first failure's status with its
// flash offset in failureOffset. The burner starts afresh afterwards.

// The engine's version text, "2.0"; exchanges nothing. The buffer holds size bytes
// (4 suffice); a smaller one gets as much as fits, NUL-terminated.
int EngineVersion(char* text, size_t size);

}  // namespace engine
