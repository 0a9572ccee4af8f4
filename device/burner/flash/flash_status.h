// Status codes of the burner's flash commands: 0 is success, every other value names
// what failed. The host shows them with its status texts.
#pragma once

#include <stdint.h>

enum FlashStatus : uint32_t {
  kStatusOk = 0,
  kStatusAlreadyOpen = 1,
  kStatusBadChipSelect = 2,
  kStatusEraseError = 3,
  kStatusWriteError = 4,
  kStatusFlashNotFound = 5,
  kStatusNotOpen = 6,
  kStatusUnknownFlash = 7,
  kStatusInvalidOffset = 8,
  kStatusInvalidEraseSize = 9,
  kStatusBadBusWidth = 10,
  kStatusCannotReprogram = 11,
  kStatusNotBlank = 12,
  kStatusBadSectorNumber = 13,
  kStatusBadWriteBufferSize = 14,
  kStatusBadOptions = 15,
  kStatusUnsupportedChip = 16,
  kStatusNoDescriptor = 17,
  kStatusBadDescriptor = 18,
  kStatusDescriptorNotFound = 19,
  kStatusInvalidParameter = 21,   // a request that does not fit its fields or the buffers
  kStatusRoutinesNotPlaced = 100, // no flash routines for this bus width and command set
};
