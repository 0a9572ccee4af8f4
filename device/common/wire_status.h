// The status codes that the burner's responses carry: 0 is success, every other value
// names what failed. One table for the burner's flash library, the engine that passes
// the codes through, and the host's texts for them (engine/status_text.cpp). The
// engine's own results lie above the table, from 100 on (engine/status_text.h).
//
// The codes run from 0 without gaps; a new one goes just before kStatusEnd, and the
// host's tests then ask for its text. No code of the table means anything else on the
// host: the engine's codes stay clear of it.
//
// Shared by freestanding device code (C++17) and the host, so constants only. The
// enumeration has no fixed type, so it promotes to int: it compares and mixes cleanly
// with the burner's u32 statuses and the host's int statuses alike.
#pragma once

namespace wire {

enum Status {
  kStatusOk = 0,
  kStatusFlashAlreadyOpened = 1,
  kStatusBadChipSelect = 2,
  kStatusEraseSectorError = 3,
  kStatusFlashWriteError = 4,
  kStatusFlashNotFound = 5,
  kStatusFlashNotOpened = 6,
  kStatusUnknownFlashType = 7,         // identified, but not a part of the table
  kStatusInvalidOffset = 8,
  kStatusInvalidEraseSize = 9,
  kStatusBadBusWidth = 10,
  kStatusCannotReprogram = 11,         // the data needs a bit to go from 0 back to 1
  kStatusAreaNotBlank = 12,
  kStatusBadSectorNumber = 13,
  kStatusBadWriteBufferSize = 14,      // the host shows it as "Unknown error"
  kStatusBadOpenOptions = 15,          // the host shows it as "Unknown error"
  kStatusUnsupportedChip = 16,
  kStatusNoDescriptor = 17,            // an open with no description to fill or read
  kStatusBadDescriptor = 18,
  kStatusSpecifiedFlashNotFound = 19,  // the host's description is not the flash's
  kStatusUnsupportedGsp3Config = 20,   // reserved: the burner never sends it
  kStatusInvalidParameter = 21,        // a request that does not fit its fields or the buffers
  kStatusRoutinesNotPlaced = 22,       // no flash routines for this bus width and command set;
                                       // the host shows it as "Unknown error"
  kStatusBadBlockStream = 23,          // a write block's stream is corrupt, cut short, or of
                                       // another length than the block's
  kStatusBadBlockCrc = 24,             // a write block's decoded bytes do not have its CRC-32
  kStatusEnd                           // one past the highest code
};

}  // namespace wire
