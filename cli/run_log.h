// The run log: one JSON object per run, one line each, appended to a file that
// production lines keep. A line is written whole with a single append, so that a
// crash leaves the line complete or absent, never half of it.
#pragma once

#include <chrono>
#include <string>

#include "common.h"

namespace cli {

struct RunRecord {
  std::string subcommand;
  std::string port;
  RunOutcome outcome;
  std::chrono::system_clock::time_point started;
  double seconds = 0;
};

// The record as one line of JSON, newline included.
std::string RunLogLine(const RunRecord& record);

// Appends the record's line to the file (created if missing). False, with the reason
// in error, when it could not be written whole.
bool AppendRunLog(const std::string& path, const RunRecord& record, std::string& error);

}  // namespace cli
