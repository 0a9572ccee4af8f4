/*
 * Translates each job event into the values that the dialog's timer polls: remaining bytes,
 * identification text and job state. Numbers cross between the threads as atomics, the text under
 * a mutex.
 */
#include "job_values.h"

#include <utility>
#include <variant>

#include "engine/message_box.h"
#include "job/flash_job.h"

namespace app {

void JobValues::Take(const job::JobEvent& event) {
  if (const auto* found = std::get_if<job::FlashFoundEvent>(&event)) {
    HandOverIdentification(job::IdentificationText(*found));
  } else if (const auto* programming = std::get_if<job::ProgrammingEvent>(&event)) {
    RemainingSize = programming->total - programming->confirmed;
  } else if (std::holds_alternative<job::VerifyingEvent>(event)) {
    RemainingSize = 0;
  } else if (const auto* finished = std::get_if<job::FinishedEvent>(&event); finished && finished->box) {
    // Shown before the final state is set: the dialog acts on it once the box is closed.
    engine::ShowMessageBox(finished->box->Request());
  }
  // Stored last, so a reader that sees the programming state also finds the remaining size set
  // above.
  JobState = job::JobStateAfter(event, JobState);
}

void JobValues::HandOverIdentification(const std::string& text) {
  std::lock_guard lock(identificationMutex_);
  identification_ = text;
}

// Leaves the slot empty, so a text is delivered once; one handed over before the previous was
// taken replaces it.
std::optional<std::string> JobValues::TakeIdentification() {
  std::lock_guard lock(identificationMutex_);
  return std::exchange(identification_, std::nullopt);
}

}  // namespace app
