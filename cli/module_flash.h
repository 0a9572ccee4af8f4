// What the bench subcommands (info, read, verify, erase) share beyond the session: the
// way their lines write offsets and sizes, a range checked against the flash, the
// sector map, and the CRC-16 of bytes here and of a range in the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common.h"
#include "flash_layout.h"

namespace cli {

// "0x" and the value in at least digits upper-case hex digits: Hex(0x1200, 6) is "0x001200".
std::string Hex(uint32_t value, int digits);
// "64 KiB", "1 MiB", or "100 bytes" where neither divides it.
std::string SizeText(uint32_t bytes);

// The CRC-16 of bytes, continuing from crc.
uint16_t Crc16(const uint8_t* data, uint32_t length, uint16_t crc = 0xFFFF);
// The module's CRC-16 of a range, in stretches; stops early on Ctrl-C.
int DeviceCrc(engine::Engine& engine, uint32_t offset, uint32_t length, uint16_t& crc);

// The bytes of the range from offset that --length gives, or by default the rest of a
// flash of total bytes. Refused (exit 2, nullopt) when the range is not inside the flash.
std::optional<uint64_t> RangeInFlash(uint32_t offset, std::optional<uint32_t> length, uint32_t total,
                                     RunOutcome& outcome);

// The sector map as the module reports it; refused (exit 5, false) when it cannot be read.
bool ReadMap(engine::Engine& engine, job::SectorMap& map, RunOutcome& outcome);

}  // namespace cli
