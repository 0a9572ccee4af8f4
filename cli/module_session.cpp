#include "module_session.h"

#include <cstdio>

#include "engine/serial_port.h"
#include "engine/session.h"
#include "engine/status_text.h"
#include "flash_job.h"
#include "host_files.h"

namespace cli {

int Failure(RunOutcome& outcome, int exitCode, int status, const std::string& what) {
  outcome.exitCode = exitCode;
  outcome.status = status;
  outcome.text = what + ": " + engine::StatusText(status);
  Complain(outcome.text);
  return exitCode;
}

bool ModuleSession::Open(const CommonOptions& options, RunOutcome& outcome) {
  opened_ = true;
  engine::NmeaSpeed = options.nmeaSpeed;
  const int session = job::OpenJobSession(options.port.number, options.port.number > 0 ? "" : options.port.path);
  if (session != engine::kStatusOk) {
    Failure(outcome, kExitOpenFailed, session, "cannot open a session on " + options.port.path);
    if (const std::string problem = session == engine::kStatusPortOpenError ? PortOpenProblem(options.port.path) : "";
        !problem.empty()) {
      Complain(problem);
      outcome.text += " (" + problem + ")";
    }
    return false;
  }
  const int open = engine::FlashOpen(0, 0, chipCount_, storage_.descriptor);
  if (open != engine::kStatusOk) {
    Failure(outcome, kExitOpenFailed, open, "cannot open the flash");
    return false;
  }
  outcome.part = PartText();
  outcome.chipCount = chipCount_;
  return true;
}

void ModuleSession::Close() {
  if (!opened_) return;
  opened_ = false;
  engine::FlashClose();
  if (engine::SessionClose() == engine::kStatusSessionNotStarted) engine::PortClose();
}

std::string ModuleSession::PartText() const {
  return std::string(storage_.descriptor.maker_name) + " " + storage_.descriptor.part_name;
}

}  // namespace cli
