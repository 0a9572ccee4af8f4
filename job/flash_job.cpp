#include "flash_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // The probe: an ordinary read-only open and a size query. Only a regular file can
  // be an image (a directory or a FIFO would open and then fail or block the job).
  const int probe = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) {
    ImageSize = 0;
    return false;
  }
  struct stat facts {};
  const bool regular = fstat(probe, &facts) == 0 && S_ISREG(facts.st_mode);
  ImageSize = regular ? static_cast<uint32_t>(facts.st_size) : 0;
  close(probe);
  return regular && ImageSize != 0;
}

int OpenJobSession(int portNumber, const std::string& portPath) {
  char sentence[50] = {};
  std::snprintf(sentence, sizeof sentence - engine::kNmeaTrailerSize, "%s", kSwitchSentence);
  engine::NmeaAddChecksum(sentence);
  if (!portPath.empty()) return engine::SessionOpenPath(sentence, portPath.c_str(), kFinalSpeed);
  return engine::SessionOpen(sentence, portNumber, kFinalSpeed);
}

uint32_t CMyThread::Fail(int status, JobStateCode state) {
  engine::ShowErrorBox(engine::StatusText(status));
  JobState = state;
  return 0;
}

uint32_t CMyThread::Run() {
  RemainingSize = 0;
  uint32_t imageLength = 0;
  if (OpenImageSource(imagePath_, imageLength) != 0) {
    engine::ShowApplicationMessage("Failed to open image source");
    JobState = kJobOpenFailed;
    return 1;
  }

  if (int status = Track(OpenJobSession(comIndex_ + 1, portPath_)); status != engine::kStatusOk) {
    return Fail(status, kJobOpenFailed);
  }

  engine::FlashDescriptorStorage storage;
  engine::FlashDescriptor& descriptor = storage.descriptor;
  uint32_t chipCount = 0;
  JobState = kJobFlashOpening;
  if (int status = Track(engine::FlashOpen(0, 0, chipCount, descriptor)); status != engine::kStatusOk) {
    return Fail(status, kJobOpenFailed);
  }
  HandOverIdentification(IdentificationText(chipCount, descriptor));

  const int blank = Track(engine::FlashBlankCheck(0, imageLength));
  if (blank != engine::kStatusOk && blank != engine::kStatusAreaNotBlank) return Fail(blank, kJobFlashFailed);
  JobState = kJobErasing;

  if (blank == engine::kStatusAreaNotBlank) {
    // Every sector from sector 0 to the end of the flash (all chips together).
    uint32_t count = 0;
    Track(engine::FlashSectorCount(count));
    uint32_t sectorStart = 0;
    uint32_t sectorSize = 0;
    if (int status = Track(engine::FlashSectorInfo(0, sectorStart, sectorSize)); status != engine::kStatusOk) {
      return Fail(status, kJobFlashFailed);
    }
    const uint64_t flashEnd = uint64_t{descriptor.flash_size} * chipCount;
    for (uint32_t next = 1; sectorStart < flashEnd; ++next) {
      if (int status = Track(engine::FlashEraseSector(sectorStart, sectorSize)); status != engine::kStatusOk) {
        return Fail(status, kJobFlashFailed);
      }
      if (uint64_t{sectorStart} + sectorSize >= flashEnd) break;
      if (int status = Track(engine::FlashSectorInfo(next, sectorStart, sectorSize)); status != engine::kStatusOk) {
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
    const uint32_t n = std::min<uint32_t>(RemainingSize, kImageBlockSize);
    if (ReadImageData(transferBuffer, n) != 0) {
      engine::ShowMessageBox({"Error reading image data", "Error", engine::BoxIcon::kInformation});
      JobState = kJobFlashFailed;
      return 1;
    }
    BytesProgrammed += n;
    Crc16Update(transferBuffer, n, hostCrc, hostCrc);
    if (int status = Track(engine::FlashWrite(flashOffset, transferBuffer, n)); status != engine::kStatusOk) {
      return Fail(status, kJobFlashFailed);
    }
    RemainingSize -= n;
    flashOffset += n;
  }

  uint16_t deviceCrc = 0;
  if (int status = Track(engine::FlashCrc(0, imageLength, 0xFFFF, deviceCrc)); status != engine::kStatusOk) {
    return Fail(status, kJobCrcFailed);
  }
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
