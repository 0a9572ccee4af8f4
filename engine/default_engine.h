// The default engine: one engine behind the described free functions and variables,
// for the described dialog and the flash job's described form (the job's default
// engine and its free clean-up). Nothing else uses them: every other part of the host
// holds engines of its own (engine.h).
//
// Each function is the default engine's operation of the same name, on its port, its
// link or its session (the layer headers have the contracts), and each variable is
// the default engine's value. The results keep their described forms: the port and
// link functions that succeed or fail return 1 for success and 0 for failure (where
// the layers return a Status; LinkGetText 1 when the text fitted), the session and
// flash functions the status codes. Only the port numbers are the facade's own:
// PortOpen and SessionOpen take the operator's number and open the device that the
// naming layer gives it (port_names.h; 0 opens nothing), and SessionOpen and
// SessionOpenPath start the session at NmeaSpeed, which the front end stores before
// each run.
#pragma once

#include <cstdint>
#include <span>

#include "engine.h"

namespace engine {

// Made on first use and never destroyed, so that a thread still at work when the
// program ends finds it in place.
Engine& DefaultEngine();

// The speed at which the module's firmware speaks NMEA: where a session starts.
extern uint32_t NmeaSpeed;
// The GRF3w RF clock in Hz (Engine::Grf3wClockHz); 0 means detect it.
extern uint32_t& Grf3wClockHz;
// The status field of the last response that a flash command parsed
// (Engine::LastDeviceStatus).
extern uint32_t& LastDeviceStatus;

// The port (see SerialPort for each).
int PortOpen(int portNumber, uint32_t speed);
int PortOpenPath(const char* path, uint32_t speed);
int PortSetSpeed(uint32_t speed);
int PortRead(uint8_t* buffer, uint32_t count, uint32_t& done);
int PortReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs);
int PortWrite(const uint8_t* buffer, uint32_t count, uint32_t& done);
int PortPurgeInput();
bool PortSupportsSpeed(uint32_t speed);
void PortClose();
bool PortIsOpen();
uint32_t PortSpeed();

// The link (see PacketLink for each).
extern uint8_t (&LinkBuffer)[kLinkBufferSize];
extern uint8_t*& LinkCursor;
extern uint32_t& LinkReceivedLength;
int LinkSend(std::span<uint8_t> buffer, uint32_t length);
int LinkReceive(std::span<uint8_t> buffer, uint32_t& receivedLength, uint32_t firstByteWaitMs = 0);
void LinkBeginFrame();
void LinkBeginRequest(uint8_t opcode);
void LinkPutU8(uint32_t value);
void LinkPutU16(uint32_t value);
void LinkPutU32(uint32_t value);
void LinkPutBytes(const uint8_t* bytes, uint32_t count);
int LinkTransfer(uint32_t answerWaitMs = 0);
int LinkExchange(uint32_t answerWaitMs = 0);
uint8_t LinkGetU8();
uint16_t LinkGetU16();
uint32_t LinkGetU32();
void LinkGetBytes(uint8_t* bytes, uint32_t count);
int LinkGetText(char* text, uint32_t size);
int LinkEndResponse();

// The session (see Engine for each).
int SessionOpen(const char* sentence, int portNumber, uint32_t speed);
int SessionOpenPath(const char* sentence, const char* path, uint32_t speed);
int SessionClose();
bool SessionSpeedUsable(uint32_t speed);
bool SessionStarted();
bool SessionLoaderStarted();
uint8_t SessionChipId();
uint8_t SessionRfVariant();
uint32_t SessionLineSpeed();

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

}  // namespace engine
