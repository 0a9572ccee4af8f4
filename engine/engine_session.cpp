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
// The boot ROM loader forgets a frame whose bytes stop for 100 ms: an initial load sent
// again waits longer than that after the last bytes, so that it starts a frame.
constexpr uint32_t kBootRomGapWaitMs = 300;
// Zeros that end any frame of ours that the first-stage loader is in (the largest is a
// load block), or its wait for the host's answer, twice over; for looking whether it
// runs at all. A frame of any length (a length field garbled on the line) takes up to
// kLongestFrameBytes.
constexpr uint32_t kLoaderFrameZeros = 2 * (wire::kLoaderReceiveBufferSize + kLinkFrameOverhead);

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The checksum byte of the load-block frame that carries count bytes to address.
uint8_t LoadBlockChecksum(uint32_t address, const uint8_t* bytes, uint32_t count) {
  uint8_t head[2 + wire::kLoadBlockHeader];
  uint8_t* cursor = head;
  ::PutU16(wire::kLoadBlockHeader + count, cursor);
  ::PutU8(wire::kOpLoadBlock, cursor);
  ::PutU32(address, cursor);
  return static_cast<uint8_t>(LinkChecksum(head, sizeof head) + LinkChecksum(bytes, count));
}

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

// A request to the first-stage loader whose exchange failed on the line is made again,
// while retries are left, once the loader is back at a frame start (it refuses a bad
// frame and waits for the next; zeros end a frame cut short, as for the burner). Each
// request but the speed change is harmless to repeat: the reads, the chip mode and the
// RF clock written again with the same values (the clock's divisor keeps 38400 bit/s),
// a block loaded again at the same address. The speed change is SwitchSpeed's.
template <typename Attempt>
Status Engine::LoaderRepeatable(Attempt attempt) {
  Status status = attempt();
  for (uint32_t retry = 0; status == kStatusCommunicationError && retry < retries_; ++retry) {
    ++retriesMade_;
    LinkResynchronise(kLongestFrameBytes);  // whether it worked, the next attempt tells
    status = attempt();
  }
  return status;
}

// Whether our first-stage loader answers at the port's speed: brought to a frame start
// with at most zeroBudget zeros, it answers a chip id request.
bool Engine::LoaderAnswers(uint32_t zeroBudget) {
  uint8_t id = 0;
  return LinkResynchronise(zeroBudget) && Query(link_, wire::kOpReadChipId, &PacketLink::GetU8, id) == kStatusOk;
}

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

// The initial load, mended while retries are left. A failed one leaves the module in one
// of three places: the first-stage loader runs (its acknowledgement or greeting was lost
// or garbled on the way): it answers once it is brought to a frame start; the boot ROM
// loader waits (the frame lost or garbled a byte, and it sent nothing): the load is sent
// again once its inter-byte gap has passed; the firmware still talks NMEA (the switch
// sentence did not take): from the second retry on, the switch sentence goes again
// first (a boot ROM loader drops it as noise). A burner of an earlier run, in the way,
// ends the mending at once: the caller's recovery is for it.
bool Engine::LoadLoader(const char* sentence, uint32_t nmeaSpeed) {
  if (InitialLoad()) return true;
  for (uint32_t retry = 0; retry < retries_; ++retry) {
    ++retriesMade_;
    if (LinkResynchronise(kLoaderFrameZeros)) {
      uint8_t id = 0;
      if (Query(link_, wire::kOpReadChipId, &PacketLink::GetU8, id) == kStatusOk) return true;
      // What answers the zeros may be a burner that an earlier run left running, which
      // took the initial load for a frame of its own: not for the opening to mend.
      char version[32];
      if (BurnerVersion(version, sizeof version) == kStatusOk) return false;
    }
    if (sentence && retry > 0 && port_.SetSpeed(nmeaSpeed) == kStatusOk) {
      SendSwitchSentence(sentence);
      if (port_.SetSpeed(kLoaderSpeed) != kStatusOk) return false;
    } else {
      Sleep(kBootRomGapWaitMs);
    }
    port_.PurgeInput();
    if (InitialLoad()) return true;
  }
  return false;
}

// Chips with a GRF3w: read the RF variant, find the RF clock unless it is known, and
// program it. Returns kStatusOk or the failing status.
Status Engine::SetUpRfClock() {
  const auto query = [this](uint8_t opcode, auto get, auto& value) {
    return LoaderRepeatable([&] { return Query(link_, opcode, get, value); });
  };
  const Status variantRead = query(wire::kOpReadRfVariant, &PacketLink::GetU8, rfVariant_);
  if (variantRead != kStatusOk) return variantRead;

  if (grf3wClockHz_ == 0) {
    uint16_t registerA = 0;
    uint16_t registerB = 0;
    Status registersRead = query(wire::kOpReadClockA, &PacketLink::GetU16, registerA);
    if (registersRead == kStatusOk) registersRead = query(wire::kOpReadClockB, &PacketLink::GetU16, registerB);
    if (registersRead != kStatusOk) return registersRead;
    std::optional<uint32_t> hz = DetectRfClockHz(registerA, registerB, rfVariant_);
    if (!hz) return kStatusClockNotSupported;
    grf3wClockHz_ = *hz;
  }

  // A frequency kept from an earlier session may have no data for this RF variant
  // (33.6 MHz with variant zero): nothing is sent and the step fails.
  std::optional<RfClockProgram> program = RfClockProgramFor(grf3wClockHz_, rfVariant_);
  if (!program) return kStatusCommunicationError;
  return LoaderRepeatable([&] {
    link_.BeginRequest(wire::kOpProgramRfClock);
    link_.PutU16(kLoaderDivisor);
    link_.PutU8(program->count);
    link_.PutBytes(program->data.data(), static_cast<uint32_t>(program->data.size()));
    return ExchangeEmpty(link_);
  });
}

// The loader acknowledges the speed change at the old speed, then switches; the port
// follows once the acknowledgement is in.
bool Engine::ChangeSpeed(uint32_t speed) {
  link_.BeginRequest(wire::kOpChangeSpeed);
  link_.PutU32(speed);
  link_.PutU16(SpeedDivisor(speed, chipId_));
  return ExchangeEmpty(link_) == kStatusOk && port_.SetSpeed(speed) == kStatusOk;
}

// The speed change, mended while retries are left. It is not harmless to repeat: a
// loader that has switched takes a repeat at the old speed for noise. A failed exchange
// leaves the loader at the old speed (the request lost or refused: inside the request or
// at a frame start; or its answer lost, so that it still waits for the host's answer
// byte, which the first zero gives it, and it switches) or at the new one (its answer
// garbled, and the host's refusal taken for the answer). It is looked for at the old
// speed first, with the few zeros that end a request of ours, and the speed is changed
// again there; then at the new speed, with zeros enough for a frame of any length. In
// that order the zeros that miss the loader's speed cost little: zeros sent at the
// slower speed reach a loader at the faster one as other bytes, and may start a frame of
// any length, which zeros at the faster speed then end quickly; the other way round, a
// loader at 38400 bit/s would take the fast zeros for long frames, and ending one takes
// seconds of zeros at its speed.
bool Engine::SwitchSpeed(uint32_t speed) {
  const uint32_t oldSpeed = port_.Speed();
  if (ChangeSpeed(speed)) return true;
  for (uint32_t retry = 0; retry < retries_; ++retry) {
    ++retriesMade_;
    if (port_.SetSpeed(oldSpeed) != kStatusOk) return false;
    if (LoaderAnswers(kLoaderFrameZeros)) {
      if (ChangeSpeed(speed)) return true;
      continue;
    }
    if (port_.SetSpeed(speed) == kStatusOk && LoaderAnswers(kLongestFrameBytes)) return true;
  }
  return false;
}

bool Engine::UploadBurner() {
  const uint32_t length = static_cast<uint32_t>(kBurnerImage_length);
  for (uint32_t offset = 0, count = 0; offset < length; offset += count) {
    count = length - offset < kBurnerBlockSize ? length - offset : kBurnerBlockSize;
    // The loader loads no block whose frame ends in a zero checksum byte (what the zeros
    // that end a frame cut short on the line leave): such a block goes a byte shorter.
    while (count > 1 && LoadBlockChecksum(offset, kBurnerImage + offset, count) == 0) --count;
    const Status loaded = LoaderRepeatable([&] {
      link_.BeginRequest(wire::kOpLoadBlock);
      link_.PutU32(offset);
      link_.PutBytes(kBurnerImage + offset, count);
      return link_.Exchange();  // only the response opcode is checked
    });
    if (loaded != kStatusOk) return false;
  }
  return StartBurner();
}

// The started burner answers the start with its ready message, opcode 5. When that
// exchange fails, the loader may have started the burner all the same (the ready
// message lost or garbled): a burner that answers a version request runs. Else the
// loader, which ignores the version request, is asked again.
bool Engine::StartBurner() {
  const auto start = [this] {
    link_.BeginRequest(wire::kOpStartProgram);
    link_.PutU32(0);
    return link_.Exchange();
  };
  if (start() == kStatusOk) return true;
  char version[32];
  for (uint32_t retry = 0; retry < retries_; ++retry) {
    ++retriesMade_;
    if (!LinkResynchronise(kLongestFrameBytes)) continue;
    if (BurnerVersion(version, sizeof version) == kStatusOk) return true;
    if (LinkResynchronise(kLongestFrameBytes) && start() == kStatusOk) return true;
  }
  return false;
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

  if (!LoadLoader(sentence, nmeaSpeed)) return kStatusInitialLoadError;
  loaderStarted_ = true;

  if (const Status read =
          LoaderRepeatable([this] { return Query(link_, wire::kOpReadChipId, &PacketLink::GetU8, chipId_); });
      read != kStatusOk) {
    return read;
  }

  if (chipId_ == kChipIdNoRfClock) {
    const Status set = LoaderRepeatable([this] {
      link_.BeginRequest(wire::kOpSetChipMode);
      link_.PutU8(0);
      return ExchangeEmpty(link_);
    });
    if (set != kStatusOk) return set;
  } else if (const Status status = SetUpRfClock(); status != kStatusOk) {
    return status;
  }

  lineSpeed_ = SpeedWorksOnChip(speed, chipId_) ? speed : kFallbackSpeed;
  if (!SwitchSpeed(lineSpeed_)) return kStatusPortOpenError;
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
