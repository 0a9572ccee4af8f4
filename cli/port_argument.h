// The port as the command line names it: "COM17" or "17" (a number of the engine's
// port table, see the README; on Windows the system's own COM17), or a device path
// such as /dev/ttyUSB0 (on Windows \\.\COM17).
#pragma once

#include <optional>
#include <string>

namespace cli {

struct PortArgument {
  int number = 0;    // 1..255, or 0 when a path was given
  std::string path;  // the device: the one that the number names, else as given
};

// The port, or nothing (with the reason in error) for a name that is neither a
// number from 1 to 255 (optionally after "COM") nor a path starting with "/" (on
// Windows, with "\\").
std::optional<PortArgument> ParsePortArgument(const std::string& text, std::string& error);

}  // namespace cli
