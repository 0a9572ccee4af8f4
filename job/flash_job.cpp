#include "flash_job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <variant>

#include "engine/default_engine.h"
#include "engine/engine.h"
#include "engine/flash_commands.h"
#include "engine/message_box.h"
#include "engine/port_names.h"
#include "engine/session.h"
#include "engine/status_text.h"
#include "image_probe.h"

namespace job {

std::atomic<int32_t> JobState{0};
std::atomic<uint32_t> RemainingSize{0};
std::atomic<int32_t> LastStatus{0};

namespace {

std::mutex identificationMutex;
std::optional<std::string> identification;

// Stores the status of an engine call as the job's latest and passes it on.
int Track(int status) {
  LastStatus = status;
  return status;
}

// One call operator per alternative, for std::visit.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace

std::string IdentificationText(const FlashFoundEvent& found) {
  char text[3 * engine::kFlashNameSize];
  std::snprintf(text, sizeof text, "%s %s %s %s found", found.chipCount == 1 ? "One" : "Two", found.maker.c_str(),
                found.part.c_str(), found.chipCount == 1 ? "chip" : "chips");
  return text;
}

int DeviceCrc16(engine::Engine& engine, uint32_t offset, uint32_t length, uint16_t& crc,
                const std::function<bool()>& stop) {
  crc = 0xFFFF;
  for (const Stretch& stretch : CrcStretches(offset, length)) {
    if (stop && stop()) return engine::kStatusOk;
    if (int status = engine.FlashCrc(stretch.offset, stretch.length, crc, crc); status != engine::kStatusOk) {
      return status;
    }
  }
  return engine::kStatusOk;
}

void HandOverIdentification(const std::string& text) {
  std::lock_guard lock(identificationMutex);
  identification = text;
}

std::optional<std::string> TakeIdentification() {
  std::lock_guard lock(identificationMutex);
  return std::exchange(identification, std::nullopt);
}

bool CMyThread::SetImagePath(const char* path) {
  if (path == nullptr || path[0] == '\0' || std::strlen(path) > kMaxImagePath) return false;
  std::snprintf(imagePath_, sizeof imagePath_, "%s", path);
  FileFacts facts;
  const bool found = ProbeImageFile(path, facts);
  imageFileSize_ = facts.size;
  ImageSize = facts.size <= kLargestFlashBytes ? static_cast<uint32_t>(facts.size) : 0;
  return found && facts.size != 0;
}

int OpenJobSession(engine::Engine& engine, const std::string& path, uint32_t nmeaSpeed, uint32_t speed) {
  char sentence[50] = {};
  std::snprintf(sentence, sizeof sentence - engine::kNmeaTrailerSize, "%s", kSwitchSentence);
  engine::NmeaAddChecksum(sentence);
  return engine.SessionOpen(sentence, path.c_str(), nmeaSpeed, speed);
}

void CMyThread::Report(const JobEvent& event) {
  std::visit(Overloaded{
                 [this](const SessionOpenedEvent& e) {
                   LineSpeed = e.lineSpeed;
                   ChipId = e.chipId;
                   JobState = kJobFlashOpening;
                 },
                 [this](const FlashFoundEvent& e) {
                   phase_ = JobPhase::kChecking;
                   HandOverIdentification(IdentificationText(e));
                 },
                 [this](const ComparingEvent& e) {
                   phase_ = JobPhase::kComparing;
                   SectorsCovered = e.sectors;
                   SectorsSkipped = e.identical;
                   JobState = kJobComparing;
                 },
                 [this](const ErasingEvent&) {
                   phase_ = JobPhase::kErasing;
                   JobState = kJobErasing;
                 },
                 [this](const ProgrammingEvent& e) {
                   phase_ = JobPhase::kProgramming;
                   BytesProgrammed = e.confirmed;
                   RemainingSize = e.total - e.confirmed;
                   JobState = kJobProgramming;
                 },
                 [this](const VerifyingEvent&) {
                   phase_ = JobPhase::kVerifying;
                   RemainingSize = 0;
                 },
                 [this](const FinishedEvent& e) {
                   if (e.cancelled) {
                     StoppedState = JobState.load();
                     StoppedOffset = e.offset;
                     cancelled_ = true;
                   }
                   CrcMatched = e.outcome == kJobVerified ? 1 : 0;
                   JobState = e.outcome;
                 },
             },
             event);
  if (onEvent_) onEvent_(event);
}

void CMyThread::Finish(JobStateCode outcome, int status, uint32_t offset, bool cancelled) {
  Report(FinishedEvent{outcome, status, phase_, offset, cancelled});
}

void CMyThread::Box(const engine::MessageBoxRequest& box) const {
  if (boxes_) boxes_(box);
}

void CMyThread::ErrorBox(std::string_view text) const {
  const std::string shown = engine::ErrorBoxText(text);
  Box({shown, "Error", engine::BoxIcon::kInformation});
}

uint32_t CMyThread::Fail(int status, JobStateCode state, uint32_t offset) {
  ErrorBox(engine::StatusText(status));
  Finish(state, status, offset);
  return 0;
}

bool CMyThread::StopHere(uint32_t offset) {
  if (!cancelRequested_) return false;
  Finish(kJobFlashFailed, engine::kStatusOk, offset, true);
  return true;
}

std::optional<uint32_t> CMyThread::ReadImage() {
  uint64_t failedAt = 0;
  switch (ReadWholeImage(imagePath_, image_, failedAt)) {
    case ImageReadResult::kRead: return std::nullopt;
    case ImageReadResult::kCannotOpen:
      Box({"Failed to open image source", engine::kApplicationName, engine::BoxIcon::kNone});
      Finish(kJobOpenFailed, engine::kStatusOk, 0);
      return 1;
    case ImageReadResult::kTooLarge:
      // No flash holds it: refused before the session opens, with its true size.
      ErrorBox(LargerThanAnyFlashText(image_.facts.size));
      Finish(kJobOpenFailed, engine::kStatusOk, 0);
      return 0;
    case ImageReadResult::kReadFailed: break;
  }
  ErrorBox("Error reading image data");
  Finish(kJobFlashFailed, engine::kStatusOk, static_cast<uint32_t>(failedAt));
  return 1;
}

uint32_t CMyThread::Run() {
  cancelled_ = false;
  phase_ = JobPhase::kOpening;
  RemainingSize = 0;
  BytesProgrammed = 0;
  LineSpeed = 0;
  SectorsCovered = 0;
  SectorsSkipped = 0;
  WroteInBlocks = false;
  BlockStreamBytes = 0;
  BlockResends = 0;
  // The whole image, read before the session opens: these bytes are written and
  // verified, whatever happens to the file meanwhile.
  if (auto ended = ReadImage()) return *ended;
  const auto imageLength = static_cast<uint32_t>(image_.bytes.size());

  const std::string path = portPath_.empty() ? engine::PortDevicePath(comIndex_ + 1) : portPath_;
  const uint32_t nmeaSpeed = nmeaSpeed_ != 0 ? nmeaSpeed_ : engine::NmeaSpeed;
  if (int status = Track(OpenJobSession(engine_, path, nmeaSpeed, options_.speed)); status != engine::kStatusOk) {
    return Fail(status, kJobOpenFailed, 0);
  }
  Report(SessionOpenedEvent{engine_.SessionChipId(), engine_.SessionLineSpeed()});

  engine::FlashDescriptorStorage storage;
  engine::FlashDescriptor& descriptor = storage.descriptor;
  uint32_t chipCount = 0;
  if (StopHere(0)) return 1;
  if (int status = Track(engine_.FlashOpen(0, 0, chipCount, descriptor)); status != engine::kStatusOk) {
    return Fail(status, kJobOpenFailed, 0);
  }
  const uint64_t flashEnd = uint64_t{descriptor.flash_size} * chipCount;
  Report(FlashFoundEvent{descriptor.maker_name, descriptor.part_name, chipCount, flashEnd});
  if (imageLength > flashEnd) {
    // Refused before anything is erased, in the words that every front end shows.
    ErrorBox("the image (" + std::to_string(imageLength) + " bytes) is larger than the flash (" +
             std::to_string(flashEnd) + " bytes)");
    Finish(kJobOpenFailed, engine::kStatusOk, 0);
    return 0;
  }
  // The dialog's run keeps to what every burner offers; the others ask what this one
  // offers beyond that.
  const bool asksFeatures = options_.blockWrites != BlockWrites::kOff || options_.crcInStretches;
  const BurnerFeatures offered = asksFeatures ? AskBurnerFeatures(engine_) : BurnerFeatures{};
  checksum_ = FlashChecksum::Offered(offered);
  BlockWriter blocks(engine_, options_.blockWrites);
  WroteInBlocks = blocks.Start(offered);
  if (options_.skipIdentical) return RunSkippingIdentical(imageLength, blocks);

  const int blank = Track(engine_.FlashBlankCheck(0, imageLength));
  if (blank != engine::kStatusOk && blank != engine::kStatusAreaNotBlank) return Fail(blank, kJobFlashFailed, 0);

  if (blank == engine::kStatusAreaNotBlank) {
    // Sector by sector from sector 0: to the end of the flash (all chips together), or
    // to the end of the image.
    SectorMap map;
    if (int status = Track(ReadSectorMap(engine_, map)); status != engine::kStatusOk) return Fail(status, kJobFlashFailed, 0);
    const std::vector<Sector> plan = ErasePlan(map, options_.erase, imageLength);
    const auto sectors = static_cast<uint32_t>(plan.size());
    Report(ErasingEvent{0, sectors, 0});
    for (uint32_t i = 0; i < sectors; ++i) {
      const Sector& sector = plan[i];
      if (StopHere(sector.offset)) return 1;
      Report(ErasingEvent{i + 1, sectors, sector.offset});
      if (int status = Track(engine_.FlashEraseSector(sector.offset, sector.size)); status != engine::kStatusOk) {
        return Fail(status, kJobFlashFailed, sector.offset);
      }
    }
  } else {
    Report(ErasingEvent{0, 0, 0});
  }

  uint32_t confirmed = 0;
  Report(ProgrammingEvent{0, imageLength});
  if (auto ended = Program(blocks, {{0, imageLength}}, confirmed)) return *ended;
  return Verify(imageLength);
}

std::optional<uint32_t> CMyThread::Program(BlockWriter& blocks, const std::vector<Stretch>& ranges,
                                           uint32_t& confirmed) {
  if (WroteInBlocks) return ProgramInBlocks(blocks, ranges, image_.bytes, confirmed);
  const auto total = static_cast<uint32_t>(image_.bytes.size());
  for (const Stretch& range : ranges) {
    for (uint32_t done = 0; done < range.length; done += kImageBlockSize) {
      const uint32_t offset = range.offset + done;
      if (StopHere(offset)) return 1;
      const uint32_t n = std::min<uint32_t>(range.length - done, kImageBlockSize);
      if (int status = Track(engine_.FlashWrite(offset, image_.bytes.data() + offset, n)); status != engine::kStatusOk) {
        return Fail(status, kJobFlashFailed, offset);
      }
      // Counted once the module confirmed them.
      confirmed += n;
      Report(ProgrammingEvent{confirmed, total});
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> CMyThread::ProgramInBlocks(BlockWriter& blocks, const std::vector<Stretch>& ranges,
                                                   const std::vector<uint8_t>& image, uint32_t& confirmed) {
  const auto total = static_cast<uint32_t>(image.size());
  const uint32_t resendsBefore = engine_.BlockResends();
  const BlockHooks hooks{[&](uint32_t bytes) {
                           confirmed += bytes;
                           Report(ProgrammingEvent{confirmed, total});
                         },
                         [this] { return cancelRequested_.load(); }};
  BlockResult result;
  for (const Stretch& range : ranges) {
    result = blocks.Write(range.offset, image.data() + range.offset, range.length, hooks);
    if (result.status != engine::kStatusOk || result.stopped) break;
  }
  if (result.status == engine::kStatusOk && !result.stopped) result = blocks.Finish(hooks);
  BlockStreamBytes = blocks.StreamBytes();
  BlockResends = engine_.BlockResends() - resendsBefore;
  if (result.stopped && StopHere(result.offset)) return 1;
  if (int status = Track(result.status); status != engine::kStatusOk) return Fail(status, kJobFlashFailed, result.offset);
  return std::nullopt;
}

uint32_t CMyThread::RunSkippingIdentical(uint32_t imageLength, BlockWriter& blocks) {
  SectorMap map;
  if (int status = Track(ReadSectorMap(engine_, map)); status != engine::kStatusOk) return Fail(status, kJobFlashFailed, 0);
  const std::vector<SectorSpan> sectors = ImageSpans(map, imageLength);
  ComparingEvent comparing{0, static_cast<uint32_t>(sectors.size()), 0};
  Report(comparing);
  const std::vector<uint8_t>& image = image_.bytes;

  // A sector is left alone only when both of the module's CRCs of its image bytes equal
  // the image's. For bytes that differ, the two CRCs are independent checks: a wrong
  // sector passes both with a probability of about 2^-48, where the whole image's
  // CRC-16 at the end alone would miss it with 2^-16.
  std::vector<SectorSpan> differing;
  uint32_t identicalBytes = 0;
  for (const SectorSpan& sector : sectors) {
    if (StopHere(sector.offset)) return 1;
    const uint8_t* bytes = image.data() + sector.offset;
    uint32_t deviceCrc32 = 0;
    uint16_t deviceCrc16 = 0;
    if (int status = Track(engine_.FlashCrc32(sector.offset, sector.imageBytes, 0xFFFFFFFF, deviceCrc32));
        status != engine::kStatusOk) {
      return Fail(status, kJobCrcFailed, sector.offset);
    }
    bool same = deviceCrc32 == Crc32Update(bytes, sector.imageBytes, 0xFFFFFFFF);
    if (same) {
      if (int status = Track(DeviceCrc16(engine_, sector.offset, sector.imageBytes, deviceCrc16));
          status != engine::kStatusOk) {
        return Fail(status, kJobCrcFailed, sector.offset);
      }
      uint16_t hostCrc16 = 0;
      Crc16Update(bytes, sector.imageBytes, 0xFFFF, hostCrc16);
      same = deviceCrc16 == hostCrc16;
    }
    if (same) {
      identicalBytes += sector.imageBytes;
      ++comparing.identical;
    } else {
      differing.push_back(sector);
    }
    ++comparing.compared;
    Report(comparing);
  }

  const auto toErase = static_cast<uint32_t>(differing.size());
  Report(ErasingEvent{0, toErase, 0});
  for (uint32_t i = 0; i < toErase; ++i) {
    const SectorSpan& sector = differing[i];
    if (StopHere(sector.offset)) return 1;
    const int blank = Track(engine_.FlashBlankCheck(sector.offset, sector.imageBytes));
    if (blank == engine::kStatusOk) continue;
    if (blank != engine::kStatusAreaNotBlank) return Fail(blank, kJobFlashFailed, sector.offset);
    Report(ErasingEvent{i + 1, toErase, sector.offset});
    if (int status = Track(engine_.FlashEraseSector(sector.offset, sector.size)); status != engine::kStatusOk) {
      return Fail(status, kJobFlashFailed, sector.offset);
    }
  }

  uint32_t confirmed = identicalBytes;
  Report(ProgrammingEvent{confirmed, imageLength});
  std::vector<Stretch> ranges;
  for (const SectorSpan& sector : differing) ranges.push_back({sector.offset, sector.imageBytes});
  if (auto ended = Program(blocks, ranges, confirmed)) return *ended;
  return Verify(imageLength);
}

uint32_t CMyThread::Verify(uint32_t imageLength) {
  // The dialog's run asks for the CRC-16 in one exchange; runs with options ask in
  // stretches that the burner answers within the link's time-out however large the
  // image, by CRC-32 where the burner offers it.
  const bool dialogRun = options_.erase == EraseScope::kAll && !options_.skipIdentical &&
                         options_.speed == kFinalSpeed && !options_.crcInStretches &&
                         options_.blockWrites == BlockWrites::kOff;
  Report(VerifyingEvent{imageLength});
  if (StopHere(imageLength)) return 1;
  // The dialog's run never asks for the burner's features, so its check is the CRC-16.
  const uint32_t hostChecksum = checksum_.IsCrc32() ? checksum_.OfBytes(image_.bytes.data(), imageLength) : image_.crc16;
  uint32_t deviceChecksum = 0;
  int crcStatus = engine::kStatusOk;
  if (dialogRun) {
    uint16_t deviceCrc = 0;
    crcStatus = engine_.FlashCrc(0, imageLength, 0xFFFF, deviceCrc);
    deviceChecksum = deviceCrc;
  } else {
    crcStatus = checksum_.OfFlash(engine_, 0, imageLength, deviceChecksum, [this] { return cancelRequested_.load(); });
  }
  if (int status = Track(crcStatus); status != engine::kStatusOk) {
    return Fail(status, kJobCrcFailed, 0);
  }
  if (StopHere(imageLength)) return 1;
  // The run ends once the flash is closed and the session ended (their statuses are
  // not acted upon).
  Track(engine_.FlashClose());
  Track(engine_.SessionClose());
  Finish(deviceChecksum == hostChecksum ? kJobVerified : kJobCrcMismatch, engine::kStatusOk, imageLength);
  return 0;
}

void CMyThread::CleanUpAfterFailure() { engine_.CloseAll(); }

void CleanUpAfterFailure() {
  engine::DefaultEngine().CloseAll();
  CloseImageSource();
}

}  // namespace job
