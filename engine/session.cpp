#include "session.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "device_images.h"
#include "engine.h"
#include "rf_clock.h"
#include "status_text.h"

namespace engine {

namespace {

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
std::optional<Value> Query(PacketLink& link, uint8_t opcode, Value (PacketLink::*get)()) {
  link.BeginRequest(opcode);
  if (!link.Exchange()) return std::nullopt;
  Value value = (link.*get)();
  if (!link.EndResponse()) return std::nullopt;
  return value;
}

// Sends the request built so far and requires an empty response.
bool ExchangeEmpty(PacketLink& link) { return link.Exchange() && link.EndResponse(); }

}  // namespace

void Engine::SendSwitchSentence(const char* sentence) {
  uint32_t done = 0;
  uint32_t length = static_cast<uint32_t>(std::strlen(sentence));
  for (int i = 0; i < 2; ++i) {
    port.Write(reinterpret_cast<const uint8_t*>(sentence), length, done);  // not checked
    Sleep(kSwitchSentenceWaitMs);
  }
}

bool Engine::InitialLoad() {
  const uint32_t length = static_cast<uint32_t>(kLoaderImage_length);
  link.BeginFrame();
  link.PutBytes(kInitialLoadTag, sizeof kInitialLoadTag);
  link.PutU32(length);
  link.PutBytes(kLoaderImage, length);
  for (uint32_t i = 0; i < kInitialLoadTrailer; ++i) link.PutU8(0);
  if (!link.Transfer()) return false;
  uint8_t tag = link.GetU8();
  uint8_t checksum = link.GetU8();
  return link.EndResponse() && tag == kInitialLoadAnswer && checksum == LinkChecksum(kLoaderImage, length);
}

// Chips with a GRF3w: read the RF variant, find the RF clock unless it is known, and
// program it. Returns 0 or the failing status.
int Engine::SetUpRfClock() {
  std::optional<uint8_t> variant = Query(link, wire::kOpReadRfVariant, &PacketLink::GetU8);
  if (!variant) return kStatusCommunicationError;
  rfVariant_ = *variant;

  if (grf3wClockHz == 0) {
    std::optional<uint16_t> registerA = Query(link, wire::kOpReadClockA, &PacketLink::GetU16);
    if (!registerA) return kStatusCommunicationError;
    std::optional<uint16_t> registerB = Query(link, wire::kOpReadClockB, &PacketLink::GetU16);
    if (!registerB) return kStatusCommunicationError;
    std::optional<uint32_t> hz = DetectRfClockHz(*registerA, *registerB, rfVariant_);
    if (!hz) return kStatusClockNotSupported;
    grf3wClockHz = *hz;
  }

  // A frequency kept from an earlier session may have no data for this RF variant
  // (33.6 MHz with variant zero): nothing is sent and the step fails.
  std::optional<RfClockProgram> program = RfClockProgramFor(grf3wClockHz, rfVariant_);
  if (!program) return kStatusCommunicationError;
  link.BeginRequest(wire::kOpProgramRfClock);
  link.PutU16(kLoaderDivisor);
  link.PutU8(program->count);
  link.PutBytes(program->data.data(), static_cast<uint32_t>(program->data.size()));
  return ExchangeEmpty(link) ? kStatusOk : kStatusCommunicationError;
}

// The loader acknowledges the speed change at the old speed, then switches; the port
// follows once the acknowledgement is in.
bool Engine::ChangeSpeed(uint32_t speed) {
  link.BeginRequest(wire::kOpChangeSpeed);
  link.PutU32(speed);
  link.PutU16(SpeedDivisor(speed, chipId_));
  return ExchangeEmpty(link) && port.SetSpeed(speed);
}

bool Engine::UploadBurner() {
  const uint32_t length = static_cast<uint32_t>(kBurnerImage_length);
  for (uint32_t offset = 0; offset < length; offset += kBurnerBlockSize) {
    uint32_t count = length - offset < kBurnerBlockSize ? length - offset : kBurnerBlockSize;
    link.BeginRequest(wire::kOpLoadBlock);
    link.PutU32(offset);
    link.PutBytes(kBurnerImage + offset, count);
    if (!link.Exchange()) return false;  // only the response opcode is checked
  }
  // The started burner answers with its ready message, opcode 5.
  link.BeginRequest(wire::kOpStartProgram);
  link.PutU32(0);
  return link.Exchange();
}

template <typename OpenPort>
int Engine::Open(const char* sentence, uint32_t speed, OpenPort openPort) {
  if (sessionStarted_) return kStatusSessionAlreadyStarted;
  chipId_ = 0;
  rfVariant_ = 0;
  lineSpeed_ = 0;
  loaderStarted_ = false;

  if (!openPort(nmeaSpeed)) return kStatusPortOpenError;
  // A speed that the port or the module's UART cannot take fails here, before the
  // module leaves its firmware: once the loader has switched, nothing brings it back
  // but a reset.
  if (!SessionSpeedUsable(speed)) return kStatusPortOpenError;
  if (sentence) SendSwitchSentence(sentence);
  port.Close();
  if (!openPort(kLoaderSpeed)) return kStatusPortOpenError;

  if (!InitialLoad()) return kStatusInitialLoadError;
  loaderStarted_ = true;

  std::optional<uint8_t> id = Query(link, wire::kOpReadChipId, &PacketLink::GetU8);
  if (!id) return kStatusCommunicationError;
  chipId_ = *id;

  if (chipId_ == kChipIdNoRfClock) {
    link.BeginRequest(wire::kOpSetChipMode);
    link.PutU8(0);
    if (!ExchangeEmpty(link)) return kStatusCommunicationError;
  } else if (int status = SetUpRfClock(); status != kStatusOk) {
    return status;
  }

  lineSpeed_ = SpeedWorksOnChip(speed, chipId_) ? speed : kFallbackSpeed;
  if (!ChangeSpeed(lineSpeed_)) return kStatusPortOpenError;
  if (!UploadBurner()) return kStatusInitialLoadError;

  sessionStarted_ = true;
  return kStatusOk;
}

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

bool Engine::SessionSpeedUsable(uint32_t speed) const {
  return port.SupportsSpeed(speed) && SpeedDivisor(speed, kChipIdNoRfClock) != 0 && SpeedDivisor(speed, 0) != 0;
}

int Engine::SessionOpen(const char* sentence, int portNumber, uint32_t speed) {
  return Open(sentence, speed, [this, portNumber](uint32_t s) { return port.Open(portNumber, s); });
}

int Engine::SessionOpenPath(const char* sentence, const char* path, uint32_t speed) {
  return Open(sentence, speed, [this, path](uint32_t s) { return port.OpenPath(path, s); });
}

int Engine::SessionClose() {
  if (!sessionStarted_) return kStatusSessionNotStarted;
  link.BeginRequest(wire::kOpEndSession);
  // The burner leaves whatever the answer says. When the exchange fails (a frame lost
  // or garbled earlier, the burner out of step), it is brought back in step and asked
  // again, so that the module returns to its firmware for the next run.
  if (!ExchangeEmpty(link)) EndBurnerSession(kOwnFrameZeros);
  port.Close();
  sessionStarted_ = false;
  return kStatusOk;
}

uint32_t& NmeaSpeed = DefaultEngine().nmeaSpeed;
uint32_t& Grf3wClockHz = DefaultEngine().grf3wClockHz;

int SessionOpen(const char* sentence, int portNumber, uint32_t speed) {
  return DefaultEngine().SessionOpen(sentence, portNumber, speed);
}
int SessionOpenPath(const char* sentence, const char* path, uint32_t speed) {
  return DefaultEngine().SessionOpenPath(sentence, path, speed);
}
int SessionClose() { return DefaultEngine().SessionClose(); }
bool SessionSpeedUsable(uint32_t speed) { return DefaultEngine().SessionSpeedUsable(speed); }
bool SessionStarted() { return DefaultEngine().SessionStarted(); }
bool SessionLoaderStarted() { return DefaultEngine().SessionLoaderStarted(); }
uint8_t SessionChipId() { return DefaultEngine().SessionChipId(); }
uint8_t SessionRfVariant() { return DefaultEngine().SessionRfVariant(); }
uint32_t SessionLineSpeed() { return DefaultEngine().SessionLineSpeed(); }

}  // namespace engine
