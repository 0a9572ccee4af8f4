/*
 * Renders progress in one of two ways, chosen at construction. Show restarts the clock when the
 * phase name changes, then either redraws one terminal line built by LiveText or prints a plain
 * line once the tenth of progress has moved. Line and the destructor go through Finish, which
 * closes an open live line so that later output starts on a fresh one.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "common.h"

namespace cli {
namespace {

constexpr int kBarWidth = 24;

std::string Bytes(uint64_t count) {
  char text[32];
  if (count >= 10 * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(count) / (1024 * 1024));
  } else if (count >= 10 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(count) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 " B", count);
  }
  return text;
}

std::string Duration(double seconds) {
  char text[32];
  // Rounds before the form is chosen, so that 59.6 seconds reads 1:00 and not 60 s.
  const long whole = static_cast<long>(seconds + 0.5);
  if (whole >= 60) {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld s", whole);
  }
  return text;
}

}  // namespace

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

ProgressView::ProgressView(bool live) : live_(live), phaseStart_(Clock::now()) {}

ProgressView::~ProgressView() { Finish(); }

std::string RetriesLine(uint32_t retries) {
  return std::to_string(retries) + (retries == 1 ? " line failure mended" : " line failures mended");
}

std::string ProgressView::LiveText(uint64_t done, uint64_t total, uint32_t retries) const {
  const double seconds = std::chrono::duration<double>(Clock::now() - phaseStart_).count();
  if (total == 0) return phase_ + "  " + Duration(seconds);
  // Capped at 1, so that the number of dots below cannot go negative when done passes total; half
  // way fills 12 of the 24 places.
  const double fraction = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  char text[256];
  // In the first 0.2 seconds the rate stays 0, which also leaves out the time left and so avoids a
  // division by zero.
  const double rate = seconds > 0.2 ? static_cast<double>(done) / seconds : 0;
  std::string left = rate > 0 && done < total ? Duration(static_cast<double>(total - done) / rate) + " left" : "";
  std::snprintf(text, sizeof text, "%-18s [%s] %3d %%  %s / %s  %s/s  %s", phase_.c_str(), bar.c_str(),
                static_cast<int>(fraction * 100), Bytes(done).c_str(), Bytes(total).c_str(),
                Bytes(static_cast<uint64_t>(rate)).c_str(), left.c_str());
  return retries > 0 ? text + ("  " + RetriesLine(retries)) : text;
}

void ProgressView::Show(const std::string& phase, uint64_t done, uint64_t total, uint32_t retries) {
  const bool newPhase = phase != phase_;
  if (newPhase) {
    phase_ = phase;
    phaseStart_ = Clock::now();
    lastTenth_ = -1;
  }
  if (live_) {
    std::string text = LiveText(done, total, retries);
    const size_t width = text.size();
    // A carriage return erases nothing: the spaces cover the tail of a longer line shown before.
    if (width < lastWidth_) text.append(lastWidth_ - width, ' ');
    std::printf("\r%s", text.c_str());
    lastWidth_ = width;
    lineOpen_ = true;
    std::fflush(stdout);
    return;
  }
  const int tenth = total > 0 ? static_cast<int>(done * 10 / total) : -1;
  // Comes before the early return, so that a mended failure is told even when the tenth has not
  // moved. The count runs across phases and is not reset with them.
  if (retries > lastRetries_) {
    lastRetries_ = retries;
    OutLine(RetriesLine(retries));
  }
  if (!newPhase && tenth == lastTenth_) return;
  lastTenth_ = tenth;
  if (total > 0) {
    // The percentage of the bytes shown, so that the two agree.
    const int percent = static_cast<int>(std::min(done, total) * 100 / total);
    // The phase brings its own separator: "Reading.." gives "Reading..50 % (2048 B of 4096 B)".
    OutLine(phase_ + std::to_string(percent) + " % (" + Bytes(done) + " of " + Bytes(total) + ")");
  } else {
    OutLine(phase_);
  }
}

void ProgressView::Line(const std::string& text) {
  Finish();
  OutLine(text);
}

void ProgressView::Finish() {
  if (!lineOpen_) return;
  std::printf("\n");
  std::fflush(stdout);
  lineOpen_ = false;
  lastWidth_ = 0;
}

}  // namespace cli
