#include "engine.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "device_images.h"
#include "rf_clock.h"
#include "session.h"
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
    port_.Write(reinterpret_cast<const uint8_t*>(sentence), length, done);  // not checked
    Sleep(kSwitchSentenceWaitMs);
  }
}

bool Engine::InitialLoad() {
  const uint32_t length = static_cast<uint32_t>(kLoaderImage_length);
  link_.BeginFrame();
  link_.PutBytes(kInitialLoadTag, sizeof kInitialLoadTag);
  link_.PutU32(length);
  link_.PutBytes(kLoaderImage, length);
  for (uint32_t i = 0; i < kInitialLoadTrailer; ++i) link_.PutU8(0);
  if (!link_.Transfer()) return false;
  uint8_t tag = link_.GetU8();
  uint8_t checksum = link_.GetU8();
  return link_.EndResponse() && tag == kInitialLoadAnswer && checksum == LinkChecksum(kLoaderImage, length);
}

// Chips with a GRF3w: read the RF variant, find the RF clock unless it is known, and
// program it. Returns 0 or the failing status.
int Engine::SetUpRfClock() {
  std::optional<uint8_t> variant = Query(link_, wire::kOpReadRfVariant, &PacketLink::GetU8);
  if (!variant) return kStatusCommunicationError;
  rfVariant_ = *variant;

  if (grf3wClockHz_ == 0) {
    std::optional<uint16_t> registerA = Query(link_, wire::kOpReadClockA, &PacketLink::GetU16);
    if (!registerA) return kStatusCommunicationError;
    std::optional<uint16_t> registerB = Query(link_, wire::kOpReadClockB, &PacketLink::GetU16);
    if (!registerB) return kStatusCommunicationError;
    std::optional<uint32_t> hz = DetectRfClockHz(*registerA, *registerB, rfVariant_);
    if (!hz) return kStatusClockNotSupported;
    grf3wClockHz_ = *hz;
  }

  // A frequency kept from an earlier session may have no data for this RF variant
  // (33.6 MHz with variant zero): nothing is sent and the step fails.
  std::optional<RfClockProgram> program = RfClockProgramFor(grf3wClockHz_, rfVariant_);
  if (!program) return kStatusCommunicationError;
  link_.BeginRequest(wire::kOpProgramRfClock);
  link_.PutU16(kLoaderDivisor);
  link_.PutU8(program->count);
  link_.PutBytes(program->data.data(), static_cast<uint32_t>(program->data.size()));
  return ExchangeEmpty(link_) ? kStatusOk : kStatusCommunicationError;
}

// The loader acknowledges the speed change at the old speed, then switches; the port
// follows once the acknowledgement is in.
bool Engine::ChangeSpeed(uint32_t speed) {
  link_.BeginRequest(wire::kOpChangeSpeed);
  link_.PutU32(speed);
  link_.PutU16(SpeedDivisor(speed, chipId_));
  return ExchangeEmpty(link_) && port_.SetSpeed(speed);
}

bool Engine::UploadBurner() {
  const uint32_t length = static_cast<uint32_t>(kBurnerImage_length);
  for (uint32_t offset = 0; offset < length; offset += kBurnerBlockSize) {
    uint32_t count = length - offset < kBurnerBlockSize ? length - offset : kBurnerBlockSize;
    link_.BeginRequest(wire::kOpLoadBlock);
    link_.PutU32(offset);
    link_.PutBytes(kBurnerImage + offset, count);
    if (!link_.Exchange()) return false;  // only the response opcode is checked
  }
  // The started burner answers with its ready message, opcode 5.
  link_.BeginRequest(wire::kOpStartProgram);
  link_.PutU32(0);
  return link_.Exchange();
}

int Engine::SessionOpen(const char* sentence, const char* path, uint32_t nmeaSpeed, uint32_t speed) {
  if (sessionStarted_) return kStatusSessionAlreadyStarted;
  chipId_ = 0;
  rfVariant_ = 0;
  lineSpeed_ = 0;
  loaderStarted_ = false;

  if (!port_.OpenPath(path, nmeaSpeed)) return kStatusPortOpenError;
  // A speed that the port or the module's UART cannot take fails here, before the
  // module leaves its firmware: once the loader has switched, nothing brings it back
  // but a reset.
  if (!SessionSpeedUsable(speed)) return kStatusPortOpenError;
  if (sentence) SendSwitchSentence(sentence);
  port_.Close();
  if (!port_.OpenPath(path, kLoaderSpeed)) return kStatusPortOpenError;

  if (!InitialLoad()) return kStatusInitialLoadError;
  loaderStarted_ = true;

  std::optional<uint8_t> id = Query(link_, wire::kOpReadChipId, &PacketLink::GetU8);
  if (!id) return kStatusCommunicationError;
  chipId_ = *id;

  if (chipId_ == kChipIdNoRfClock) {
    link_.BeginRequest(wire::kOpSetChipMode);
    link_.PutU8(0);
    if (!ExchangeEmpty(link_)) return kStatusCommunicationError;
  } else if (int status = SetUpRfClock(); status != kStatusOk) {
    return status;
  }

  lineSpeed_ = SpeedWorksOnChip(speed, chipId_) ? speed : kFallbackSpeed;
  if (!ChangeSpeed(lineSpeed_)) return kStatusPortOpenError;
  if (!UploadBurner()) return kStatusInitialLoadError;

  sessionStarted_ = true;
  return kStatusOk;
}

bool Engine::SessionSpeedUsable(uint32_t speed) const {
  return port_.SupportsSpeed(speed) && SpeedDivisor(speed, kChipIdNoRfClock) != 0 && SpeedDivisor(speed, 0) != 0;
}

int Engine::SessionClose() {
  if (!sessionStarted_) return kStatusSessionNotStarted;
  link_.BeginRequest(wire::kOpEndSession);
  // The burner leaves whatever the answer says. When the exchange fails (a frame lost
  // or garbled earlier, the burner out of step), it is brought back in step and asked
  // again, so that the module returns to its firmware for the next run.
  if (!ExchangeEmpty(link_)) EndBurnerSession(kOwnFrameZeros);
  port_.Close();
  sessionStarted_ = false;
  return kStatusOk;
}

}  // namespace engine
