#include "session.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "device_images.h"
#include "packet_link.h"
#include "recovery.h"
#include "rf_clock.h"
#include "serial_port.h"
#include "status_text.h"

namespace engine {

uint32_t NmeaSpeed = 0;
uint32_t Grf3wClockHz = 0;

namespace {

bool sessionStarted = false;
uint8_t chipId = 0;
uint8_t rfVariant = 0;
uint32_t lineSpeed = 0;

// Initial-load frame: "$", "S", 0, the image length, the image, four zero bytes.
constexpr uint8_t kInitialLoadTag[] = {0x24, 0x53, 0x00};
constexpr uint32_t kInitialLoadTrailer = 4;
// The first-stage loader's answer to the initial load: "%" and the image checksum.
constexpr uint8_t kInitialLoadAnswer = 0x25;
// The divisor that keeps the loader at 38400 bit/s once the RF clock runs.
constexpr uint16_t kLoaderDivisor = 1280;

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A request with no fields whose response carries one value, read by get.
template <typename Value>
std::optional<Value> Query(uint8_t opcode, Value (*get)()) {
  LinkBeginRequest(opcode);
  if (!LinkExchange()) return std::nullopt;
  Value value = get();
  if (!LinkEndResponse()) return std::nullopt;
  return value;
}

// Sends the request built so far and requires an empty response.
bool ExchangeEmpty() { return LinkExchange() && LinkEndResponse(); }

void SendSwitchSentence(const char* sentence) {
  uint32_t done = 0;
  uint32_t length = static_cast<uint32_t>(std::strlen(sentence));
  for (int i = 0; i < 2; ++i) {
    PortWrite(reinterpret_cast<const uint8_t*>(sentence), length, done);  // not checked
    Sleep(kSwitchSentenceWaitMs);
  }
}

bool InitialLoad() {
  const uint32_t length = static_cast<uint32_t>(kLoaderImage_length);
  LinkBeginFrame();
  LinkPutBytes(kInitialLoadTag, sizeof kInitialLoadTag);
  LinkPutU32(length);
  LinkPutBytes(kLoaderImage, length);
  for (uint32_t i = 0; i < kInitialLoadTrailer; ++i) LinkPutU8(0);
  if (!LinkTransfer()) return false;
  uint8_t tag = LinkGetU8();
  uint8_t checksum = LinkGetU8();
  return LinkEndResponse() && tag == kInitialLoadAnswer && checksum == LinkChecksum(kLoaderImage, length);
}

// Chips with a GRF3w: read the RF variant, find the RF clock unless it is known, and
// program it. Returns 0 or the failing status.
int SetUpRfClock() {
  std::optional<uint8_t> variant = Query(wire::kOpReadRfVariant, LinkGetU8);
  if (!variant) return kStatusCommunicationError;
  rfVariant = *variant;

  if (Grf3wClockHz == 0) {
    std::optional<uint16_t> registerA = Query(wire::kOpReadClockA, LinkGetU16);
    if (!registerA) return kStatusCommunicationError;
    std::optional<uint16_t> registerB = Query(wire::kOpReadClockB, LinkGetU16);
    if (!registerB) return kStatusCommunicationError;
    std::optional<uint32_t> hz = DetectRfClockHz(*registerA, *registerB, rfVariant);
    if (!hz) return kStatusClockNotSupported;
    Grf3wClockHz = *hz;
  }

  // A frequency kept from an earlier session may have no data for this RF variant
  // (33.6 MHz with variant zero): nothing is sent and the step fails.
  std::optional<RfClockProgram> program = RfClockProgramFor(Grf3wClockHz, rfVariant);
  if (!program) return kStatusCommunicationError;
  LinkBeginRequest(wire::kOpProgramRfClock);
  LinkPutU16(kLoaderDivisor);
  LinkPutU8(program->count);
  LinkPutBytes(program->data.data(), static_cast<uint32_t>(program->data.size()));
  return ExchangeEmpty() ? kStatusOk : kStatusCommunicationError;
}

// The loader acknowledges the speed change at the old speed, then switches; the port
// follows once the acknowledgement is in.
bool ChangeSpeed(uint32_t speed) {
  LinkBeginRequest(wire::kOpChangeSpeed);
  LinkPutU32(speed);
  LinkPutU16(SpeedDivisor(speed, chipId));
  return ExchangeEmpty() && PortSetSpeed(speed);
}

bool UploadBurner() {
  const uint32_t length = static_cast<uint32_t>(kBurnerImage_length);
  for (uint32_t offset = 0; offset < length; offset += kBurnerBlockSize) {
    uint32_t count = length - offset < kBurnerBlockSize ? length - offset : kBurnerBlockSize;
    LinkBeginRequest(wire::kOpLoadBlock);
    LinkPutU32(offset);
    LinkPutBytes(kBurnerImage + offset, count);
    if (!LinkExchange()) return false;  // only the response opcode is checked
  }
  // The started burner answers with its ready message, opcode 5.
  LinkBeginRequest(wire::kOpStartProgram);
  LinkPutU32(0);
  return LinkExchange();
}

template <typename OpenPort>
int Open(const char* sentence, uint32_t speed, OpenPort openPort) {
  if (sessionStarted) return kStatusSessionAlreadyStarted;
  chipId = 0;
  rfVariant = 0;
  lineSpeed = 0;

  if (!openPort(NmeaSpeed)) return kStatusPortOpenError;
  // A speed that the port or the module's UART cannot take fails here, before the
  // module leaves its firmware: once the loader has switched, nothing brings it back
  // but a reset.
  if (!SessionSpeedUsable(speed)) return kStatusPortOpenError;
  if (sentence) SendSwitchSentence(sentence);
  PortClose();
  if (!openPort(kLoaderSpeed)) return kStatusPortOpenError;

  if (!InitialLoad()) return kStatusInitialLoadError;

  std::optional<uint8_t> id = Query(wire::kOpReadChipId, LinkGetU8);
  if (!id) return kStatusCommunicationError;
  chipId = *id;

  if (chipId == kChipIdNoRfClock) {
    LinkBeginRequest(wire::kOpSetChipMode);
    LinkPutU8(0);
    if (!ExchangeEmpty()) return kStatusCommunicationError;
  } else if (int status = SetUpRfClock(); status != kStatusOk) {
    return status;
  }

  lineSpeed = SpeedWorksOnChip(speed, chipId) ? speed : kFallbackSpeed;
  if (!ChangeSpeed(lineSpeed)) return kStatusPortOpenError;
  if (!UploadBurner()) return kStatusInitialLoadError;

  sessionStarted = true;
  return kStatusOk;
}

}  // namespace

void NmeaAddChecksum(char* sentence) {
  uint8_t sum = 0;
  size_t length = std::strlen(sentence);
  for (size_t i = 1; i < length; ++i) sum ^= static_cast<uint8_t>(sentence[i]);
  std::snprintf(sentence + length, kNmeaTrailerSize, "*%02X\r\n", sum);
}

uint16_t SpeedDivisor(uint32_t speed, uint8_t chip) {
  if (speed == 0) return 0;
  uint32_t q = kProcessorClockHz / speed;
  uint32_t divisor = chip == kChipIdNoRfClock ? (q + 8) & ~0xFu : (q + 2) & ~0x3u;
  return divisor <= 0xFFFF ? static_cast<uint16_t>(divisor) : 0;
}

double SpeedErrorPercent(uint32_t speed, uint8_t chip) {
  const uint16_t divisor = SpeedDivisor(speed, chip);
  if (divisor == 0) return 100;
  return (static_cast<double>(kProcessorClockHz) / divisor - speed) * 100 / speed;
}

bool SpeedWorksOnChip(uint32_t speed, uint8_t chip) {
  const double error = SpeedErrorPercent(speed, chip);
  return error <= kSpeedTolerancePercent && error >= -kSpeedTolerancePercent;
}

bool SessionSpeedUsable(uint32_t speed) {
  return PortSupportsSpeed(speed) && SpeedDivisor(speed, kChipIdNoRfClock) != 0 && SpeedDivisor(speed, 0) != 0;
}

int SessionOpen(const char* sentence, int portNumber, uint32_t speed) {
  return Open(sentence, speed, [portNumber](uint32_t s) { return PortOpen(portNumber, s); });
}

int SessionOpenPath(const char* sentence, const char* path, uint32_t speed) {
  return Open(sentence, speed, [path](uint32_t s) { return PortOpenPath(path, s); });
}

int SessionClose() {
  if (!sessionStarted) return kStatusSessionNotStarted;
  LinkBeginRequest(wire::kOpEndSession);
  // The burner leaves whatever the answer says. When the exchange fails (a frame lost
  // or garbled earlier, the burner out of step), it is brought back in step and asked
  // again, so that the module returns to its firmware for the next run.
  if (!ExchangeEmpty()) EndBurnerSession(kOwnFrameZeros);
  PortClose();
  sessionStarted = false;
  return kStatusOk;
}

bool SessionStarted() { return sessionStarted; }
uint8_t SessionChipId() { return chipId; }
uint8_t SessionRfVariant() { return rfVariant; }
uint32_t SessionLineSpeed() { return lineSpeed; }

}  // namespace engine
