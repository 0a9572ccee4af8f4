// The engine: everything the host holds for one module on one serial port. Its port
// and its link, the speeds it works with, what the last session learned, the status of
// the last flash command; and, as its operations, opening and closing a session, the
// flash commands, and bringing back a module that a run left in the burner.
//
// Each module gets an engine of its own, so that several modules are worked at once,
// one thread per engine; an engine is used by one thread at a time (no lock). The
// described free functions (PortOpen, LinkExchange, SessionOpen, FlashWrite, ...) are
// the one default engine's operations, for the dialog and the flash job's described
// form. Layers inside: serial_port.h (the port), packet_link.h (frames and exchanges),
// session.h (opening and closing), flash_commands.h (the burner's commands),
// recovery.h (resynchronisation and end of session).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "flash_commands.h"
#include "packet_link.h"
#include "recovery.h"
#include "serial_port.h"

namespace engine {

class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  SerialPort port;
  PacketLink link{port};

  // The speed at which the module's firmware speaks NMEA: where a session starts.
  uint32_t nmeaSpeed = 0;
  // The GRF3w RF clock in Hz; 0 means detect it. A detected value is kept here for the
  // engine's later sessions, which then skip the detection.
  uint32_t grf3wClockHz = 0;
  // The status field of the last response that a flash command parsed.
  uint32_t lastDeviceStatus = 0;
  // Frames of write-block requests sent again because the burner refused them (kNak),
  // since the engine was made; for benchmarks.
  uint32_t blockResends = 0;

  // Sessions (session.h): opening on the port of this number or on a device path,
  // leaving the link at speed bit/s; sentence may be null (no switch sentence is sent).
  // Returns 0, 100, 102, 103, 104 or 105. A failure after the port was taken leaves it
  // open; port.Close gives it back.
  int SessionOpen(const char* sentence, int portNumber, uint32_t speed);
  int SessionOpenPath(const char* sentence, const char* path, uint32_t speed);
  // Ends the session: end-session command, port closed. When that exchange fails, the
  // burner is brought back in step and asked again, so that a lost or garbled frame
  // earlier does not leave the module in the burner. 0, or 101 when no session is open.
  int SessionClose();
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
  // for, or kFallbackSpeed when the module's chip does not reach it).
  uint8_t SessionChipId() const { return chipId_; }
  uint8_t SessionRfVariant() const { return rfVariant_; }
  uint32_t SessionLineSpeed() const { return lineSpeed_; }

  // The flash commands (flash_commands.h has each one's contract).
  int FlashOpen(uint32_t chipSelect, uint32_t baseOffset, uint32_t& chipCount, FlashDescriptor& descriptor);
  int FlashWrite(uint32_t offset, const uint8_t* data, uint32_t length);
  int FlashRead(uint32_t offset, uint8_t* data, uint32_t length);
  int FlashEraseSector(uint32_t sectorOffset, uint32_t sectorSize);
  int FlashClose();
  int FlashSize(uint32_t& size);
  int FlashSectorCount(uint32_t& count);
  int FlashSectorInfo(uint32_t index, uint32_t& offset, uint32_t& size);
  int FlashBlankCheck(uint32_t offset, uint32_t length);
  int FlashCrc(uint32_t offset, uint32_t length, uint16_t initial, uint16_t& crc);
  int FlashCrc32(uint32_t offset, uint32_t length, uint32_t initial, uint32_t& crc);
  int FlashFeatures(uint32_t& features, uint32_t& blockSize, uint32_t& streamMax);
  int FlashWriteBlock(uint32_t offset, uint32_t length, uint32_t crc32, uint8_t format, const uint8_t* stream,
                      uint32_t streamLength, uint32_t& failureOffset);
  int FlashFinishBlocks(uint32_t& failureOffset);

  // Recovery (recovery.h has the whole story).
  bool LinkResynchronise(uint32_t zeroBudget);
  BurnerRecovery EndBurnerSession(uint32_t zeroBudget = kLongestFrameBytes);
  BurnerRecovery FindBurner(const char* path, std::span<const uint32_t> speeds, uint32_t zeroBudget, bool& portOpened);
  bool HearNmea(const char* path, uint32_t speed, uint32_t listenMs = 3000);
  ModuleRecovery RecoverModule(const char* path, uint32_t nmeaSpeed, std::span<const uint32_t> burnerSpeeds,
                               uint32_t busyWaitMs, const std::function<void(const std::string&)>& say = {});

 private:
  template <typename OpenPort>
  int Open(const char* sentence, uint32_t speed, OpenPort openPort);
  bool InitialLoad();
  int SetUpRfClock();
  bool ChangeSpeed(uint32_t speed);
  bool UploadBurner();
  void SendSwitchSentence(const char* sentence);
  template <typename ReadOutputs>
  int Exchange(ReadOutputs readOutputs, uint32_t answerWaitMs = 0);
  template <typename ReadOutputs>
  int ReadAnswer(ReadOutputs readOutputs);
  bool ReadDescriptor(FlashDescriptor& descriptor);
  bool TryEndSession(uint32_t zeroBudget, BurnerRecovery& result);
  bool DrainUntilQuiet(uint32_t quietMs, uint32_t backlogMs);
  uint32_t WireMs(uint32_t bytes) const;

  bool sessionStarted_ = false;
  bool loaderStarted_ = false;
  uint8_t chipId_ = 0;
  uint8_t rfVariant_ = 0;
  uint32_t lineSpeed_ = 0;
  // Where write-block requests are built and framed: made on the first one.
  std::vector<uint8_t> blockFrame_;
};

// The default engine: the one behind the free functions. Made on first use and never
// destroyed, so that a thread still at work when the program ends finds it in place.
Engine& DefaultEngine();

}  // namespace engine
