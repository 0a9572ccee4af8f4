// The flash job: one whole flashing run on the job's own thread, from opening the
// image to closing the session, through the flash engine one call at a time.
//
// It reports in two ways, fed from one place as the run goes:
// - events (job_events.h), a closed set of plain values in a documented order, through
//   the one callback set before Start;
// - process-wide values that the dialog reads without a lock (JobState, RemainingSize,
//   and the job's BytesProgrammed and ImageSize), and one identification text handed
//   over without waiting; LastStatus holds the status of each engine call as it returns.
// It shows its message boxes itself (through its box hook, by default the engine's
// message-box service) before it ends. After a failure (final states 3 to 5) it leaves
// the flash and the session open; the front end's clean-up (CleanUpAfterFailure) closes
// them once the thread has ended. The job reads the whole image into memory before the
// session opens and lets go of its file; it writes and verifies those bytes.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base_thread.h"
#include "block_writer.h"
#include "engine/default_engine.h"
#include "engine/engine.h"
#include "engine/message_box.h"
#include "flash_checksum.h"
#include "flash_layout.h"
#include "image_source.h"
#include "job_events.h"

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

// Written by the running job only; not reset when a new job starts (until it sets 0,
// the previous run's final state stands).
extern std::atomic<int32_t> JobState;
// Image bytes not programmed yet (not confirmed by the module); above 0 only while
// programming.
extern std::atomic<uint32_t> RemainingSize;
// The status of the latest engine call of the job.
extern std::atomic<int32_t> LastStatus;

// The NMEA switch sentence's body: sentence name and the loader's access code.
inline constexpr const char* kSwitchSentence = "$PSRF105,583";
inline constexpr uint32_t kFinalSpeed = 115200;
inline constexpr uint32_t kImageBlockSize = 4096;
inline constexpr uint32_t kMaxImagePath = 255;

// The speeds at which a module's firmware may speak NMEA, as the operator picks them;
// 57600 is the usual one.
inline constexpr const auto& kNmeaSpeedChoices = wire::kNmeaSpeeds;
inline constexpr uint32_t kDefaultNmeaSpeed = wire::kUsualNmeaSpeed;

// The identification text ("One AMD AM29LV400BB chip found"), from the job to the
// front end: the job never waits, the front end takes it when it looks.
void HandOverIdentification(const std::string& text);
std::optional<std::string> TakeIdentification();
// The identification text of a flash found ("Two AMD AM29LV800BB chips found").
std::string IdentificationText(const FlashFoundEvent& found);

// Opens a session on the engine the way the job does (the switch sentence, the final
// speed) on the port at path, for a module that speaks NMEA at nmeaSpeed. Returns the
// session's status.
int OpenJobSession(engine::Engine& engine, const std::string& path, uint32_t nmeaSpeed, uint32_t speed = kFinalSpeed);

// How a run goes; the defaults are the dialog's run.
struct JobOptions {
  EraseScope erase = EraseScope::kAll;
  // Compare each sector that the image covers with the image first (the module's CRC-32
  // and CRC-16 of the sector's image bytes), and erase (when not blank) and program only
  // those that differ; sectors beyond the image are left alone. The whole image is
  // compared at the end as always.
  bool skipIdentical = false;
  uint32_t speed = kFinalSpeed;  // line speed of the burner phase
  // Ask for the final check in stretches that the burner answers well within the link's
  // time-out, however large the image, and by CRC-32 where the burner offers it (the
  // command line's runs). The dialog's run asks for the CRC-16 in one request unless it
  // has other options.
  bool crcInStretches = false;
  // Large blocks when the burner offers them (block_writer.h); the dialog's run writes
  // 1024-byte pieces.
  BlockWrites blockWrites = BlockWrites::kOff;
};

// The module's CRC-16 of a range, asked for in its CrcStretches chained through the
// initial value. Stops early, with the status so far, when stop() turns true between
// stretches.
int DeviceCrc16(engine::Engine& engine, uint32_t offset, uint32_t length, uint16_t& crc,
                const std::function<bool()>& stop = {});

class CMyThread : public CBaseThread {
 public:
  // A job of the default engine (the dialog's), or of the engine given: one job at a
  // time per engine.
  explicit CMyThread(CMarovaleFlashDlg* owner, engine::Engine& engine = engine::DefaultEngine())
      : CBaseThread(owner), engine_(engine) {}
  ~CMyThread() override = default;

  // Accepts a path of 1 to 255 characters naming a readable regular file of at least
  // one byte; ImageFileSize then holds its size, and ImageSize too when no more than a
  // flash can hold (otherwise 0, as when it could not be measured: the run refuses
  // such an image before the session opens).
  bool SetImagePath(const char* path);
  uint64_t ImageFileSize() const { return imageFileSize_; }
  // The COM list index (-1: nothing selected); the port number is index + 1.
  void SetComIndex(int index) { comIndex_ = index; }
  // A device path to use instead of a port number (the command line's choice).
  void SetPortPath(const std::string& path) { portPath_ = path; }
  // The module's NMEA speed, instead of the default engine's NmeaSpeed (the command
  // line's choice).
  void SetNmeaSpeed(uint32_t speed) { nmeaSpeed_ = speed; }
  // Set before Start.
  void SetOptions(const JobOptions& options) { options_ = options; }
  // Receives every event of the run, on the job's thread (see job_events.h). Set before
  // Start.
  void SetEventHandler(std::function<void(const JobEvent&)> handler) { onEvent_ = std::move(handler); }
  // Shows the job's message boxes, on the job's thread; by default the engine's
  // message-box service. Set before Start.
  void SetMessageBoxes(engine::MessageBoxHandler boxes) { boxes_ = std::move(boxes); }

  uint32_t Run() override;

  // Asks a running job to stop after the exchange under way, without an error box: it
  // then ends in kJobFlashFailed with a FinishedEvent marked cancelled, which names the
  // phase and the flash offset it had reached (programming: the first byte not
  // confirmed; erasing: the sector it was to erase next). Cancelled(), StoppedState (the
  // job state it was in) and StoppedOffset say the same to a front end that polls. The
  // front end's clean-up closes the flash and ends the session as after any failure.
  void RequestCancel() { cancelRequested_ = true; }
  bool Cancelled() const { return cancelled_; }
  std::atomic<int32_t> StoppedState{0};
  std::atomic<uint32_t> StoppedOffset{0};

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
  std::atomic<uint32_t> ChipId{0};  // the loader's chip id, once the session is open
  // With skipIdentical, once compared: sectors that the image covers, and those of
  // them found identical and left alone.
  std::atomic<uint32_t> SectorsCovered{0};
  std::atomic<uint32_t> SectorsSkipped{0};
  // With block writes asked for, once programming is over: whether the burner took
  // them, the stream bytes sent (the compressed size), and the frames that the burner
  // refused and got again.
  std::atomic<bool> WroteInBlocks{false};
  std::atomic<uint64_t> BlockStreamBytes{0};
  std::atomic<uint32_t> BlockResends{0};

  // After a run that ended in 3, 4 or 5, once its thread has ended: as the free
  // CleanUpAfterFailure, for this job.
  void CleanUpAfterFailure();

 protected:
  // The image as the run read it, for a job whose run a test scripts.
  ImageRead& Image() { return image_; }

 private:
  // The one place where the run's state changes: feeds the values above and the
  // process-wide ones, then hands the event to the handler.
  void Report(const JobEvent& event);
  // Ends the run with outcome, at offset of the current phase: the FinishedEvent.
  void Finish(JobStateCode outcome, int status, uint32_t offset, bool cancelled = false);
  void Box(const engine::MessageBoxRequest& box) const;
  // The "Error" box with text, cut as every error box is.
  void ErrorBox(std::string_view text) const;
  // Ends the run: error box for status (unless 0), then the final state.
  uint32_t Fail(int status, JobStateCode state, uint32_t offset);
  // True when a stop was asked for: the run then ends here (cancelled, final state 5),
  // at offset in the current phase.
  bool StopHere(uint32_t offset);
  // The whole image into image_. Returns the run's return value when the run ended here
  // (the file does not open, is larger than any flash, or cannot be read).
  std::optional<uint32_t> ReadImage();
  // The run from the comparison on, with the image in memory; ends the run.
  uint32_t RunSkippingIdentical(uint32_t imageLength, BlockWriter& blocks);
  // Programs the ranges of the image (at the same flash offsets), in blocks when the run
  // writes in blocks, otherwise in pieces of kImageBlockSize; confirmed counts up with a
  // ProgrammingEvent as the module confirms. Returns the run's return value when the
  // run ended here (a failure or a stop).
  std::optional<uint32_t> Program(BlockWriter& blocks, const std::vector<Stretch>& ranges, uint32_t& confirmed);
  // Programs the ranges of the image (at the same flash offsets) in blocks and finishes
  // them; confirmed counts up with a ProgrammingEvent as the module confirms. Returns
  // the run's return value when the run ended here (a failure or a stop).
  std::optional<uint32_t> ProgramInBlocks(BlockWriter& blocks, const std::vector<Stretch>& ranges,
                                          const std::vector<uint8_t>& image, uint32_t& confirmed);
  // The module's checksum of the whole image against the image's, by checksum_; ends
  // the run.
  uint32_t Verify(uint32_t imageLength);

  char imagePath_[kMaxImagePath + 1] = {};
  int comIndex_ = -1;
  std::string portPath_;
  uint32_t nmeaSpeed_ = 0;
  JobOptions options_;
  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> cancelled_{false};
  std::function<void(const JobEvent&)> onEvent_;
  engine::MessageBoxHandler boxes_ = engine::ShowMessageBox;
  engine::Engine& engine_;
  FlashChecksum checksum_;  // how this run compares the flash with the image
  uint64_t imageFileSize_ = 0;
  ImageRead image_;
  JobPhase phase_ = JobPhase::kOpening;
};

// What a front end does after a run that ended in 3, 4 or 5, once the job's thread
// has ended: close the flash, end the session (or give the port back when there is
// none), close the default image source. Every step is harmless when its thing is not
// open.
void CleanUpAfterFailure();

}  // namespace job
