// What every marovaleflash subcommand shares: the port and speed options, the run log,
// quiet mode, the exit codes, and the outcome of a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "engine/message_box.h"
#include "flash_job.h"
#include "port_argument.h"

namespace cli {

// Exit codes. A write's codes are its job's final states; the other subcommands use
// the same numbers for the same kinds of outcome.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCrcFailed = 3;    // the module's CRC command failed
inline constexpr int kExitOpenFailed = 4;   // image, port, session or flash could not be opened
inline constexpr int kExitFlashFailed = 5;  // a flash operation or the file failed
inline constexpr int kExitImageChanged = 6; // write: verified, but the image file changed meanwhile
inline constexpr int kExitMismatch = 7;     // the flash and the file differ

struct CommonOptions {
  std::string port;  // the module's device path
  uint32_t nmeaSpeed = 57600;
  std::string logPath;  // empty: no run log
  bool quiet = false;   // no progress and no informational lines; results and errors stay
  // Line failures mended per request, block or piece before a run gives up (engine.h).
  uint32_t retries = job::kDefaultRetries;
};

// What a run did, for the run log.
struct RunOutcome {
  int exitCode = kExitOk;
  int status = 0;        // the engine status that decided it (0 when none failed)
  std::string text;      // what the run ended with, as the user saw it
  std::string image;     // the file written, read or compared; empty when none
  uint64_t size = 0;     // bytes of the image file (however large) or of the range
  // Of the bytes written, compared or read (write: the image as read before the session
  // opened, not the file as it is after the run); nothing when none were read.
  std::optional<uint16_t> crc;
  std::string sha256;    // 64 hex digits; empty when not known
  std::string part;      // "AMD AM29LV800BB" once the flash was identified
  uint32_t chipCount = 0;
  // write, when the burner took block writes: the stream bytes sent (the compressed
  // size) and the frames it refused and got again.
  struct BlockCounts {
    uint64_t streamBytes = 0;
    uint32_t resends = 0;
  };
  std::optional<BlockCounts> blocks;
  // Line failures that the run mended and went on from.
  uint32_t retries = 0;
};

// Where the command line's lines go: standard output and error, or, on a thread that
// writes one module of several at once, that module's sink (write_many.h). Every line
// passes through OutLine or ErrorLine, so each reaches its module's place whatever code
// prints it.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void Out(const std::string& line) = 0;
  virtual void Err(const std::string& line) = 0;
};

// While one lives, the calling thread's lines go to sink (nullptr: standard output and
// error).
class ThreadLines {
 public:
  explicit ThreadLines(LineSink* sink);
  ~ThreadLines();
  ThreadLines(const ThreadLines&) = delete;
  ThreadLines& operator=(const ThreadLines&) = delete;

 private:
  LineSink* previous_;
};

// A line for standard output.
void OutLine(const std::string& line);
// Every line for standard error goes through here: standard output is flushed first, so
// that where both go to one file the lines stay in the order they were written.
void ErrorLine(const std::string& line);

// A message box as the command line shows it: "<caption>: <text>" on standard error.
void BoxLine(const engine::MessageBoxRequest& box);

// An error line of the command line's own: "marovaleflash: text".
inline void Complain(const std::string& text) { ErrorLine("marovaleflash: " + text); }

// An informational line on standard output, left out in quiet mode.
inline void Say(const CommonOptions& options, const std::string& text) {
  if (!options.quiet) OutLine(text);
}

// The one way a run is refused or ends in failure: the outcome takes the exit code and
// the text, and the text goes to standard error as "marovaleflash: text".
void Refuse(RunOutcome& outcome, int exitCode, const std::string& text);
// A failed engine operation: "marovaleflash: what: <the status's text>", with the
// status in the outcome.
void Failure(RunOutcome& outcome, int exitCode, int status, const std::string& what);
// A run stopped by Ctrl-C or SIGTERM: "marovaleflash: interrupted what", exit code 128 +
// the signal's number.
void InterruptedExit(RunOutcome& outcome, const std::string& what);

// The exit code of a write whose job ended in finalState. The exit codes 3 to 7 are the
// job's final states; a verified image exits with 0, unless its file changed while it
// was written (6).
int JobExitCode(int32_t finalState, bool imageChanged);

}  // namespace cli
