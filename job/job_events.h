// What a flash job reports while it runs: a closed set of plain values, delivered one
// at a time, in order, through the one callback set on the job before it starts
// (CMyThread::SetEventHandler). The callback runs on the job's thread; the job waits
// for it, so it should return quickly and must not wait for the thread that waits for
// the job.
//
// The order of one run (every run ends with exactly one FinishedEvent, the last event):
//
//   [SessionOpened [FlashFound  work]]  Finished
//
//   work, a plain run:
//     Erasing(0 of m)  Erasing(1 of m) .. Erasing(m of m)
//     Programming(0 of total)  Programming(c1 of total) .. Programming(total of total)
//     Verifying
//   work, a run that skips identical sectors:
//     Comparing(0 of s)  Comparing(1 of s) .. Comparing(s of s)
//     Erasing(0 of m)  Erasing(i of m) for each sector that needs an erase, i rising
//     Programming(p of total) .. Programming(total of total)
//     Verifying
//
// A run may end early, after any event: Finished then follows at once. Nothing comes
// after Finished. Within a phase the figures only grow: Erasing numbers its sectors
// from 1 up, Comparing counts compared and identical sectors up, Programming counts the
// bytes that the module confirmed up to the image's length; a run that skips identical
// sectors starts Programming at the bytes found identical; a run that writes in blocks
// (block_writer.h) confirms each block once the burner has taken the next one, and the
// last one at the finish. In a plain run the first
// Erasing event (sector 0) follows the blank check, m 0 when the image's area was
// blank; in a run that skips identical sectors m counts the sectors that differ, and a
// sector found blank is not erased, so its number is passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "engine/message_box.h"
#include "engine/status_text.h"
#include "speed_pick.h"

namespace job {

// The session is open and the burner runs.
struct SessionOpenedEvent {
  uint32_t chipId = 0;     // the loader's chip id
  uint32_t lineSpeed = 0;  // the burner phase's line speed (the one asked for, or the fallback, or the one picked)
  std::optional<SpeedPick> speedPick = std::nullopt;  // how it was picked, for a run of kAutoSpeed
};

// The burner identified the flash.
struct FlashFoundEvent {
  std::string maker;   // "AMD"
  std::string part;    // "AM29LV800BB"
  uint32_t chipCount = 0;  // 1, or 2 on a 32-bit bus
  uint64_t flashSize = 0;  // bytes of all chips together
};

// Comparing the sectors that the image covers with the image.
struct ComparingEvent {
  uint32_t compared = 0;   // sectors compared so far
  uint32_t sectors = 0;    // sectors that the image covers
  uint32_t identical = 0;  // of those compared, the ones found identical (left alone)
};

// Erasing: sector 0 announces the phase, then each sector is announced before its
// erase.
struct ErasingEvent {
  uint32_t sector = 0;   // 1 to sectors, 0 when the phase begins
  uint32_t sectors = 0;  // sectors that this run may erase
  uint32_t offset = 0;   // the flash offset of the sector (0 when the phase begins)
};

// Programming: bytes that the module confirmed as written (or found identical), of the
// image's length.
struct ProgrammingEvent {
  uint32_t confirmed = 0;
  uint32_t total = 0;
  // Times so far in the run that a lost or garbled frame was mended (JobOptions::retries).
  uint32_t retries = 0;
  // The line speed now, when a run of kAutoSpeed stepped down after line failures (0:
  // the speed at which the session opened, or another run).
  uint32_t steppedDownTo = 0;
};

// The whole image is in the flash; the module computes its CRC-16 over it.
struct VerifyingEvent {
  uint32_t length = 0;
};

// What the job was doing when it ended: opening the image, the session and the flash;
// checking the flash found (the image's size, the blank check, the sector map); or the
// phase of the latest Comparing, Erasing, Programming or Verifying event.
enum class JobPhase { kOpening, kChecking, kComparing, kErasing, kProgramming, kVerifying };

// The end of the run.
struct FinishedEvent {
  int32_t outcome = 0;  // the final job state (JobStateCode 3 to 7)
  // The status of the engine call that failed; 0 when none did (verified, CRCs
  // differ, image refused or not readable, cancelled).
  engine::Status status = 0;
  JobPhase phase = JobPhase::kOpening;
  // The flash offset that the run had reached: for a failure the start of what the
  // failing step worked on (sector, block or range; for a block write the write unit
  // that the burner names as failed); for a cancelled run the first byte
  // not done (the sector it was to compare or erase next, the first byte not
  // confirmed); after a verification the image's length.
  uint32_t offset = 0;
  bool cancelled = false;  // stopped on request (outcome kJobFlashFailed, no box)
  // The box that tells the operator why the run failed, for the front end to show: the
  // error box (caption "Error", the status's text cut as every error box is), or the
  // application's box when the image file does not open. None for a run that reached
  // its CRC comparison, and for a cancelled one.
  struct Box {
    std::string text;
    std::string caption;
    engine::BoxIcon icon = engine::BoxIcon::kInformation;

    engine::MessageBoxRequest Request() const { return {text, caption, icon}; }
  };
  std::optional<Box> box = std::nullopt;
  // How the image went over the line: in blocks (the burner took block writes), the
  // stream bytes sent (the compressed size, each block once) and the write-block frames
  // that the burner refused and got again.
  bool wroteInBlocks = false;
  uint64_t streamBytes = 0;
  uint32_t resends = 0;
  // Times that the run brought the burner back in step after a lost or garbled frame,
  // and went on.
  uint32_t retries = 0;
};

using JobEvent = std::variant<SessionOpenedEvent, FlashFoundEvent, ComparingEvent, ErasingEvent, ProgrammingEvent,
                              VerifyingEvent, FinishedEvent>;

}  // namespace job
