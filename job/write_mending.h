// Mending a write that the line interrupted: a frame lost or garbled in either direction
// while the image was being programmed. The burner is brought back in step, its blocks
// are finished, and the flash tells, by the module's checksum of each block or piece
// whose fate is unknown, how far the write got:
//   - a block or piece equal to the image is kept; the burner answered it, or would
//     have, and it is never sent again;
//   - from the first one that is not, the rest of what was sent must be blank to be
//     sent again as it is;
//   - otherwise something was programmed that the run does not know of: every sector
//     that it touches is erased again, and the write goes on from the first of them.
// The caller then writes on from the point that the mending gives.
#pragma once

#include <cstdint>

#include "block_writer.h"
#include "engine/engine.h"
#include "flash_checksum.h"
#include "flash_layout.h"

namespace job {

// What the line failure left unknown: the bytes [from, to) of the image, written in
// units of unit bytes from from on (block_writer.h), in blocks or in pieces.
struct LostWrite {
  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t unit = 0;
  bool blocks = false;
};

struct WriteMend {
  // 0, or why the write cannot go on: the line failed again (kStatusCommunicationError,
  // worth another try), or the flash failed (the burner's status, at failureOffset).
  engine::Status status = engine::kStatusOk;
  uint32_t failureOffset = 0;
  // Where the write goes on: at or after from when nothing had to be erased, else the
  // start of the first sector erased again.
  uint32_t resumeAt = 0;
  uint32_t sectorsErased = 0;
};

// map: the flash's sector map, read from the burner when it is still empty and needed.
WriteMend MendLostWrite(engine::Engine& engine, const FlashChecksum& checksum, const uint8_t* image,
                        const LostWrite& lost, SectorMap& map);

}  // namespace job
