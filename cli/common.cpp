/*
 * Decides where the command line's lines are printed and how a run's end becomes an exit code with
 * a text. Failure and InterruptedExit both finish in Refuse, which fills the outcome and prints
 * the same text through ErrorLine. A pointer kept per thread sends lines to a sink, or to the
 * standard streams while it is null.
 */
#include "common.h"

#include "engine/status_text.h"
#include "flash_job.h"
#include "host_files.h"

namespace cli {
namespace {

thread_local LineSink* threadSink = nullptr;

}  // namespace

// Keeps the sink that was current, so nested guards on a thread must end in reverse order of their
// making.
ThreadLines::ThreadLines(LineSink* sink) : previous_(threadSink) { threadSink = sink; }
ThreadLines::~ThreadLines() { threadSink = previous_; }

void OutLine(const std::string& line) {
  if (threadSink != nullptr) return threadSink->Out(line);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void BoxLine(const engine::MessageBoxRequest& box) {
  ErrorLine(std::string(box.caption) + ": " + std::string(box.text));
}

void ErrorLine(const std::string& line) {
  if (threadSink != nullptr) return threadSink->Err(line);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

static_assert(kExitCrcFailed == job::kJobCrcFailed && kExitOpenFailed == job::kJobOpenFailed &&
                  kExitFlashFailed == job::kJobFlashFailed && kExitImageChanged == job::kJobVerified &&
                  kExitMismatch == job::kJobCrcMismatch,
              "a write's exit codes are its job's final states");

void Refuse(RunOutcome& outcome, int exitCode, const std::string& text) {
  outcome.exitCode = exitCode;
  outcome.text = text;
  Complain(text);
}

void Failure(RunOutcome& outcome, int exitCode, int status, const std::string& what) {
  outcome.status = status;
  Refuse(outcome, exitCode, what + ": " + engine::StatusText(status));
}

void InterruptedExit(RunOutcome& outcome, const std::string& what) {
  Refuse(outcome, InterruptExitCode(), "interrupted " + what);
}

// A verified job with a changed image returns kJobVerified itself, which the assertion above ties
// to exit code 6.
int JobExitCode(int32_t finalState, bool imageChanged) {
  return finalState == job::kJobVerified && !imageChanged ? kExitOk : finalState;
}

}  // namespace cli
