// The bench subcommands beyond write: info, read, verify, erase, reset. Each opens a
// session (reset: finds the burner), does its work, always closes again, and returns
// its exit code with what it did in the outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common.h"

namespace cli {

// The module and its flash: chip id, RF variant and clock, part, maker, ids, chips,
// total size, and the sector map as a table.
int RunInfo(const CommonOptions& options, RunOutcome& outcome);

// Backs the flash (or a range of it) up into a file: written under a temporary name
// and renamed only when complete and when the module's CRC of the range equals the
// file's.
struct ReadOptions {
  std::string out;
  uint32_t offset = 0;
  std::optional<uint32_t> length;  // default: to the end of the flash
};
int RunRead(const CommonOptions& options, const ReadOptions& read, RunOutcome& outcome);

// Compares the flash with an image without writing: equal (0) or not (7), with the
// first differing byte when not.
int RunVerify(const CommonOptions& options, const std::string& image, RunOutcome& outcome);

// Erases the sectors that cover the range, or the whole flash.
struct EraseOptions {
  std::optional<uint32_t> offset;
  std::optional<uint32_t> length;
};
int RunErase(const CommonOptions& options, const EraseOptions& erase, RunOutcome& outcome);

// Brings back a module that still runs the burner, at whatever speed it was left and
// whatever it was doing: ends its session so that it returns to its NMEA firmware.
// speed: where to look first.
int RunReset(const CommonOptions& options, uint32_t speed, RunOutcome& outcome);

}  // namespace cli
