// How the command line shows a long operation: on a terminal one live line (phase,
// bar, percentage, bytes done and total, rate, time left), redrawn in place on standard
// output; otherwise plain lines through OutLine (common.h), one per phase change and one
// per 10 % of progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

class ProgressView {
 public:
  // live: redraw one line in place (standard output is a terminal); otherwise plain
  // lines.
  explicit ProgressView(bool live);
  ~ProgressView();

  // The current phase and, for phases with a size (total above 0), the bytes done.
  // retries: the line failures mended so far in the run, shown when there are any.
  void Show(const std::string& phase, uint64_t done = 0, uint64_t total = 0, uint32_t retries = 0);
  // Prints a line of its own (ending the live line first).
  void Line(const std::string& text);
  // Ends the live line, if one is shown.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  std::string LiveText(uint64_t done, uint64_t total, uint32_t retries) const;

  bool live_;
  bool lineOpen_ = false;
  size_t lastWidth_ = 0;
  std::string phase_;
  int lastTenth_ = -1;
  uint32_t lastRetries_ = 0;
  Clock::time_point phaseStart_;
};

// "1 line failure mended, 3 line failures mended": the run's retries, for the progress
// and the end of a run.
std::string RetriesLine(uint32_t retries);

// True when the stream is a terminal.
bool IsTerminal(std::FILE* stream);

}  // namespace cli
