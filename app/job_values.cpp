#include "job_values.h"

#include <utility>
#include <variant>

#include "engine/message_box.h"
#include "job/flash_job.h"

namespace app {

void JobValues::Take(const job::JobEvent& event) {
  if (const auto* found = std::get_if<job::FlashFoundEvent>(&event)) {
    HandOverIdentification(job::IdentificationText(*found));
  } else if (std::holds_alternative<job::SessionOpenedEvent>(event)) {
    JobState = job::kJobFlashOpening;
  } else if (std::holds_alternative<job::ComparingEvent>(event)) {
    JobState = job::kJobComparing;
  } else if (std::holds_alternative<job::ErasingEvent>(event)) {
    JobState = job::kJobErasing;
  } else if (const auto* programming = std::get_if<job::ProgrammingEvent>(&event)) {
    RemainingSize = programming->total - programming->confirmed;
    JobState = job::kJobProgramming;
  } else if (std::holds_alternative<job::VerifyingEvent>(event)) {
    RemainingSize = 0;
  } else if (const auto* finished = std::get_if<job::FinishedEvent>(&event)) {
    if (finished->box) engine::ShowMessageBox(finished->box->Request());
    JobState = finished->outcome;
  }
}

void JobValues::HandOverIdentification(const std::string& text) {
  std::lock_guard lock(identificationMutex_);
  identification_ = text;
}

std::optional<std::string> JobValues::TakeIdentification() {
  std::lock_guard lock(identificationMutex_);
  return std::exchange(identification_, std::nullopt);
}

}  // namespace app
