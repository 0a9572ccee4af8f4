#include "flash_job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/flash_commands.h"
#include "engine/message_box.h"
#include "engine/serial_port.h"
#include "engine/session.h"
#include "engine/status_text.h"
#include "image_probe.h"
#include "image_source.h"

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

std::string IdentificationText(uint32_t chipCount, const engine::FlashDescriptor& descriptor) {
  char text[3 * engine::kFlashNameSize];
  std::snprintf(text, sizeof text, "%s %s %s %s found", chipCount == 1 ? "One" : "Two", descriptor.maker_name,
                descriptor.part_name, chipCount == 1 ? "chip" : "chips");
  return text;
}

}  // namespace

int DeviceCrc16(uint32_t offset, uint32_t length, uint16_t& crc, const std::function<bool()>& stop) {
  crc = 0xFFFF;
  for (const Stretch& stretch : CrcStretches(offset, length)) {
    if (stop && stop()) return engine::kStatusOk;
    if (int status = engine::FlashCrc(stretch.offset, stretch.length, crc, crc); status != engine::kStatusOk) {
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
  uint32_t size = 0;
  const bool found = ProbeImageFile(path, size);
  ImageSize = size;
  return found && ImageSize != 0;
}

int OpenJobSession(int portNumber, const std::string& portPath, uint32_t speed) {
  char sentence[50] = {};
  std::snprintf(sentence, sizeof sentence - engine::kNmeaTrailerSize, "%s", kSwitchSentence);
  engine::NmeaAddChecksum(sentence);
  if (!portPath.empty()) return engine::SessionOpenPath(sentence, portPath.c_str(), speed);
  return engine::SessionOpen(sentence, portNumber, speed);
}

uint32_t CMyThread::Fail(int status, JobStateCode state) {
  engine::ShowErrorBox(engine::StatusText(status));
  JobState = state;
  return 0;
}

bool CMyThread::StopHere(uint32_t offset) {
  if (!cancelRequested_) return false;
  StoppedState = JobState.load();
  StoppedOffset = offset;
  cancelled_ = true;
  JobState = kJobFlashFailed;
  return true;
}

uint32_t CMyThread::FailReading() {
  engine::ShowMessageBox({"Error reading image data", "Error", engine::BoxIcon::kInformation});
  JobState = kJobFlashFailed;
  return 1;
}

uint32_t CMyThread::Run() {
  cancelled_ = false;
  RemainingSize = 0;
  LineSpeed = 0;
  SectorsCovered = 0;
  SectorsSkipped = 0;
  uint32_t imageLength = 0;
  if (OpenImageSource(imagePath_, imageLength) != 0) {
    engine::ShowApplicationMessage("Failed to open image source");
    JobState = kJobOpenFailed;
    return 1;
  }

  if (int status = Track(OpenJobSession(comIndex_ + 1, portPath_, options_.speed)); status != engine::kStatusOk) {
    return Fail(status, kJobOpenFailed);
  }
  LineSpeed = engine::SessionLineSpeed();
  ChipId = engine::SessionChipId();

  engine::FlashDescriptorStorage storage;
  engine::FlashDescriptor& descriptor = storage.descriptor;
  uint32_t chipCount = 0;
  JobState = kJobFlashOpening;
  if (StopHere(0)) return 1;
  if (int status = Track(engine::FlashOpen(0, 0, chipCount, descriptor)); status != engine::kStatusOk) {
    return Fail(status, kJobOpenFailed);
  }
  HandOverIdentification(IdentificationText(chipCount, descriptor));
  const uint64_t flashEnd = uint64_t{descriptor.flash_size} * chipCount;
  if (imageLength > flashEnd) {
    // Refused before anything is erased, in the words that every front end shows.
    const std::string text = "the image (" + std::to_string(imageLength) + " bytes) is larger than the flash (" +
                             std::to_string(flashEnd) + " bytes)";
    engine::ShowErrorBox(text.c_str());
    JobState = kJobOpenFailed;
    return 0;
  }
  if (options_.skipIdentical) return RunSkippingIdentical(imageLength);

  const int blank = Track(engine::FlashBlankCheck(0, imageLength));
  if (blank != engine::kStatusOk && blank != engine::kStatusAreaNotBlank) return Fail(blank, kJobFlashFailed);
  JobState = kJobErasing;

  if (blank == engine::kStatusAreaNotBlank) {
    // Sector by sector from sector 0: to the end of the flash (all chips together), or
    // to the end of the image.
    SectorMap map;
    if (int status = Track(ReadSectorMap(map)); status != engine::kStatusOk) return Fail(status, kJobFlashFailed);
    for (const Sector& sector : ErasePlan(map, options_.erase, imageLength)) {
      if (StopHere(sector.offset)) return 1;
      if (int status = Track(engine::FlashEraseSector(sector.offset, sector.size)); status != engine::kStatusOk) {
        return Fail(status, kJobFlashFailed);
      }
    }
  }

  static uint8_t transferBuffer[kImageBlockSize];
  uint32_t flashOffset = 0;
  uint16_t hostCrc = 0xFFFF;
  RemainingSize = imageLength;
  JobState = kJobProgramming;
  BytesProgrammed = 0;
  while (RemainingSize > 0) {
    if (StopHere(flashOffset)) return 1;
    const uint32_t n = std::min<uint32_t>(RemainingSize, kImageBlockSize);
    if (ReadImageData(transferBuffer, n) != 0) return FailReading();
    Crc16Update(transferBuffer, n, hostCrc, hostCrc);
    if (int status = Track(engine::FlashWrite(flashOffset, transferBuffer, n)); status != engine::kStatusOk) {
      return Fail(status, kJobFlashFailed);
    }
    // Counted once the module confirmed them.
    BytesProgrammed += n;
    RemainingSize -= n;
    flashOffset += n;
  }

  return Verify(imageLength, hostCrc);
}

uint32_t CMyThread::RunSkippingIdentical(uint32_t imageLength) {
  JobState = kJobComparing;
  std::vector<uint8_t> image(imageLength);
  for (uint32_t done = 0; done < imageLength; done += kImageBlockSize) {
    if (ReadImageData(image.data() + done, std::min<uint32_t>(imageLength - done, kImageBlockSize)) != 0) {
      return FailReading();
    }
  }
  SectorMap map;
  if (int status = Track(ReadSectorMap(map)); status != engine::kStatusOk) return Fail(status, kJobFlashFailed);
  const std::vector<SectorSpan> sectors = ImageSpans(map, imageLength);
  SectorsCovered = static_cast<uint32_t>(sectors.size());

  // A sector is left alone only when both of the module's CRCs of its image bytes equal
  // the image's. For bytes that differ, the two CRCs are independent checks: a wrong
  // sector passes both with a probability of about 2^-48, where the whole image's
  // CRC-16 at the end alone would miss it with 2^-16.
  std::vector<SectorSpan> differing;
  uint64_t differingBytes = 0;
  BytesProgrammed = 0;
  for (const SectorSpan& sector : sectors) {
    if (StopHere(sector.offset)) return 1;
    const uint8_t* bytes = image.data() + sector.offset;
    uint32_t deviceCrc32 = 0;
    uint16_t deviceCrc16 = 0;
    if (int status = Track(engine::FlashCrc32(sector.offset, sector.imageBytes, 0xFFFFFFFF, deviceCrc32));
        status != engine::kStatusOk) {
      return Fail(status, kJobCrcFailed);
    }
    bool same = deviceCrc32 == Crc32Update(bytes, sector.imageBytes, 0xFFFFFFFF);
    if (same) {
      if (int status = Track(DeviceCrc16(sector.offset, sector.imageBytes, deviceCrc16));
          status != engine::kStatusOk) {
        return Fail(status, kJobCrcFailed);
      }
      uint16_t hostCrc16 = 0;
      Crc16Update(bytes, sector.imageBytes, 0xFFFF, hostCrc16);
      same = deviceCrc16 == hostCrc16;
    }
    if (same) {
      BytesProgrammed += sector.imageBytes;
      ++SectorsSkipped;
    } else {
      differing.push_back(sector);
      differingBytes += sector.imageBytes;
    }
  }

  JobState = kJobErasing;
  for (const SectorSpan& sector : differing) {
    if (StopHere(sector.offset)) return 1;
    const int blank = Track(engine::FlashBlankCheck(sector.offset, sector.imageBytes));
    if (blank == engine::kStatusOk) continue;
    if (blank != engine::kStatusAreaNotBlank) return Fail(blank, kJobFlashFailed);
    if (int status = Track(engine::FlashEraseSector(sector.offset, sector.size)); status != engine::kStatusOk) {
      return Fail(status, kJobFlashFailed);
    }
  }

  RemainingSize = static_cast<uint32_t>(differingBytes);
  JobState = kJobProgramming;
  for (const SectorSpan& sector : differing) {
    for (uint32_t done = 0; done < sector.imageBytes; done += kImageBlockSize) {
      if (StopHere(sector.offset + done)) return 1;
      const uint32_t n = std::min<uint32_t>(sector.imageBytes - done, kImageBlockSize);
      if (int status = Track(engine::FlashWrite(sector.offset + done, image.data() + sector.offset + done, n));
          status != engine::kStatusOk) {
        return Fail(status, kJobFlashFailed);
      }
      BytesProgrammed += n;
      RemainingSize -= n;
    }
  }

  uint16_t hostCrc = 0xFFFF;
  Crc16Update(image.data(), imageLength, hostCrc, hostCrc);
  return Verify(imageLength, hostCrc);
}

uint32_t CMyThread::Verify(uint32_t imageLength, uint16_t hostCrc) {
  // The dialog's run asks in one exchange; runs with options ask in stretches that the
  // burner answers within the link's time-out however large the image.
  const bool dialogRun = options_.erase == EraseScope::kAll && !options_.skipIdentical &&
                         options_.speed == kFinalSpeed && !options_.crcInStretches;
  if (StopHere(imageLength)) return 1;
  uint16_t deviceCrc = 0;
  const int crcStatus = dialogRun ? engine::FlashCrc(0, imageLength, 0xFFFF, deviceCrc)
                                  : DeviceCrc16(0, imageLength, deviceCrc, [this] { return cancelRequested_.load(); });
  if (int status = Track(crcStatus); status != engine::kStatusOk) {
    return Fail(status, kJobCrcFailed);
  }
  if (StopHere(imageLength)) return 1;
  CrcMatched = deviceCrc == hostCrc ? 1 : 0;
  JobState = CrcMatched ? kJobVerified : kJobCrcMismatch;

  Track(engine::FlashClose());
  Track(engine::SessionClose());
  CloseImageSource();
  return 0;
}

void CleanUpAfterFailure() {
  engine::FlashClose();
  if (engine::SessionClose() == engine::kStatusSessionNotStarted) engine::PortClose();
  CloseImageSource();
}

}  // namespace job
