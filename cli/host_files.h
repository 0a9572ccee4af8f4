// What the command line needs of the host system beyond the engine: the run log's
// whole-line append, the read command's output file that appears only once complete,
// why a port does not open, Ctrl-C and its kin during a run, and a run that outlives the
// reader of its output. host_files_posix.cpp and host_files_win32.cpp hold the two
// systems' ways of doing it.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// Appends text to the file at path (created if missing) with one write, so that lines
// of several processes never interleave; false with the reason in error.
bool AppendWhole(const std::string& path, const std::string& text, std::string& error);

// Where a read may put its output, decided before anything touches a module. A name
// that holds nothing yet, or a regular file, is its own target; a symbolic link is
// followed (also to a name that holds nothing yet), so that the file it leads to is
// replaced and the link stays. A device, a FIFO, a socket or a directory is refused:
// false, with the reason in error.
bool OutputTarget(const std::string& path, std::string& target, std::string& error);

// Why the port at path does not open, found by trying it as the engine does: no such
// device, busy with another program, no permission (naming the group to join), or
// not a serial port. Empty when it opens now or the reason is unknown.
std::string PortOpenProblem(const std::string& path);

// The file that a read writes into: a temporary name beside the real one, renamed
// only by Keep (replacing a file of that name); removed otherwise.
class PartialFile {
 public:
  explicit PartialFile(const std::string& path);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  bool Ok() const;
  bool Write(const uint8_t* data, uint32_t length);
  // Flushes to the disk and gives the file its real name.
  bool Keep();

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool kept_ = false;
};

// Called once at the start: a reader of standard output or standard error that goes
// away (a pipe into head) stops the printing, not the run. On POSIX SIGPIPE is ignored,
// so that a write into a closed pipe fails with EPIPE instead of ending the program,
// and the printing drops such writes.
void KeepRunningWithoutReaders();

// While one lives, Ctrl-C only sets a flag that Interrupted reports, so that a long run
// can stop after its current exchange, close the flash and end the session; so do
// SIGTERM and SIGHUP on POSIX (a hang-up counts as SIGTERM; while SIGHUP was ignored,
// under nohup, it stays ignored), and on Windows the console's closing, log-off and
// shutdown (as SIGTERM: Windows ends the process once the handler returns, so the
// handler waits while the run ends and the program returns). A second Ctrl-C or SIGTERM
// while that goes on ends the program at once, after printing againText to standard
// error; a second hang-up or close does not.
class InterruptGuard {
 public:
  explicit InterruptGuard(const std::string& againText = {});
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

bool Interrupted();
// The exit code of a run ended by the interrupt: 128 + the signal's number (130 for
// Ctrl-C, 143 for SIGTERM, a hang-up and the Windows console's closing).
int InterruptExitCode();

}  // namespace cli
