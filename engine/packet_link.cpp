#include "packet_link.h"

#include <algorithm>
#include <cstring>

#include "serial_port.h"

namespace engine {

uint8_t LinkBuffer[kLinkBufferSize];
uint8_t* LinkCursor = LinkBuffer;
uint32_t LinkReceivedLength = 0;

namespace {

// Set when a field would have left the buffer; cleared by LinkBeginFrame.
bool linkOverrun = false;

uint32_t CursorOffset() {
  return static_cast<uint32_t>(LinkCursor - LinkBuffer);
}

// True if count more bytes fit between the cursor and limit; marks the overrun if not.
bool Room(uint32_t count, uint32_t limit) {
  if (linkOverrun || CursorOffset() > limit || count > limit - CursorOffset()) {
    linkOverrun = true;
    return false;
  }
  return true;
}

bool RoomToWrite(uint32_t count) {
  return Room(count, kLinkMaxPayload);
}

bool RoomToRead(uint32_t count) {
  return Room(count, kLinkBufferSize);
}

// Reads one size-byte field at the cursor with the codec's reader; 0 and no move
// when it would leave the buffer.
template <typename Value>
Value ReadField(Value (*get)(const uint8_t*&), uint32_t size) {
  if (!RoomToRead(size)) return 0;
  const uint8_t* cursor = LinkCursor;
  const Value value = get(cursor);
  LinkCursor += size;
  return value;
}

// Reads exactly count bytes into bytes; false on a failed or short read.
bool ReadExactly(uint8_t* bytes, uint32_t count) {
  uint32_t done = 0;
  return PortRead(bytes, count, done) == 1 && done == count;
}

}  // namespace

uint8_t LinkChecksum(const uint8_t* bytes, uint32_t count) {
  return FrameChecksum(bytes, count);
}

int LinkSend(std::span<uint8_t> buffer, uint32_t length) {
  if (length > 0xFFFF || buffer.size() < length + kLinkFrameOverhead) return 0;
  uint8_t* frame = buffer.data();
  std::memmove(frame + 2, frame, length);
  uint8_t* cursor = frame;
  PutU16(length, cursor);
  frame[length + 2] = LinkChecksum(frame, length + 2);

  const uint32_t frameLength = length + kLinkFrameOverhead;
  uint32_t written = 0;
  if (PortWrite(frame, frameLength, written) != 1 || written != frameLength) return 0;
  uint8_t answer = 0;
  return ReadExactly(&answer, 1) && answer == kAck ? 1 : 0;
}

int LinkReceive(std::span<uint8_t> buffer, uint32_t& receivedLength, uint32_t firstByteWaitMs) {
  uint8_t header[2];
  if (firstByteWaitMs > 0) {
    uint32_t done = 0;
    if (PortReadFor(header, 1, done, firstByteWaitMs) != 1 || done != 1 || !ReadExactly(header + 1, 1)) return 0;
  } else if (!ReadExactly(header, 2)) {
    return 0;
  }
  const uint8_t* cursor = header;
  const uint32_t length = GetU16(cursor);
  const uint32_t rest = length + 1;  // payload and checksum

  uint8_t answer = kNak;
  if (rest > buffer.size()) {
    // No frame of this link is that long: the length is line noise (a module back in
    // its NMEA firmware, a wrong speed). Draining it could take minutes of trickling
    // bytes, so refuse it at once and drop what has arrived.
    uint32_t written = 0;
    PortWrite(&answer, 1, written);
    PortPurgeInput();
    receivedLength = length;
    return 0;
  } else {
    if (!ReadExactly(buffer.data(), rest)) return 0;
    const uint8_t sum = static_cast<uint8_t>(LinkChecksum(header, 2) + LinkChecksum(buffer.data(), rest));
    if (sum == 0) answer = kAck;
  }
  uint32_t written = 0;
  if (PortWrite(&answer, 1, written) != 1 || written != 1) return 0;
  receivedLength = length;
  return answer == kAck ? 1 : 0;
}

void LinkBeginFrame() {
  LinkCursor = LinkBuffer;
  linkOverrun = false;
}

void LinkBeginRequest(uint8_t opcode) {
  LinkBeginFrame();
  LinkPutU8(opcode);
}

void LinkPutU8(uint32_t value) {
  if (RoomToWrite(1)) PutU8(value, LinkCursor);
}

void LinkPutU16(uint32_t value) {
  if (RoomToWrite(2)) PutU16(value, LinkCursor);
}

void LinkPutU32(uint32_t value) {
  if (RoomToWrite(4)) PutU32(value, LinkCursor);
}

void LinkPutBytes(const uint8_t* bytes, uint32_t count) {
  if (!RoomToWrite(count)) return;
  if (count > 0) std::memcpy(LinkCursor, bytes, count);
  LinkCursor += count;
}

int LinkTransfer(uint32_t answerWaitMs) {
  if (!Room(0, kLinkMaxPayload)) return 0;
  const uint32_t length = CursorOffset();
  LinkCursor = LinkBuffer;
  if (!LinkSend(LinkBuffer, length)) return 0;
  return LinkReceive(LinkBuffer, LinkReceivedLength, answerWaitMs);
}

int LinkExchange(uint32_t answerWaitMs) {
  if (CursorOffset() == 0) return 0;
  const uint8_t responseOpcode = static_cast<uint8_t>(LinkBuffer[0] + 1);
  if (!LinkTransfer(answerWaitMs)) return 0;
  return LinkGetU8() == responseOpcode ? 1 : 0;
}

uint8_t LinkGetU8() {
  return ReadField(GetU8, 1);
}

uint16_t LinkGetU16() {
  return ReadField(GetU16, 2);
}

uint32_t LinkGetU32() {
  return ReadField(GetU32, 4);
}

void LinkGetBytes(uint8_t* bytes, uint32_t count) {
  if (!RoomToRead(count)) return;
  if (count > 0) std::memcpy(bytes, LinkCursor, count);
  LinkCursor += count;
}

int LinkGetText(char* text, uint32_t size) {
  if (size > 0) text[0] = '\0';
  if (!RoomToRead(0)) return 0;
  const uint32_t left = kLinkBufferSize - CursorOffset();
  const void* end = std::memchr(LinkCursor, '\0', left);
  if (end == nullptr) {
    linkOverrun = true;
    return 0;
  }
  const uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - LinkCursor);
  const uint32_t kept = size > 0 ? std::min(length, size - 1) : 0;
  if (size > 0) {
    std::memcpy(text, LinkCursor, kept);
    text[kept] = '\0';
  }
  LinkCursor += length + 1;
  return size > length ? 1 : 0;
}

int LinkEndResponse() {
  return !linkOverrun && CursorOffset() == LinkReceivedLength ? 1 : 0;
}

}  // namespace engine
