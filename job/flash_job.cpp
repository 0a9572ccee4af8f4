/*
 * Runs one programming job on its own thread, from reading the image to comparing checksums. Work
 * reads the image, opens session and flash, and has one of two planners fill a WritePlan; CarryOut
 * then erases, Program writes and mends line failures, and Verify compares and closes. Progress
 * leaves through Report, which updates the public fields and state_ before calling onEvent_. Each
 * way out of Work has reported one FinishedEvent by then, so a helper that ends the run reports
 * first and its caller only returns. Cancelling is polled between steps through cancelRequested_.
 */
#include "flash_job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <variant>

#include "engine/engine.h"
#include "engine/flash_commands.h"
#include "engine/session.h"
#include "engine/status_text.h"
#include "image_probe.h"
#include "write_mending.h"

namespace job {

namespace {

// One call operator per alternative, for std::visit.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

// The "Error" box of a failure, its text cut as every error box's is.
FinishedEvent::Box ErrorBox(std::string_view text) { return {engine::ErrorBoxText(text), "Error"}; }

}  // namespace

std::string IdentificationText(const FlashFoundEvent& found) {
  char text[3 * engine::kFlashNameSize];
  std::snprintf(text, sizeof text, "%s %s %s %s found", found.chipCount == 1 ? "One" : "Two", found.maker.c_str(),
                found.part.c_str(), found.chipCount == 1 ? "chip" : "chips");
  return text;
}

// Stores the path and looks at the file's size without reading its contents. A file above
// kLargestFlashBytes gets ImageSize 0 but can still be accepted here; ReadImage turns it down
// later with its true size.
bool CMyThread::SetImagePath(const char* path) {
  if (path == nullptr || path[0] == '\0' || std::strlen(path) > kMaxImagePath) return false;
  std::snprintf(imagePath_, sizeof imagePath_, "%s", path);
  FileFacts facts;
  const bool found = ProbeImageFile(path, facts);
  imageFileSize_ = facts.size;
  ImageSize = facts.size <= kLargestFlashBytes ? static_cast<uint32_t>(facts.size) : 0;
  return found && facts.size != 0;
}

engine::Status OpenJobSession(engine::Engine& engine, const std::string& path, uint32_t nmeaSpeed, uint32_t speed,
                              SpeedPick* pick, uint32_t adapterMaxSpeed) {
  char sentence[50] = {};
  // The text is cut short enough to leave kNmeaTrailerSize bytes free, since NmeaAddChecksum
  // extends the sentence in the same array.
  std::snprintf(sentence, sizeof sentence - engine::kNmeaTrailerSize, "%s", kSwitchSentence);
  engine::NmeaAddChecksum(sentence);
  const bool autoSpeed = speed == kAutoSpeed;
  // Automatic choice needs a working session to try speeds on, so the session opens at kFinalSpeed
  // first and PickLineSpeed changes it afterwards. A line lost during the trials fails the
  // opening, though pick is filled in before that.
  const engine::Status opened = engine.SessionOpen(sentence, path.c_str(), nmeaSpeed, autoSpeed ? kFinalSpeed : speed);
  if (opened != engine::kStatusOk || !autoSpeed) return opened;
  const SpeedPick picked = PickLineSpeed(engine, adapterMaxSpeed);
  if (pick) *pick = picked;
  if (picked.lost) return engine::kStatusCommunicationError;
  return engine::kStatusOk;
}

// The generic handler takes the events that have no state of their own: a VerifyingEvent, for
// example, leaves the state at kJobProgramming.
int32_t JobStateAfter(const JobEvent& event, int32_t state) {
  return std::visit(Overloaded{
                        [](const SessionOpenedEvent&) -> int32_t { return kJobFlashOpening; },
                        [](const ComparingEvent&) -> int32_t { return kJobComparing; },
                        [](const ErasingEvent&) -> int32_t { return kJobErasing; },
                        [](const ProgrammingEvent&) -> int32_t { return kJobProgramming; },
                        [](const FinishedEvent& e) -> int32_t { return e.outcome; },
                        [state](const auto&) { return state; },
                    },
                    event);
}

// There is no catch-all handler here, so a new kind of event does not compile until it is dealt
// with. Fields and state_ change before the callback, which therefore sees values that match the
// event it receives.
void CMyThread::Report(const JobEvent& event) {
  std::visit(Overloaded{
                 [this](const SessionOpenedEvent& e) { LineSpeed = e.lineSpeed; },
                 [this](const FlashFoundEvent&) { phase_ = JobPhase::kChecking; },
                 [this](const ComparingEvent&) { phase_ = JobPhase::kComparing; },
                 [this](const ErasingEvent&) { phase_ = JobPhase::kErasing; },
                 [this](const ProgrammingEvent& e) {
                   phase_ = JobPhase::kProgramming;
                   BytesProgrammed = e.confirmed;
                 },
                 [this](const VerifyingEvent&) { phase_ = JobPhase::kVerifying; },
                 [this](const FinishedEvent& e) { CrcMatched = e.outcome == kJobVerified ? 1 : 0; },
             },
             event);
  state_ = JobStateAfter(event, state_);
  if (onEvent_) onEvent_(event);
}

// A FinishedEvent does not move phase_, so the event names the phase in which the run ended. The
// writer's figures are copied from members and have to be up to date before this is called.
void CMyThread::Finish(JobStateCode outcome, engine::Status status, uint32_t offset, std::optional<FinishedEvent::Box> box,
                       bool cancelled) {
  FinishedEvent finished{outcome, status, phase_, offset, cancelled, std::move(box)};
  finished.wroteInBlocks = wroteInBlocks_;
  finished.streamBytes = streamBytes_;
  finished.resends = resends_;
  finished.retries = RetriesSoFar();
  Report(finished);
}

// The event carries kStatusOk because the box text tells the reason; the specific status goes only
// to the caller, as the thread's result. Fail, in contrast, puts its status in both.
engine::Status CMyThread::FailWith(std::string_view text, JobStateCode state, uint32_t offset, engine::Status ended) {
  Finish(state, engine::kStatusOk, offset, ErrorBox(text));
  return ended;
}

engine::Status CMyThread::Fail(engine::Status status, JobStateCode state, uint32_t offset) {
  Finish(state, status, offset, ErrorBox(engine::StatusText(status)));
  return status;
}

// Once this returns true the final event is out, so the caller must return kStatusCancelled
// without reporting anything more. A cancelled run has the outcome kJobFlashFailed, told apart by
// the cancelled flag and the absence of a box.
bool CMyThread::StopHere(uint32_t offset) {
  if (!cancelRequested_) return false;
  Finish(kJobFlashFailed, engine::kStatusOk, offset, std::nullopt, true);
  return true;
}

// An empty result means that the image is in image_ and the run goes on. A status means that the
// run has already been reported as finished.
std::optional<engine::Status> CMyThread::ReadImage() {
  uint64_t failedAt = 0;
  switch (ReadWholeImage(imagePath_, image_, failedAt)) {
    case ImageReadResult::kRead: return std::nullopt;
    case ImageReadResult::kCannotOpen:
      Finish(kJobOpenFailed, engine::kStatusOk, 0,
             FinishedEvent::Box{engine::StatusText(engine::kStatusImageOpenError), engine::kApplicationName,
                                engine::BoxIcon::kNone});
      return engine::kStatusImageOpenError;
    case ImageReadResult::kTooLarge:
      // No flash holds it: refused before the session opens, with its true size.
      return FailWith(LargerThanAnyFlashText(image_.facts.size), kJobOpenFailed, 0, engine::kStatusImageTooLarge);
    case ImageReadResult::kReadFailed: break;
  }
  return FailWith(engine::StatusText(engine::kStatusImageReadError), kJobFlashFailed, static_cast<uint32_t>(failedAt),
                  engine::kStatusImageReadError);
}

uint32_t CMyThread::Run() { return static_cast<uint32_t>(Work()); }

engine::Status CMyThread::Work() {
  phase_ = JobPhase::kOpening;
  BytesProgrammed = 0;
  LineSpeed = 0;
  wroteInBlocks_ = false;
  streamBytes_ = 0;
  resends_ = 0;
  retriesAtStart_ = engine_.RetriesMade();
  engine_.SetRetries(options_.retries);
  map_.clear();
  // The whole image, read before the session opens: these bytes are written and
  // verified, whatever happens to the file meanwhile.
  if (auto ended = ReadImage()) return *ended;
  const auto imageLength = static_cast<uint32_t>(image_.bytes.size());

  SpeedPick pick;
  if (engine::Status status =
          OpenJobSession(engine_, portPath_, options_.nmeaSpeed, options_.speed, &pick, options_.adapterMaxSpeed);
      status != engine::kStatusOk) {
    return Fail(status, kJobOpenFailed, 0);
  }
  SessionOpenedEvent opened{engine_.SessionChipId(), engine_.SessionLineSpeed(), std::nullopt};
  if (options_.speed == kAutoSpeed) opened.speedPick = pick;
  Report(opened);

  engine::FlashDescriptorStorage storage;
  engine::FlashDescriptor& descriptor = storage.descriptor;
  uint32_t chipCount = 0;
  if (StopHere(0)) return engine::kStatusCancelled;
  if (engine::Status status = engine_.FlashOpen(0, 0, chipCount, descriptor); status != engine::kStatusOk) {
    return Fail(status, kJobOpenFailed, 0);
  }
  // Widened before multiplying: two chips of 2 GiB each make 2^32 bytes, which would wrap to 0 in
  // 32 bits and make every image look too large.
  const uint64_t flashEnd = uint64_t{descriptor.flash_size} * chipCount;
  Report(FlashFoundEvent{descriptor.maker_name, descriptor.part_name, chipCount, flashEnd});
  if (imageLength > flashEnd) {
    // Refused before anything is erased, in the words that every front end shows.
    return FailWith("the image (" + std::to_string(imageLength) + " bytes) is larger than the flash (" +
                        std::to_string(flashEnd) + " bytes)",
                    kJobOpenFailed, 0, engine::kStatusImageTooLarge);
  }
  // A run that asks for nothing beyond the commands that every burner has keeps to
  // them; the others ask what this burner offers.
  const bool asksFeatures = options_.blockWrites != BlockWrites::kOff || options_.crcInStretches;
  // Without the question the features stay all zero, which selects CRC-16 for checksum_ and makes
  // writer.Start choose pieces.
  const BurnerFeatures offered = asksFeatures ? AskBurnerFeatures(engine_) : BurnerFeatures{};
  checksum_ = FlashChecksum::Offered(offered);
  BlockWriter writer(engine_, options_.blockWrites);
  wroteInBlocks_ = writer.Start(offered);

  WritePlan plan;
  const std::optional<engine::Status> ended =
      options_.skipIdentical ? PlanSkippingIdentical(imageLength, plan) : PlanPlainRun(imageLength, plan);
  if (ended) return *ended;
  return CarryOut(plan, imageLength, writer);
}

std::optional<engine::Status> CMyThread::PlanPlainRun(uint32_t imageLength, WritePlan& plan) {
  // Only the image's range is checked. If it is blank, map_ stays empty as Work left it;
  // kStatusAreaNotBlank is an ordinary answer here and not a failure.
  const engine::Status blank = engine_.FlashBlankCheck(0, imageLength);
  if (blank != engine::kStatusOk && blank != engine::kStatusAreaNotBlank) return Fail(blank, kJobFlashFailed, 0);
  // The sector map is read only when there is something to erase.
  if (blank == engine::kStatusAreaNotBlank) {
    if (engine::Status status = ReadSectorMap(engine_, map_); status != engine::kStatusOk) return Fail(status, kJobFlashFailed, 0);
  }
  plan = PlainWritePlan(map_, options_.erase, imageLength, blank == engine::kStatusOk);
  return std::nullopt;
}

std::optional<engine::Status> CMyThread::PlanSkippingIdentical(uint32_t imageLength, WritePlan& plan) {
  if (engine::Status status = ReadSectorMap(engine_, map_); status != engine::kStatusOk) return Fail(status, kJobFlashFailed, 0);
  const std::vector<SectorSpan> sectors = ImageSpans(map_, imageLength);
  ComparingEvent comparing{0, static_cast<uint32_t>(sectors.size()), 0};
  Report(comparing);

  // A sector is left alone only when both of the module's CRCs of its image bytes equal
  // the image's. For bytes that differ, the two CRCs are independent checks: a wrong
  // sector passes both with a probability of about 2^-48, where the whole image's
  // CRC-16 at the end alone would miss it with 2^-16.
  std::vector<bool> identical;
  for (const SectorSpan& sector : sectors) {
    if (StopHere(sector.offset)) return engine::kStatusCancelled;
    // While all sectors so far were identical, both counts are equal; the first differing one
    // makes the vector longer. After true, true, false the sizes are 3 and 2, so the remaining
    // sectors are marked without asking the module. They do not advance comparing.compared either.
    if (options_.resume && identical.size() > comparing.identical) {
      // Resuming: everything from the first sector that differs is written.
      identical.push_back(false);
      continue;
    }
    const uint8_t* bytes = image_.bytes.data() + sector.offset;
    uint32_t deviceCrc32 = 0;
    if (engine::Status status = engine_.FlashCrc32(sector.offset, sector.imageBytes, 0xFFFFFFFF, deviceCrc32);
        status != engine::kStatusOk) {
      return Fail(status, kJobCrcFailed, sector.offset);
    }
    // Both sides start from all ones and skip the final inversion, so the raw values can be
    // compared directly. The CRC-16 is requested only when this one matches, which saves a request
    // for each sector that differs.
    bool same = deviceCrc32 == Crc32Update(bytes, sector.imageBytes, 0xFFFFFFFF);
    if (same) {
      uint16_t deviceCrc16 = 0;
      if (engine::Status status = DeviceCrc16(engine_, sector.offset, sector.imageBytes, deviceCrc16);
          status != engine::kStatusOk) {
        return Fail(status, kJobCrcFailed, sector.offset);
      }
      uint16_t hostCrc16 = 0;
      Crc16Update(bytes, sector.imageBytes, 0xFFFF, hostCrc16);
      same = deviceCrc16 == hostCrc16;
    }
    identical.push_back(same);
    if (same) ++comparing.identical;
    ++comparing.compared;
    Report(comparing);
  }
  // The two vectors are matched by index, which is why every pass through the loop that does not
  // end the run adds exactly one entry to identical.
  plan = DifferingWritePlan(sectors, identical);
  return std::nullopt;
}

engine::Status CMyThread::CarryOut(const WritePlan& plan, uint32_t imageLength, BlockWriter& writer) {
  const auto toErase = static_cast<uint32_t>(plan.erase.size());
  Report(ErasingEvent{0, toErase, 0});
  for (uint32_t i = 0; i < toErase; ++i) {
    const SectorSpan& sector = plan.erase[i];
    if (StopHere(sector.offset)) return engine::kStatusCancelled;
    if (plan.blankCheckFirst) {
      const engine::Status blank = engine_.FlashBlankCheck(sector.offset, sector.imageBytes);
      // A sector found blank is skipped without an ErasingEvent, so the reported numbers may jump.
      if (blank == engine::kStatusOk) continue;
      if (blank != engine::kStatusAreaNotBlank) return Fail(blank, kJobFlashFailed, sector.offset);
    }
    Report(ErasingEvent{i + 1, toErase, sector.offset});
    if (engine::Status status = engine_.FlashEraseSector(sector.offset, sector.size); status != engine::kStatusOk) {
      return Fail(status, kJobFlashFailed, sector.offset);
    }
  }

  // Sectors left alone count as done from the start, so progress is measured against the whole
  // image even when only part of it is written.
  uint32_t confirmed = plan.identicalBytes;
  Report(ProgrammingEvent{confirmed, imageLength, RetriesSoFar()});
  const BlockResult result = Program(plan, imageLength, writer, confirmed);
  // Copied before the result is judged, because the final event of a stopped or failed run reports
  // these figures too.
  streamBytes_ = writer.StreamBytes();
  resends_ = writer.Resends();
  if (result.stopped && StopHere(result.offset)) return engine::kStatusCancelled;
  if (result.status != engine::kStatusOk) return Fail(result.status, kJobFlashFailed, result.offset);
  return Verify(imageLength, options_.crcInStretches);
}

BlockResult CMyThread::Program(const WritePlan& plan, uint32_t imageLength, BlockWriter& writer, uint32_t& confirmed) {
  const BlockHooks hooks{[&](uint32_t bytes) {
                           confirmed += bytes;
                           Report(ProgrammingEvent{confirmed, imageLength, RetriesSoFar()});
                         },
                         [this] { return cancelRequested_.load(); }};
  // A line failure is mended (write_mending.h), up to options_.retries times for the
  // same first unconfirmed byte; a mending that the line interrupts counts as a try.
  uint32_t lostAt = UINT32_MAX;
  uint32_t tries = 0;
  uint32_t retriesAtStepDown = 0;
  // Returns nothing when writing can go on from resumeAt, otherwise the result that ends the run.
  // Failures other than those of the line are passed through untouched.
  const auto mend = [&](const BlockResult& failed, uint32_t& resumeAt) -> std::optional<BlockResult> {
    if (failed.status != engine::kStatusCommunicationError) return failed;
    // A failure at a new first unconfirmed byte shows that the writing got further, so the count
    // starts again. With retries at 2, a byte gets two mendings and the third failure there ends
    // the run; with 0 the first one does.
    if (failed.unconfirmed != lostAt) tries = 0;
    lostAt = failed.unconfirmed;
    const LostWrite lost{failed.unconfirmed, failed.sentTo, writer.UnitSize(), writer.InBlocks()};
    WriteMend mended;
    do {
      if (++tries > options_.retries) return failed;
      mended = MendLostWrite(engine_, checksum_, image_.bytes.data(), lost, map_);
    } while (mended.status == engine::kStatusCommunicationError);
    // Without this the writer would still hold the old block as outstanding and confirm it again
    // later, counting its bytes twice.
    writer.Restart();
    if (mended.status != engine::kStatusOk) return BlockResult{mended.status, mended.failureOffset};
    // The count moves by the distance between the two offsets: with 16384 confirmed and
    // unconfirmed at 16384, resuming at 32768 makes it 32768. Resuming at a lower offset would
    // take the count back in the same way.
    resumeAt = mended.resumeAt;
    // What the module confirmed now ends where the writing goes on.
    confirmed = confirmed + resumeAt - failed.unconfirmed;
    ProgrammingEvent progress{confirmed, imageLength, RetriesSoFar()};
    // A speed picked by trying steps down once the line keeps failing; the burner is in
    // step and programs nothing now.
    if (options_.speed == kAutoSpeed && RetriesSoFar() - retriesAtStepDown >= kFailuresBeforeStepDown) {
      // Moving the mark means that another kFailuresBeforeStepDown retries must gather before the
      // next step down.
      retriesAtStepDown = RetriesSoFar();
      bool lost = false;
      progress.steppedDownTo = StepDownLineSpeed(engine_, options_.adapterMaxSpeed, lost);
      if (lost) return BlockResult{engine::kStatusCommunicationError, resumeAt};
    }
    Report(progress);
    return std::nullopt;
  };

  // The writing goes through the plan's ranges in order from at; after the last one the
  // writer finishes.
  uint32_t at = 0;
  size_t next = 0;
  for (;;) {
    BlockResult result;
    if (next < plan.program.size()) {
      const Stretch& range = plan.program[next];
      // After a mending, at may lie inside the range: for a range of 65536 bytes at 0 and at =
      // 16384, the remaining 49152 bytes are written. For later ranges their own offset is the
      // larger and at has no effect.
      const uint32_t from = std::max(at, range.offset);
      result = writer.Write(from, image_.bytes.data() + from, range.offset + range.length - from, hooks);
      if (result.status == engine::kStatusOk) {
        if (result.stopped) return result;
        // The last block of this range may still be programming; the next range's first block or
        // the closing Finish confirms it.
        ++next;
        continue;
      }
    } else {
      result = writer.Finish(hooks);
      if (result.status == engine::kStatusOk) return result;
    }
    if (auto ended = mend(result, at)) return *ended;
    // Picks the first range that ends beyond at, which relies on the ranges being in rising order.
    // If none does, next equals the size and the loop goes straight to Finish, which returns at
    // once after the Restart in mend.
    next = static_cast<size_t>(std::find_if(plan.program.begin(), plan.program.end(),
                                            [&](const Stretch& range) { return range.offset + range.length > at; }) -
                               plan.program.begin());
  }
}

engine::Status CMyThread::Verify(uint32_t imageLength, bool inStretches) {
  Report(VerifyingEvent{imageLength});
  if (StopHere(imageLength)) return engine::kStatusCancelled;
  // In one request the check is the CRC-16; in stretches the checksum that the burner
  // offers, which stops between stretches when asked to.
  const bool crc32 = inStretches && checksum_.IsCrc32();
  // The host value must be of the same kind as the module's: CRC-32 only in stretches and when
  // offered, otherwise the CRC-16 kept with the image.
  const uint32_t hostChecksum = crc32 ? checksum_.OfBytes(image_.bytes.data(), imageLength) : image_.crc16;
  uint32_t deviceChecksum = 0;
  engine::Status status = engine::kStatusOk;
  if (inStretches) {
    status = checksum_.OfFlash(engine_, 0, imageLength, deviceChecksum, [this] { return cancelRequested_.load(); });
  } else {
    uint16_t deviceCrc = 0;
    status = engine_.FlashCrc(0, imageLength, 0xFFFF, deviceCrc);
    deviceChecksum = deviceCrc;
  }
  if (status != engine::kStatusOk) return Fail(status, kJobCrcFailed, 0);
  // Has to precede the comparison: a stop between stretches comes back as kStatusOk with an
  // unusable checksum, which would otherwise be reported as a mismatch. The single request cannot
  // be interrupted, so a cancel made during it also takes effect here.
  if (StopHere(imageLength)) return engine::kStatusCancelled;
  // The run ends once the flash is closed and the session ended (their statuses are
  // not acted upon).
  engine_.FlashClose();
  engine_.SessionClose();
  const bool verified = deviceChecksum == hostChecksum;
  // A mismatch is told by the outcome, with kStatusOk in the event, while the thread's result is
  // kStatusCrcMismatch.
  Finish(verified ? kJobVerified : kJobCrcMismatch, engine::kStatusOk, imageLength);
  return engine::OkOr(verified, engine::kStatusCrcMismatch);
}

// The failing and cancelled ways out of Work return without closing flash or session, and nothing
// in Work calls this; it is a separate step for after such a run.
void CMyThread::CleanUpAfterFailure() { engine_.CloseAll(); }

}  // namespace job
