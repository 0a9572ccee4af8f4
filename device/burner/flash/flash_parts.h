// The flash part table: every NOR flash part the burner drives, with its layout,
// command-set family and option bits, and the lookups over it.
//
// Constant data only: no static constructors, no library beyond <stdint.h> and
// <stddef.h>, so the same table serves the burner, the simulator and host tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "flash_descriptor.h"

extern const FlashDescriptor kFlashParts[];
extern const uint32_t kFlashPartCount;  // rows of kFlashParts

// The row whose device id and maker id both equal the given codes, or null.
const FlashDescriptor* FindFlashPart(uint16_t device_id, uint16_t maker_id);

// The row with exactly this part name, or null.
const FlashDescriptor* FindFlashPartByName(const char* part_name);
