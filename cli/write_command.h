// `marovaleflash write`: the flash job on its worker thread, followed as the dialog
// follows it, with the clean-up of a failed run.
#pragma once

#include <cstdint>
#include <string>

#include "port_argument.h"

namespace cli {

// Exit codes of a run: 0 only for a verified image; otherwise the job's final state.
inline constexpr int kExitVerified = 0;
inline constexpr int kExitUsage = 2;

struct WriteOptions {
  PortArgument port;
  uint32_t nmeaSpeed = 57600;
  std::string image;
};

// Runs the job to its end and returns the exit code.
int RunWrite(const WriteOptions& options);

}  // namespace cli
