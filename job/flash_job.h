// The flash job: one whole flashing run on the job's own thread, from opening the
// image to closing the session, through its engine one call at a time.
//
// It reports through events (job_events.h) only: a closed set of plain values in a
// documented order, handed to the one callback set before Start. The job's state and
// counters are its own; a failure's box comes to the front end in the FinishedEvent,
// and the front end shows it. After a failure (final states 3 to 5) the job leaves the
// flash and the session open; the front end's clean-up (CleanUpAfterFailure) closes
// them once the thread has ended. The job reads the whole image into memory before the
// session opens and lets go of its file; it writes and verifies those bytes.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base_thread.h"
#include "block_writer.h"
#include "engine/default_engine.h"
#include "engine/engine.h"
#include "flash_checksum.h"
#include "flash_layout.h"
#include "image_source.h"
#include "job_events.h"
#include "speed_pick.h"

namespace job {

// Job states. 3 to 7 are final: every run ends with exactly one of them.
enum JobStateCode : int32_t {
  kJobFlashOpening = 0,    // the session is open; the flash is opened next
  kJobErasing = 1,         // the blank check has answered; erasing if needed
  kJobProgramming = 2,     // programming, then the device CRC
  kJobCrcFailed = 3,       // the device CRC command failed
  kJobOpenFailed = 4,      // the image, the session or the flash could not be opened, or the image exceeds the flash
  kJobFlashFailed = 5,     // reading the image, blank check, sector lookup, erase or write failed
  kJobVerified = 6,        // programmed and the CRCs matched
  kJobCrcMismatch = 7,     // programmed and the CRCs differed
  kJobComparing = 8,       // comparing the image's sectors with the flash (skipping identical ones)
};

inline bool IsFinalJobState(int32_t state) { return state >= kJobCrcFailed && state <= kJobCrcMismatch; }

// The NMEA switch sentence's body: sentence name and the loader's access code.
inline constexpr const char* kSwitchSentence = "$PSRF105,583";
inline constexpr uint32_t kFinalSpeed = 115200;
inline constexpr uint32_t kMaxImagePath = 255;

// The speeds at which a module's firmware may speak NMEA, as the operator picks them;
// 57600 is the usual one.
inline constexpr const auto& kNmeaSpeedChoices = wire::kNmeaSpeeds;
inline constexpr uint32_t kDefaultNmeaSpeed = wire::kUsualNmeaSpeed;

// The identification text of a flash found ("Two AMD AM29LV800BB chips found").
std::string IdentificationText(const FlashFoundEvent& found);

// The job state that an event leaves, from state before it: a session opened, comparing,
// erasing, programming, or the run's outcome; the other events leave it as it is.
int32_t JobStateAfter(const JobEvent& event, int32_t state);

// Opens a session on the engine the way the job does (the switch sentence, the final
// speed) on the port at path, for a module that speaks NMEA at nmeaSpeed. Returns the
// session's status. With speed kAutoSpeed the session opens at kFinalSpeed and the
// burner then moves to the fastest speed that passes a try (PickLineSpeed, with the
// adapter's largest speed when known, else 0); pick, when given, tells how. A try that
// lost the burner fails the opening (kStatusCommunicationError).
engine::Status OpenJobSession(engine::Engine& engine, const std::string& path, uint32_t nmeaSpeed,
                              uint32_t speed = kFinalSpeed, SpeedPick* pick = nullptr, uint32_t adapterMaxSpeed = 0);

// Line failures mended for each request, block or piece, where a front end asks for
// retries (JobOptions::retries): three tries, as the bench tools that users trust make.
inline constexpr uint32_t kDefaultRetries = 3;

// How a run goes; the defaults are those of the plain run: the whole flash erased when
// the image's area is not blank, 1024-byte writes, the CRC-16 in one request.
struct JobOptions {
  EraseScope erase = EraseScope::kAll;
  // Compare each sector that the image covers with the image first (the module's CRC-32
  // and CRC-16 of the sector's image bytes), and erase (when not blank) and program only
  // those that differ; sectors beyond the image are left alone. The whole image is
  // compared at the end as always.
  bool skipIdentical = false;
  uint32_t speed = kFinalSpeed;  // line speed of the burner phase, or kAutoSpeed
  // The largest speed that the port's adapter carries, when known (0: not known); a
  // speed picked by trying stays at or below it.
  uint32_t adapterMaxSpeed = 0;
  // The final check: in stretches that the burner answers well within the link's
  // time-out, however large the image, and by CRC-32 where the burner offers it (the
  // command line's runs); otherwise the CRC-16 of the whole image in one request (the
  // dialog's run).
  bool crcInStretches = false;
  // Large blocks when the burner offers them (block_writer.h), else 1024-byte pieces.
  BlockWrites blockWrites = BlockWrites::kOff;
  // The speed at which the module's firmware speaks NMEA: where the session starts.
  uint32_t nmeaSpeed = kDefaultNmeaSpeed;
  // A frame lost or garbled on the line after the flash is open is mended and the run
  // goes on, up to this many times for each request, block or piece (engine.h,
  // write_mending.h); 0 ends the run at the first such failure.
  uint32_t retries = 0;
  // Resume an interrupted write: the sectors are compared with the image, as when
  // skipping identical ones, up to the first that differs; that one and every one after
  // it is written without comparing.
  bool resume = false;
};

class CMyThread : public CBaseThread {
 public:
  // A job of the default engine (the dialog's), or of the engine given: one job at a
  // time per engine.
  explicit CMyThread(engine::Engine& engine = engine::DefaultEngine()) : engine_(engine) {}
  ~CMyThread() override = default;

  // Accepts a path of 1 to 255 characters naming a readable regular file of at least
  // one byte; ImageFileSize then holds its size, and ImageSize too when no more than a
  // flash can hold (otherwise 0, as when it could not be measured: the run refuses
  // such an image before the session opens).
  bool SetImagePath(const char* path);
  uint64_t ImageFileSize() const { return imageFileSize_; }
  // The device path of the module's port. Set before Start.
  void SetPortPath(const std::string& path) { portPath_ = path; }
  // Set before Start.
  void SetOptions(const JobOptions& options) { options_ = options; }
  // Receives every event of the run, on the job's thread (see job_events.h). Set before
  // Start.
  void SetEventHandler(std::function<void(const JobEvent&)> handler) { onEvent_ = std::move(handler); }

  // The thread's exit code is the run's Status: kStatusOk for a verified image, else
  // the status of the engine call that failed, or the host's code for how the run ended
  // (the image, a CRC mismatch, a stop on request).
  uint32_t Run() override;

  // Asks a running job to stop after the exchange under way, without an error box: it
  // then ends in kJobFlashFailed with a FinishedEvent marked cancelled, which names the
  // phase and the flash offset it had reached (programming: the first byte not
  // confirmed; erasing: the sector it was to erase next). The front end's clean-up
  // closes the flash and ends the session as after any failure.
  void RequestCancel() { cancelRequested_ = true; }

  // The job's state (JobStateCode): 0 until the run's first event, then as its events
  // say; a final state once the FinishedEvent has been handed over.
  int32_t State() const { return state_; }

  const char* ImagePath() const { return imagePath_; }
  // Once the run has read its image (before the session opens), and after its thread
  // has ended: the bytes it wrote, their facts, CRC-16 and SHA-256 (ImageChange checks
  // the file against them).
  const ImageRead& ImageBytes() const { return image_; }
  std::atomic<uint32_t> ImageSize{0};
  std::atomic<uint32_t> BytesProgrammed{0};
  std::atomic<int32_t> CrcMatched{0};
  // The burner phase's line speed, once the session is open (the speed asked for, or
  // the fallback when the module's chip does not reach it).
  std::atomic<uint32_t> LineSpeed{0};

  // After a run that ended in 3, 4 or 5, once its thread has ended: closes the flash and
  // ends the session, or gives the port back when there is none.
  void CleanUpAfterFailure();

 protected:
  // The image as the run read it, for a job whose run a test scripts.
  ImageRead& Image() { return image_; }
  // The one place where the run's state changes: feeds the values above, then hands the
  // event to the handler.
  void Report(const JobEvent& event);

 private:
  // Ends the run with outcome, at offset of the current phase, with the box for the
  // front end to show (if any): the FinishedEvent.
  void Finish(JobStateCode outcome, engine::Status status, uint32_t offset, std::optional<FinishedEvent::Box> box = {},
              bool cancelled = false);
  // Ends the run with the "Error" box for text, cut as every error box is; returns
  // ended, the run's status.
  engine::Status FailWith(std::string_view text, JobStateCode state, uint32_t offset, engine::Status ended);
  // Ends the run: error box for status, then the final state. Returns status.
  engine::Status Fail(engine::Status status, JobStateCode state, uint32_t offset);
  // True when a stop was asked for: the run then ends here (cancelled, final state 5),
  // at offset in the current phase.
  bool StopHere(uint32_t offset);
  // The whole image into image_. Returns the run's status when the run ended here (the
  // file does not open, is larger than any flash, or cannot be read).
  std::optional<engine::Status> ReadImage();
  // The run, to its status.
  engine::Status Work();
  // The plan of a plain run: the blank check, and when the image's area is not blank the
  // erase plan from the sector map. Returns the run's status when it ended here.
  std::optional<engine::Status> PlanPlainRun(uint32_t imageLength, WritePlan& plan);
  // The plan of a run that skips identical sectors: each sector that the image covers
  // compared with the image. Returns the run's status when it ended here.
  std::optional<engine::Status> PlanSkippingIdentical(uint32_t imageLength, WritePlan& plan);
  // Carries the plan out: erases its sectors, programs its ranges through writer, and
  // verifies; ends the run.
  engine::Status CarryOut(const WritePlan& plan, uint32_t imageLength, BlockWriter& writer);
  // Programs the plan's ranges through writer, mending lost frames while retries are
  // left; confirmed counts the bytes that the module confirmed.
  BlockResult Program(const WritePlan& plan, uint32_t imageLength, BlockWriter& writer, uint32_t& confirmed);
  uint32_t RetriesSoFar() const { return engine_.RetriesMade() - retriesAtStart_; }
  // The module's checksum of the whole image against the image's, by checksum_, in
  // stretches or (inStretches false) as the CRC-16 of one request; ends the run.
  engine::Status Verify(uint32_t imageLength, bool inStretches);

  char imagePath_[kMaxImagePath + 1] = {};
  std::string portPath_;
  JobOptions options_;
  std::atomic<bool> cancelRequested_{false};
  std::atomic<int32_t> state_{0};
  std::function<void(const JobEvent&)> onEvent_;
  engine::Engine& engine_;
  FlashChecksum checksum_;  // how this run compares the flash with the image
  uint64_t imageFileSize_ = 0;
  ImageRead image_;
  JobPhase phase_ = JobPhase::kOpening;
  // How the image went over the line, for the FinishedEvent.
  bool wroteInBlocks_ = false;
  uint64_t streamBytes_ = 0;
  uint32_t resends_ = 0;
  uint32_t retriesAtStart_ = 0;  // the engine's count when the run started
  SectorMap map_;                // the flash's sector map, once a step of the run read it
};

}  // namespace job
