// Options whose values more than one subcommand reads alike: byte offsets and counts
// (read, erase) and the burner's line speed (write, reset; auto where a session opens). A value that does not fit is
// refused by the command line's parser, quoting the text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include "engine/line_speed.h"
#include "flash_job.h"

namespace CLI {
class App;
}

namespace cli {

// Speeds that --speed offers for the burner phase: those of the serial port's table
// from the job's usual speed up.
inline constexpr std::span<const uint32_t> kBurnerSpeeds = engine::kBurnerSpeeds;
static_assert(kBurnerSpeeds.front() == job::kFinalSpeed);

// --speed auto: the burner tries the fastest speed that the chip, the port and the
// adapter allow, stepping down until a line test passes (job/speed_pick.h).
inline constexpr uint32_t kAutoSpeed = job::kAutoSpeed;
inline constexpr const char* kAutoSpeedName = "auto";
// The speed as the command line says it: "auto" or the number.
std::string SpeedName(uint32_t speed);

// Empty when speed is one of kBurnerSpeeds and some chip's UART reaches it within the
// tolerance; otherwise the reason to refuse it.
std::string CheckBurnerSpeed(uint32_t speed);
// For --help: each speed's divisor and rate error on chip 0x23 and on the other chips.
std::string BurnerSpeedTable();

// An option that takes a byte offset or count: decimal, or hex after 0x, below 2^32.
void AddByteOption(CLI::App& command, const std::string& name, std::optional<uint32_t>& value,
                   const std::string& help);

// --speed: a speed of the burner's table that some chip reaches (CheckBurnerSpeed), or
// "auto" (kAutoSpeed) where autoAllowed, shown with its default.
void AddBurnerSpeedOption(CLI::App& command, uint32_t& speed, const std::string& help, bool autoAllowed = true);
// The same for the bench subcommands that work on the flash (info, read, verify, erase).
void AddSessionSpeedOption(CLI::App& command, uint32_t& speed);

}  // namespace cli
