// A session with the module's flash open, for the bench subcommands: opened the way
// the flash job opens it, and always closed again (flash, session, port), so that the
// module returns to its NMEA firmware whatever happened in between.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common.h"
#include "engine/engine.h"

namespace cli {

class ModuleSession {
 public:
  ModuleSession() = default;
  ~ModuleSession() { Close(); }
  ModuleSession(const ModuleSession&) = delete;
  ModuleSession& operator=(const ModuleSession&) = delete;

  // Opens the session, with the burner at speed bit/s (115200 instead, with a warning,
  // when the module's chip misses it), and the flash. On failure it says why on standard
  // error, fills the outcome (exit 4) and returns false; the destructor still gives
  // everything back.
  bool Open(const CommonOptions& options, uint32_t speed, RunOutcome& outcome);
  // Closes the flash and ends the session (or gives the port back when no session
  // was opened), and tells the line failures that the session mended, if any. Harmless
  // when nothing is open.
  void Close();

  // The engine that works the module's port.
  engine::Engine& Engine() { return engine_; }
  const engine::FlashDescriptor& Descriptor() const { return storage_.descriptor; }
  uint32_t ChipCount() const { return chipCount_; }
  // Bytes of the whole flash, all chips together.
  uint32_t TotalSize() const { return storage_.descriptor.flash_size * chipCount_; }
  std::string PartText() const;

 private:
  engine::Engine engine_;
  engine::FlashDescriptorStorage storage_;
  uint32_t chipCount_ = 0;
  bool opened_ = false;
  // Where Close tells the line failures mended (the run log), and whether it says so.
  RunOutcome* outcome_ = nullptr;
  bool quiet_ = false;
};

// The line that a second Ctrl-C prints before the program ends at once, naming the
// port (or each of several ports) that reset brings back.
std::string InterruptedAgainText(const std::vector<std::string>& ports);

// Whether a session that failed with this status never reached the resident loader
// although the port opened: no firmware took the switch, so a burner of an earlier run
// may be in the way.
bool NoFirmwareAnswered(const engine::Engine& engine, int sessionStatus);

// After a session could not be opened: looks for a burner that an interrupted run left
// running, at speed and at 115200 bit/s, and ends its session. Says what it found;
// true when it ended one (the module is back in its firmware, so opening again may
// work). The port must be closed.
bool RecoverAfterFailedOpen(const std::string& port, uint32_t speed, bool quiet);
// The warning when the module's chip does not reach the speed asked for: "warning: chip
// 0x23 does not reach 460800 bit/s within 3 %; <doing> at 115200 bit/s".
void WarnOfSpeedFallback(uint8_t chipId, uint32_t asked, uint32_t lineSpeed, const std::string& doing);

// After RecoverAfterFailedOpen found nothing: where to look next.
void SayResetHint(const std::string& port);

}  // namespace cli
