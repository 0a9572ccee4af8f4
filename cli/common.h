// What every marovaleflash subcommand shares: the port and speed options, the run log,
// quiet mode, the exit codes, and the outcome of a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "port_argument.h"

namespace cli {

// Exit codes. A write's codes are its job's final states; the other subcommands use
// the same numbers for the same kinds of outcome.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCrcFailed = 3;    // the module's CRC command failed
inline constexpr int kExitOpenFailed = 4;   // image, port, session or flash could not be opened
inline constexpr int kExitFlashFailed = 5;  // a flash operation or the file failed
inline constexpr int kExitMismatch = 7;     // the flash and the file differ

struct CommonOptions {
  PortArgument port;
  uint32_t nmeaSpeed = 57600;
  std::string logPath;  // empty: no run log
  bool quiet = false;   // no progress and no informational lines; results and errors stay
};

// What a run did, for the run log.
struct RunOutcome {
  int exitCode = kExitOk;
  int status = 0;        // the engine status that decided it (0 when none failed)
  std::string text;      // what the run ended with, as the user saw it
  std::string image;     // the file written, read or compared; empty when none
  uint32_t size = 0;     // bytes of the image or of the range
  std::optional<uint16_t> crc;
  std::string part;      // "AMD AM29LV800BB" once the flash was identified
  uint32_t chipCount = 0;
};

// Every line for standard error goes through here: standard output is flushed first, so
// that where both go to one file the lines stay in the order they were written.
inline void ErrorLine(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// An error line of the command line's own: "marovaleflash: text".
inline void Complain(const std::string& text) { ErrorLine("marovaleflash: " + text); }

}  // namespace cli
