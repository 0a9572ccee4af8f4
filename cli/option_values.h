// Options whose values more than one subcommand reads alike: byte offsets and counts
// (read, erase) and the burner's line speed (write, reset). A value that does not fit is
// refused by the command line's parser, quoting the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace cli {

// An option that takes a byte offset or count: decimal, or hex after 0x, below 2^32.
void AddByteOption(CLI::App& command, const std::string& name, std::optional<uint32_t>& value,
                   const std::string& help);

// --speed: a speed of the burner's table that some chip reaches (CheckBurnerSpeed),
// shown with its default.
void AddBurnerSpeedOption(CLI::App& command, uint32_t& speed, const std::string& help);

}  // namespace cli
