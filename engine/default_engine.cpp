/*
 * Gives callers without an Engine of their own a set of free functions and variables that all act
 * on one shared engine. A call goes through DefaultEngine(), or through Port() and Link() for the
 * layers inside it, and its result is either folded to 1 or 0 or passed on unchanged. The
 * variables other than NmeaSpeed are references into that engine, so writing one changes the
 * engine itself. Nothing here takes a lock, so the engine's rule of one thread at a time binds all
 * these functions together.
 */
#include "default_engine.h"

#include <string>

#include "port_names.h"

namespace engine {

Engine& DefaultEngine() {
  // The static is a pointer, so no destructor runs for the engine at exit, and threads that make
  // the first call together still get a single engine.
  static Engine* const engine = new Engine;
  return *engine;
}

// What the described functions and variables reach inside the default engine.
struct DefaultEngineParts {
  // Engine names this struct as its friend, so it has to stay directly in namespace engine: inside
  // the unnamed namespace it would be another type, without access to the private members. The
  // accessors return references because the variables below alias what they return.
  static SerialPort& Port() { return DefaultEngine().port_; }
  static PacketLink& Link() { return DefaultEngine().link_; }
  static uint32_t& Grf3wClockHz() { return DefaultEngine().grf3wClockHz_; }
  static uint32_t& LastDeviceStatus() { return DefaultEngine().lastDeviceStatus_; }
};

namespace {

SerialPort& Port() { return DefaultEngineParts::Port(); }
PacketLink& Link() { return DefaultEngineParts::Link(); }

// The described forms of the port's and the link's results: 1 for success, 0 for
// failure. The layers themselves return a Status (or, for a text that fitted, a bool);
// the session and flash functions pass their status codes on as they are.
int Described(Status status) { return status == kStatusOk ? 1 : 0; }
// GetText's bool needs this overload because the two senses are opposite: true is success here,
// while a successful Status is 0.
int Described(bool fitted) { return fitted ? 1 : 0; }

}  // namespace

// The engine has no such field, so this is a plain variable, read afresh at each session opening;
// a later change does not touch a running session.
uint32_t NmeaSpeed = 0;
// Dynamic initialisation binds this reference and those below, making the engine if nothing has
// asked for it yet. Static initialisers in other source files must not use them, as they may run
// before the binding.
uint32_t& Grf3wClockHz = DefaultEngineParts::Grf3wClockHz();
uint32_t& LastDeviceStatus = DefaultEngineParts::LastDeviceStatus();

int PortOpen(int portNumber, uint32_t speed) {
  const std::string path = PortDevicePath(portNumber);
  // A number without a device fails before the port is touched. The caller sees the same 0 as for
  // a failed OpenPath, since the Status is dropped.
  if (path.empty()) return 0;
  return Described(Port().OpenPath(path.c_str(), speed));
}
int PortOpenPath(const char* path, uint32_t speed) { return Described(Port().OpenPath(path, speed)); }
int PortSetSpeed(uint32_t speed) { return Described(Port().SetSpeed(speed)); }
int PortRead(uint8_t* buffer, uint32_t count, uint32_t& done) { return Described(Port().Read(buffer, count, done)); }
int PortReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs) {
  return Described(Port().ReadFor(buffer, count, done, totalMs));
}
int PortWrite(const uint8_t* buffer, uint32_t count, uint32_t& done) {
  return Described(Port().Write(buffer, count, done));
}
int PortPurgeInput() { return Described(Port().PurgeInput()); }
bool PortSupportsSpeed(uint32_t speed) { return Port().SupportsSpeed(speed); }
void PortClose() { Port().Close(); }
bool PortIsOpen() { return Port().IsOpen(); }
uint32_t PortSpeed() { return Port().Speed(); }

// A reference to the array, not a pointer, so sizeof still gives the whole buffer's size.
uint8_t (&LinkBuffer)[kLinkBufferSize] = DefaultEngineParts::Link().Buffer();
// Refers to the link's own pointer: assigning to it moves the place where the link works, not a
// copy.
uint8_t*& LinkCursor = DefaultEngineParts::Link().Cursor();
uint32_t& LinkReceivedLength = DefaultEngineParts::Link().ReceivedLength();

int LinkSend(std::span<uint8_t> buffer, uint32_t length) { return Described(Link().Send(buffer, length)); }
int LinkReceive(std::span<uint8_t> buffer, uint32_t& receivedLength, uint32_t firstByteWaitMs) {
  return Described(Link().Receive(buffer, receivedLength, firstByteWaitMs));
}
void LinkBeginFrame() { Link().BeginFrame(); }
void LinkBeginRequest(uint8_t opcode) { Link().BeginRequest(opcode); }
void LinkPutU8(uint32_t value) { Link().PutU8(value); }
void LinkPutU16(uint32_t value) { Link().PutU16(value); }
void LinkPutU32(uint32_t value) { Link().PutU32(value); }
void LinkPutBytes(const uint8_t* bytes, uint32_t count) { Link().PutBytes(bytes, count); }
int LinkTransfer(uint32_t answerWaitMs) { return Described(Link().Transfer(answerWaitMs)); }
int LinkExchange(uint32_t answerWaitMs) { return Described(Link().Exchange(answerWaitMs)); }
uint8_t LinkGetU8() { return Link().GetU8(); }
uint16_t LinkGetU16() { return Link().GetU16(); }
uint32_t LinkGetU32() { return Link().GetU32(); }
void LinkGetBytes(uint8_t* bytes, uint32_t count) { Link().GetBytes(bytes, count); }
int LinkGetText(char* text, uint32_t size) { return Described(Link().GetText(text, size)); }
int LinkEndResponse() { return Described(Link().EndResponse()); }

int SessionOpen(const char* sentence, int portNumber, uint32_t speed) {
  // Unlike PortOpen, this has no check for an empty path: it goes to the engine, whose status code
  // is returned. The temporary string lives until the call returns, so the pointer is valid
  // throughout.
  return DefaultEngine().SessionOpen(sentence, PortDevicePath(portNumber).c_str(), NmeaSpeed, speed);
}
int SessionOpenPath(const char* sentence, const char* path, uint32_t speed) {
  return DefaultEngine().SessionOpen(sentence, path, NmeaSpeed, speed);
}
int SessionClose() { return DefaultEngine().SessionClose(); }
bool SessionSpeedUsable(uint32_t speed) { return DefaultEngine().SessionSpeedUsable(speed); }
bool SessionStarted() { return DefaultEngine().SessionStarted(); }
bool SessionLoaderStarted() { return DefaultEngine().SessionLoaderStarted(); }
uint8_t SessionChipId() { return DefaultEngine().SessionChipId(); }
uint8_t SessionRfVariant() { return DefaultEngine().SessionRfVariant(); }
uint32_t SessionLineSpeed() { return DefaultEngine().SessionLineSpeed(); }

// Success is 0 from here on, as for the session functions, so a bare truth test reads the other
// way round than for PortOpen or LinkExchange.
int FlashOpen(uint32_t chipSelect, uint32_t baseOffset, uint32_t& chipCount, FlashDescriptor& descriptor) {
  return DefaultEngine().FlashOpen(chipSelect, baseOffset, chipCount, descriptor);
}
int FlashWrite(uint32_t offset, const uint8_t* data, uint32_t length) {
  return DefaultEngine().FlashWrite(offset, data, length);
}
int FlashRead(uint32_t offset, uint8_t* data, uint32_t length) { return DefaultEngine().FlashRead(offset, data, length); }
int FlashEraseSector(uint32_t sectorOffset, uint32_t sectorSize) {
  return DefaultEngine().FlashEraseSector(sectorOffset, sectorSize);
}
int FlashClose() { return DefaultEngine().FlashClose(); }
int FlashSize(uint32_t& size) { return DefaultEngine().FlashSize(size); }
int FlashSectorCount(uint32_t& count) { return DefaultEngine().FlashSectorCount(count); }
int FlashSectorInfo(uint32_t index, uint32_t& offset, uint32_t& size) {
  return DefaultEngine().FlashSectorInfo(index, offset, size);
}
int FlashBlankCheck(uint32_t offset, uint32_t length) { return DefaultEngine().FlashBlankCheck(offset, length); }
int FlashCrc(uint32_t offset, uint32_t length, uint16_t initial, uint16_t& crc) {
  return DefaultEngine().FlashCrc(offset, length, initial, crc);
}
int FlashCrc32(uint32_t offset, uint32_t length, uint32_t initial, uint32_t& crc) {
  return DefaultEngine().FlashCrc32(offset, length, initial, crc);
}

}  // namespace engine
