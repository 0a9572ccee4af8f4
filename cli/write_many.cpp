/*
 * Writes one image through several ports in parallel and reduces the results to a table and one
 * exit code. RunWriteMany makes a PortRun for each port and starts WritePort on a thread for it;
 * the lines of the job arrive in the PortRun, from which Board draws while the main thread polls.
 * The done flag hands a run over: its outcome and seconds belong to the worker until done is set
 * and are read by the main thread only afterwards.
 */
#include "write_many.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "engine/status_text.h"
#include "host_files.h"
#include "module_session.h"
#include "progress.h"
#include "run_log.h"
#include "write_module.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// Lines of several threads on one standard output: whole lines, never interleaved.
std::mutex printMutex;

// One module's run: its lines, its latest state for the live view, and its result.
class PortRun final : public LineSink {
 public:
  PortRun(std::string port, bool printLines) : port_(std::move(port)), printLines_(printLines) {}

  // Lines of either kind show as the port's latest.
  void Out(const std::string& line) override { Take(line); }
  void Err(const std::string& line) override { Take(line); }

  const std::string& Port() const { return port_; }
  // Returns a copy made under the lock, as the worker may replace the string while the board is
  // being drawn.
  std::string Status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }

  // Neither outcome nor seconds has a lock: read them from another thread only once done is true.
  RunOutcome outcome;
  double seconds = 0;
  std::atomic<bool> done{false};

 private:
  // The two locks are taken one after the other, never nested, so a slow standard output does not
  // block Status() on mutex_.
  void Take(const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      status_ = line;
    }
    if (!printLines_) return;
    std::lock_guard lock(printMutex);
    std::printf("[%s] %s\n", port_.c_str(), line.c_str());
    std::fflush(stdout);
  }

  const std::string port_;
  const bool printLines_;
  mutable std::mutex mutex_;
  std::string status_ = "starting";
};

// The run's result from its outcome: the status that failed it, as its error box said,
// or what the run ended with.
std::string Result(const PortRun& run) {
  // A failing status takes precedence over the outcome's text. With exit code 4, no failing status
  // and the text "no image", the result is "failed (exit 4): no image".
  const RunOutcome& outcome = run.outcome;
  if (outcome.exitCode == kExitOk) return "verified";
  const std::string reason =
      outcome.status != engine::kStatusOk ? std::string("Error: ") + engine::StatusText(outcome.status) : outcome.text;
  return "failed (exit " + std::to_string(outcome.exitCode) + ")" + (reason.empty() ? "" : ": " + reason);
}

// Writes the module at run's port on this thread, its lines going to run.
void WritePort(PortRun& run, const CommonOptions& common, const std::string& image,
               const job::JobOptions& jobOptions) {
  ThreadLines lines(&run);
  // The options are shared by all the threads, so the port is set in a copy.
  CommonOptions options = common;
  std::string error;
  const std::optional<std::string> port = ParsePortArgument(run.Port(), error);
  // The system clock gives the record its time of day; the steady clock measures the duration,
  // which a clock adjustment must not distort.
  const auto started = std::chrono::system_clock::now();
  const auto start = Clock::now();
  if (!port) {
    Refuse(run.outcome, kExitUsage, error);
  } else {
    options.port = *port;
    engine::Engine engine;
    ProgressView view(false);
    WriteModule(engine, options, image, jobOptions, view, run.outcome);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A log that cannot be written brings a complaint but leaves the outcome, and so the exit code,
  // as it is.
  if (!options.logPath.empty() &&
      !AppendRunLog(options.logPath, RunRecord{"write", run.Port(), run.outcome, started, run.seconds}, error)) {
    Complain("cannot append to the run log " + options.logPath + ": " + error);
  }
  // Must stay the last step: from here on the main thread may read outcome and seconds, and it
  // waits until every run gets here.
  run.done = true;
}

// The live view on a terminal: one line per port, redrawn in place.
class Board {
 public:
  explicit Board(const std::list<PortRun>& runs) : runs_(runs) {
    for (const PortRun& run : runs_) width_ = std::max(width_, run.Port().size());
  }
  void Draw() {
    // Each row ends in a newline, so the cursor rests below the block: with 3 ports it goes up 3
    // lines to overwrite it. The first draw has nothing to go back over.
    if (drawn_) std::printf("\x1b[%zuA", runs_.size());
    for (const PortRun& run : runs_) {
      const std::string text = run.done ? Result(run) : run.Status();
      // Clearing the row first keeps the tail of a longer, earlier text from showing behind a
      // shorter one.
      std::printf("\r\x1b[K%-*s  %s\n", static_cast<int>(width_), run.Port().c_str(), text.c_str());
    }
    std::fflush(stdout);
    drawn_ = true;
  }

 private:
  const std::list<PortRun>& runs_;
  size_t width_ = 4;
  bool drawn_ = false;
};

// Call it only when all runs are done. The widths start at 4, the length of the headings "port"
// and "part"; the time takes 6 characters plus " s", which matches the 8 of its heading.
void PrintSummary(const std::list<PortRun>& runs) {
  size_t portWidth = 4;
  size_t partWidth = 4;
  for (const PortRun& run : runs) {
    portWidth = std::max(portWidth, run.Port().size());
    partWidth = std::max(partWidth, run.outcome.part.size());
  }
  const int p = static_cast<int>(portWidth);
  const int q = static_cast<int>(partWidth);
  std::printf("\n%-*s  %-*s  %8s  %s\n", p, "port", q, "part", "time", "result");
  for (const PortRun& run : runs) {
    std::printf("%-*s  %-*s  %6.1f s  %s\n", p, run.Port().c_str(), q,
                run.outcome.part.empty() ? "-" : run.outcome.part.c_str(), run.seconds, Result(run).c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int RunWriteMany(const std::vector<std::string>& ports, const CommonOptions& options, const std::string& image,
                 const job::JobOptions& jobOptions) {
  // Output has three modes: quiet shows neither board nor lines, a terminal gets the board, and
  // anything else gets lines with the port in front.
  const bool live = !options.quiet && IsTerminal(stdout);
  std::list<PortRun> runs;  // a PortRun stays where it is: its thread holds it
  for (const std::string& port : ports) runs.emplace_back(port, !options.quiet && !live);

  InterruptGuard guard(InterruptedAgainText(ports));
  std::vector<std::thread> threads;
  for (PortRun& run : runs) {
    // std::thread copies its arguments unless they are wrapped, and a PortRun cannot be copied.
    // The references stay valid because the threads are joined before this function returns.
    threads.emplace_back(WritePort, std::ref(run), std::cref(options), std::cref(image), std::cref(jobOptions));
  }
  Board board(runs);
  while (!std::all_of(runs.begin(), runs.end(), [](const PortRun& run) { return run.done.load(); })) {
    if (live) board.Draw();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  for (std::thread& thread : threads) thread.join();
  // The loop ends without drawing the last run's result, so one more draw is needed.
  if (live) board.Draw();

  PrintSummary(runs);
  const auto failing = [](const PortRun& run) { return run.outcome.exitCode != kExitOk; };
  // Searches in the order of the ports, not of time: if the second of three ends with 5 and the
  // third with 4, the code is 5, even if the third failed earlier.
  const auto failed = std::find_if(runs.begin(), runs.end(), failing);
  if (failed == runs.end()) return kExitOk;
  Complain(std::to_string(std::count_if(runs.begin(), runs.end(), failing)) + " of " + std::to_string(runs.size()) +
           " modules failed; exit code " + std::to_string(failed->outcome.exitCode) + " is that of " +
           failed->Port() + ", the first failing port in the order given");
  return failed->outcome.exitCode;
}

}  // namespace cli
