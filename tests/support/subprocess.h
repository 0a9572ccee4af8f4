// Running a program of ours as a user does, for tests: its arguments, its exit code,
// and everything it wrote to standard output and standard error.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
  int exitCode = -1;  // -1: killed by a signal or by the time-out
  std::string out;
  std::string err;
};

// Runs program with args to its end, stdin from /dev/null. After timeout, or as soon as
// its standard output holds stopWhenOut (when given), it gets stopSignal, and SIGKILL a
// few seconds later if it is still there. signalTwice: stopSignal goes twice in a row
// (a second Ctrl-C).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(120), int stopSignal = 9,
                         const std::string& stopWhenOut = {}, bool signalTwice = false);

}  // namespace test_support
