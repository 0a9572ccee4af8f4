// What the operator dialog reads of its job while it runs, in the form that its timer
// reads: the job state and the image bytes not yet programmed as single atomic values,
// and the flash identification text handed over without waiting. The dialog feeds them
// from its job's events (Take, on the job's thread); the dialog's thread reads them.
//
// A failed run's box comes in its FinishedEvent: Take shows it through the message-box
// service, which returns once the operator has closed it, and only then sets the final
// state, so that the dialog acts on a failure once its box is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "job/job_events.h"

namespace app {

class JobValues {
 public:
  // Feeds the values from one event of the dialog's job.
  void Take(const job::JobEvent& event);

  // The job state (job::JobStateCode). Not reset when a new job starts: until the next
  // job's session opens, the previous run's final state stands.
  std::atomic<int32_t> JobState{0};
  // Image bytes not programmed yet (not confirmed by the module); above 0 only while
  // programming.
  std::atomic<uint32_t> RemainingSize{0};

  // The identification text ("One AMD AM29LV400BB chip found"), from the job's thread to
  // the dialog's: the job never waits, the dialog takes it when it looks.
  void HandOverIdentification(const std::string& text);
  std::optional<std::string> TakeIdentification();

 private:
  std::mutex identificationMutex_;
  std::optional<std::string> identification_;
};

}  // namespace app
