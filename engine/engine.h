// The engine: everything the host holds for one module on one serial port. Its port
// and its link, the RF clock it works with, what the last session learned, the status
// of the last flash command; and, as its operations, opening and closing a session, the
// flash commands, and bringing back a module that a run left in the burner.
//
// Each module gets an engine of its own, so that several modules are worked at once,
// one thread per engine; an engine is used by one thread at a time (no lock). A port is
// a device path here: front ends turn port numbers into paths where the operator picks
// them (port_names.h). The described free functions (PortOpen, LinkExchange,
// SessionOpen, FlashWrite, ...) are one default engine's, in default_engine.h. Layers
// inside: serial_port.h (the port), packet_link.h (frames and exchanges), session.h
// (opening and closing), flash_commands.h (the burner's commands), recovery.h
// (resynchronisation and end of session); engine.cpp, engine_session.cpp,
// engine_flash.cpp and engine_recovery.cpp define the operations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "flash_commands.h"
#include "line_speed.h"
#include "packet_link.h"
#include "recovery.h"
#include "serial_port.h"
#include "status_text.h"

namespace engine {

class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The port on its own, without a session (serial_port.h has the rules): for a burner
  // that runs already, and for giving the port back after a failed SessionOpen.
  // OpenPort opens the device at path at speed bit/s; OpenDevice makes device the open
  // port, for a line of another kind (the link fuzzer's bytes in memory). Both fail
  // when a port is open already (kStatusPortOpenError). ClosePort restores what was found and releases it,
  // whatever runs on it (SessionClose ends a session first).
  Status OpenPort(const char* path, uint32_t speed);
  Status OpenDevice(std::unique_ptr<PortDevice> device, uint32_t speed);
  void ClosePort();
  bool IsPortOpen() const { return port_.IsOpen(); }
  // The open port's current speed, 0 when none is open.
  uint32_t LineSpeed() const { return port_.Speed(); }
  // How far the last opening of the port lowered its latency (serial_port.h).
  const LatencyFacts& PortLatency() const { return port_.Latency(); }
  // Whether the open port can be set to speed.
  bool PortSupportsSpeed(uint32_t speed) const { return port_.SupportsSpeed(speed); }

  // The GRF3w RF clock in Hz; 0 means detect it. A detected value is kept for the
  // engine's later sessions, which then skip the detection.
  uint32_t Grf3wClockHz() const { return grf3wClockHz_; }
  void SetGrf3wClockHz(uint32_t hz) { grf3wClockHz_ = hz; }
  // The status field of the last response that a flash command parsed.
  uint32_t LastDeviceStatus() const { return lastDeviceStatus_; }
  // Frames of write-block requests sent again because the burner refused them (kNak),
  // since the engine was made; for benchmarks.
  uint32_t BlockResends() const { return blockResends_; }

  // Sessions (session.h): opening on the device at path, whose firmware speaks NMEA at
  // nmeaSpeed, leaving the link at speed bit/s; sentence may be null (no switch
  // sentence is sent). Returns 0, 100, 102, 103, 104 or 105. A failure after the port
  // was taken leaves it open; ClosePort gives it back.
  Status SessionOpen(const char* sentence, const char* path, uint32_t nmeaSpeed, uint32_t speed);
  // Ends the session: end-session command, port closed. When that exchange fails, the
  // burner is brought back in step and asked again, so that a lost or garbled frame
  // earlier does not leave the module in the burner. 0, or 101 when no session is open.
  Status SessionClose();
  // Whether a session can run at this speed: the open port can take it and every chip
  // has a divisor for it.
  bool SessionSpeedUsable(uint32_t speed) const;
  // True from a successful SessionOpen until SessionClose.
  bool SessionStarted() const { return sessionStarted_; }
  // Whether the last SessionOpen got as far as the first-stage loader: a module that
  // answered the initial load had left its firmware for the resident loader, so no
  // burner of an earlier run was in the way.
  bool SessionLoaderStarted() const { return loaderStarted_; }
  // What the last SessionOpen learned from the first-stage loader: chip id, the RF
  // variant (0 when not read), and the line speed of the burner phase (the speed asked
  // for, or kFallbackSpeed when the module's chip does not reach it; the speed of a
  // speed try once one is taken).
  uint8_t SessionChipId() const { return chipId_; }
  uint8_t SessionRfVariant() const { return rfVariant_; }
  uint32_t SessionLineSpeed() const { return lineSpeed_; }
  // Closes whatever is open, for the clean-up after a failed or stopped run: the flash,
  // then the session, and when no session was open, the port that an opening may have
  // left. Every step is harmless when its thing is not open.
  void CloseAll();

  // The flash commands (flash_commands.h has each one's contract).
  Status FlashOpen(uint32_t chipSelect, uint32_t baseOffset, uint32_t& chipCount, FlashDescriptor& descriptor);
  Status FlashSetWriteBufferSize(uint32_t size);
  Status FlashWrite(uint32_t offset, const uint8_t* data, uint32_t length);
  Status FlashRead(uint32_t offset, uint8_t* data, uint32_t length);
  Status FlashEraseSector(uint32_t sectorOffset, uint32_t sectorSize);
  Status FlashClose();
  Status FlashSize(uint32_t& size);
  Status FlashSectorCount(uint32_t& count);
  Status FlashSectorInfo(uint32_t index, uint32_t& offset, uint32_t& size);
  Status FlashBlankCheck(uint32_t offset, uint32_t length);
  Status FlashCrc(uint32_t offset, uint32_t length, uint16_t initial, uint16_t& crc);
  Status FlashCrc32(uint32_t offset, uint32_t length, uint32_t initial, uint32_t& crc);
  Status FlashFeatures(uint32_t& features, uint32_t& blockSize, uint32_t& streamMax);
  Status FlashWriteBlock(uint32_t offset, uint32_t length, uint32_t crc32, uint8_t format, const uint8_t* stream,
                         uint32_t streamLength, uint32_t& failureOffset);
  Status FlashFinishBlocks(uint32_t& failureOffset);
  Status BurnerVersion(char* text, uint32_t size);

  // Retries, for runs that ask for them; by default the engine never retries. The session
  // opening mends a lost or garbled initial load, switch sentence or first-stage loader
  // exchange with them (engine_session.cpp tells how each is mended). A request
  // that only asks something, or that does no harm when done twice (a read, a checksum, a
  // blank check, the sector map, an erase), and that fails on the line, is asked again
  // once the burner is back in step, up to SetRetries' count of times for each request.
  // Writes are not repeated here: what a lost write left in the flash is for the caller
  // to find out (job/write_mending.h).
  void SetRetries(uint32_t retries) { retries_ = retries; }
  uint32_t Retries() const { return retries_; }
  // Times that the burner was brought back in step (BackInStep), or the session opening
  // mended a step, since the engine was made.
  uint32_t RetriesMade() const { return retriesMade_; }
  // In a session whose line lost or garbled a frame: brings the burner back to a frame
  // start and makes sure that it answers, in up to three attempts. True when it does.
  bool BackInStep();

  // The line speed once the session runs (line_speed.h has the contracts): the burner's
  // line test, and a speed try that the port follows and a line test confirms. Both need
  // a burner whose features hold wire::kFeatureSpeedTry.
  Status LineTest(const uint8_t* pattern, uint32_t count, uint32_t& wrongBytes);
  SpeedTryOutcome TrySpeed(uint32_t speed);
  SpeedTryOutcome TrySpeedWithDivisor(uint32_t speed, uint16_t divisor);

  // Recovery (recovery.h has the whole story).
  bool LinkResynchronise(uint32_t zeroBudget);
  BurnerRecovery EndBurnerSession(uint32_t zeroBudget = kLongestFrameBytes);
  BurnerRecovery FindBurner(const char* path, std::span<const uint32_t> speeds, uint32_t zeroBudget, bool& portOpened);
  bool HearNmea(const char* path, uint32_t speed, uint32_t listenMs = 3000);
  ModuleRecovery RecoverModule(const char* path, uint32_t nmeaSpeed, std::span<const uint32_t> burnerSpeeds,
                               uint32_t busyWaitMs, const std::function<void(const std::string&)>& say = {});

 private:
  // The default engine's described free functions and variables (default_engine.cpp)
  // reach its port, its link and the values they name.
  friend struct DefaultEngineParts;

  bool InitialLoad();
  bool LoadLoader(const char* sentence, uint32_t nmeaSpeed);
  Status SetUpRfClock();
  bool ChangeSpeed(uint32_t speed);
  bool SwitchSpeed(uint32_t speed);
  bool UploadBurner();
  bool StartBurner();
  // The first-stage loader's exchange that attempt() makes, made again after a line
  // failure while retries are left (SetRetries).
  template <typename Attempt>
  Status LoaderRepeatable(Attempt attempt);
  bool LoaderAnswers(uint32_t zeroBudget);
  void SendSwitchSentence(const char* sentence);
  template <typename ReadOutputs>
  Status Exchange(ReadOutputs readOutputs, uint32_t answerWaitMs = 0);
  template <typename ReadOutputs>
  Status ReadAnswer(ReadOutputs readOutputs);
  // Exchange of the request that build() makes, made again after a line failure while
  // retries are left (SetRetries).
  template <typename Build, typename ReadOutputs>
  Status Repeatable(Build build, ReadOutputs readOutputs, uint32_t answerWaitMs = 0);
  bool ReadDescriptor(FlashDescriptor& descriptor);
  bool TryEndSession(uint32_t zeroBudget, BurnerRecovery& result);
  // BackInStep without counting a retry: the burner at a frame start, answering, with up
  // to zeroBudget zeros in each attempt.
  bool InStep(uint32_t zeroBudget = kOwnFrameZeros);
  bool DrainUntilQuiet(uint32_t quietMs, uint32_t backlogMs);
  uint32_t WireMs(uint32_t bytes) const;

  SerialPort port_;
  PacketLink link_{port_};
  uint32_t grf3wClockHz_ = 0;
  uint32_t lastDeviceStatus_ = 0;
  uint32_t blockResends_ = 0;
  uint32_t retries_ = 0;
  uint32_t retriesMade_ = 0;
  bool sessionStarted_ = false;
  bool loaderStarted_ = false;
  uint8_t chipId_ = 0;
  uint8_t rfVariant_ = 0;
  uint32_t lineSpeed_ = 0;
  // Where write-block requests are built and framed: made on the first one.
  std::vector<uint8_t> blockFrame_;
};

}  // namespace engine
