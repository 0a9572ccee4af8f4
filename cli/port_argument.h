// The port as the command line names it: "COM17" or "17" (a number of the engine's
// port table, see the README; on Windows the system's own COM17), or a device path
// such as /dev/ttyUSB0 (on Windows \\.\COM17). The name is read here, once, where the
// user typed it: from there on a port is its device path.
#pragma once

#include <optional>
#include <string>

namespace cli {

// The device path of the port, or nothing (with the reason in error) for a name that is
// neither a number from 1 to 255 (optionally after "COM") nor a path starting with "/"
// (on Windows, with "\\").
std::optional<std::string> ParsePortArgument(const std::string& text, std::string& error);

}  // namespace cli
