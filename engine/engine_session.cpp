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

// A request with no fields whose response carries one value, read by get into value;
// value is left as it was when the exchange or the response fails.
template <typename Value>
Status Query(PacketLink& link, uint8_t opcode, Value (PacketLink::*get)(), Value& value) {
  link.BeginRequest(opcode);
  if (const Status exchanged = link.Exchange(); exchanged != kStatusOk) return exchanged;
  const Value read = (link.*get)();
  if (const Status ended = link.EndResponse(); ended != kStatusOk) return ended;
  value = read;
  return kStatusOk;
}

// Sends the request built so far and requires an empty response.
Status ExchangeEmpty(PacketLink& link) {
  if (const Status exchanged = link.Exchange(); exchanged != kStatusOk) return exchanged;
  return link.EndResponse();
}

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
  if (link_.Transfer() != kStatusOk) return false;
  uint8_t tag = link_.GetU8();
  uint8_t checksum = link_.GetU8();
  return link_.EndResponse() == kStatusOk && tag == kInitialLoadAnswer &&
         checksum == LinkChecksum(kLoaderImage, length);
}

// Chips with a GRF3w: read the RF variant, find the RF clock unless it is known, and
// program it. Returns kStatusOk or the failing status.
Status Engine::SetUpRfClock() {
  const Status variantRead = Query(link_, wire::kOpReadRfVariant, &PacketLink::GetU8, rfVariant_);
  if (variantRead != kStatusOk) return variantRead;

  if (grf3wClockHz_ == 0) {
    uint16_t registerA = 0;
    uint16_t registerB = 0;
    Status registersRead = Query(link_, wire::kOpReadClockA, &PacketLink::GetU16, registerA);
    if (registersRead == kStatusOk) registersRead = Query(link_, wire::kOpReadClockB, &PacketLink::GetU16, registerB);
    if (registersRead != kStatusOk) return registersRead;
    std::optional<uint32_t> hz = DetectRfClockHz(registerA, registerB, rfVariant_);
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
  return ExchangeEmpty(link_);
}

// The loader acknowledges the speed change at the old speed, then switches; the port
// follows once the acknowledgement is in.
bool Engine::ChangeSpeed(uint32_t speed) {
  link_.BeginRequest(wire::kOpChangeSpeed);
  link_.PutU32(speed);
  link_.PutU16(SpeedDivisor(speed, chipId_));
  return ExchangeEmpty(link_) == kStatusOk && port_.SetSpeed(speed) == kStatusOk;
}

bool Engine::UploadBurner() {
  const uint32_t length = static_cast<uint32_t>(kBurnerImage_length);
  for (uint32_t offset = 0; offset < length; offset += kBurnerBlockSize) {
    uint32_t count = length - offset < kBurnerBlockSize ? length - offset : kBurnerBlockSize;
    link_.BeginRequest(wire::kOpLoadBlock);
    link_.PutU32(offset);
    link_.PutBytes(kBurnerImage + offset, count);
    if (link_.Exchange() != kStatusOk) return false;  // only the response opcode is checked
  }
  // The started burner answers with its ready message, opcode 5.
  link_.BeginRequest(wire::kOpStartProgram);
  link_.PutU32(0);
  return link_.Exchange() == kStatusOk;
}

Status Engine::SessionOpen(const char* sentence, const char* path, uint32_t nmeaSpeed, uint32_t speed) {
  if (sessionStarted_) return kStatusSessionAlreadyStarted;
  chipId_ = 0;
  rfVariant_ = 0;
  lineSpeed_ = 0;
  loaderStarted_ = false;

  if (const Status opened = port_.OpenPath(path, nmeaSpeed); opened != kStatusOk) return opened;
  // A speed that the port or the module's UART cannot take fails here, before the
  // module leaves its firmware: once the loader has switched, nothing brings it back
  // but a reset.
  if (!SessionSpeedUsable(speed)) return kStatusPortOpenError;
  if (sentence) SendSwitchSentence(sentence);
  port_.Close();
  if (const Status opened = port_.OpenPath(path, kLoaderSpeed); opened != kStatusOk) return opened;

  if (!InitialLoad()) return kStatusInitialLoadError;
  loaderStarted_ = true;

  if (const Status read = Query(link_, wire::kOpReadChipId, &PacketLink::GetU8, chipId_); read != kStatusOk) {
    return read;
  }

  if (chipId_ == kChipIdNoRfClock) {
    link_.BeginRequest(wire::kOpSetChipMode);
    link_.PutU8(0);
    if (const Status set = ExchangeEmpty(link_); set != kStatusOk) return set;
  } else if (const Status status = SetUpRfClock(); status != kStatusOk) {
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

Status Engine::SessionClose() {
  if (!sessionStarted_) return kStatusSessionNotStarted;
  link_.BeginRequest(wire::kOpEndSession);
  // The burner leaves whatever the answer says. When the exchange fails (a frame lost
  // or garbled earlier, the burner out of step), it is brought back in step and asked
  // again, so that the module returns to its firmware for the next run.
  if (ExchangeEmpty(link_) != kStatusOk) EndBurnerSession(kOwnFrameZeros);
  port_.Close();
  sessionStarted_ = false;
  return kStatusOk;
}

}  // namespace engine
