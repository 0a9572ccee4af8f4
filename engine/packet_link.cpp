#include "packet_link.h"

#include <algorithm>
#include <cstring>

namespace engine {

uint8_t LinkChecksum(const uint8_t* bytes, uint32_t count) {
  return FrameChecksum(bytes, count);
}

// True if count more bytes fit between the cursor and limit; marks the overrun if not.
bool PacketLink::Room(uint32_t count, uint32_t limit) {
  if (overrun_ || CursorOffset() > limit || count > limit - CursorOffset()) {
    overrun_ = true;
    return false;
  }
  return true;
}

// Reads one size-byte field at the cursor with the codec's reader; 0 and no move when
// it would leave the buffer.
template <typename Value>
Value PacketLink::ReadField(Value (*get)(const uint8_t*&), uint32_t size) {
  if (!RoomToRead(size)) return 0;
  const uint8_t* cursor = cursor_;
  const Value value = get(cursor);
  cursor_ += size;
  return value;
}

// Reads exactly count bytes into bytes; false on a failed or short read.
bool PacketLink::ReadExactly(uint8_t* bytes, uint32_t count) {
  uint32_t done = 0;
  return port_.Read(bytes, count, done) == kStatusOk && done == count;
}

Status PacketLink::Send(std::span<uint8_t> buffer, uint32_t length) {
  uint32_t resent = 0;
  return SendResending(buffer, length, 0, resent);
}

Status PacketLink::SendResending(std::span<uint8_t> buffer, uint32_t length, uint32_t maxResends,
                                 uint32_t& resent) {
  if (length > 0xFFFF || buffer.size() < length + kLinkFrameOverhead) return kStatusCommunicationError;
  uint8_t* frame = buffer.data();
  std::memmove(frame + 2, frame, length);
  uint8_t* cursor = frame;
  ::PutU16(length, cursor);
  frame[length + 2] = LinkChecksum(frame, length + 2);

  const uint32_t frameLength = length + kLinkFrameOverhead;
  // The acknowledgement comes once the whole frame is through the line: a large frame on
  // a slow line takes seconds of its own beyond the usual wait (ten bits a byte).
  const uint64_t speed = port_.Speed() != 0 ? port_.Speed() : 115200;
  const auto ackWaitMs =
      static_cast<uint32_t>(kReadTotalConstantMs + kReadTotalPerByteMs + uint64_t{frameLength} * 10 * 1000 / speed);
  for (uint32_t sent = 0;; ++sent) {
    uint32_t written = 0;
    if (port_.Write(frame, frameLength, written) != kStatusOk || written != frameLength) {
      return kStatusCommunicationError;
    }
    uint8_t answer = 0;
    uint32_t done = 0;
    if (port_.ReadFor(&answer, 1, done, ackWaitMs) != kStatusOk || done != 1) return kStatusCommunicationError;
    if (answer == kAck) return kStatusOk;
    if (answer != kNak || sent == maxResends) return kStatusCommunicationError;
    ++resent;
  }
}

Status PacketLink::Receive(std::span<uint8_t> buffer, uint32_t& receivedLength, uint32_t firstByteWaitMs) {
  uint8_t header[2];
  if (firstByteWaitMs > 0) {
    uint32_t done = 0;
    if (port_.ReadFor(header, 1, done, firstByteWaitMs) != kStatusOk || done != 1 || !ReadExactly(header + 1, 1)) {
      return kStatusCommunicationError;
    }
  } else if (!ReadExactly(header, 2)) {
    return kStatusCommunicationError;
  }
  const uint8_t* cursor = header;
  const uint32_t length = ::GetU16(cursor);
  const uint32_t rest = length + 1;  // payload and checksum

  uint8_t answer = kNak;
  if (rest > buffer.size()) {
    // No frame of this link is that long: the length is line noise (a module back in
    // its NMEA firmware, a wrong speed). Draining it could take minutes of trickling
    // bytes, so refuse it at once and drop what has arrived.
    uint32_t written = 0;
    port_.Write(&answer, 1, written);
    port_.PurgeInput();
    receivedLength = length;
    return kStatusCommunicationError;
  } else {
    if (!ReadExactly(buffer.data(), rest)) return kStatusCommunicationError;
    const uint8_t sum = static_cast<uint8_t>(LinkChecksum(header, 2) + LinkChecksum(buffer.data(), rest));
    if (sum == 0) answer = kAck;
  }
  uint32_t written = 0;
  if (port_.Write(&answer, 1, written) != kStatusOk || written != 1) return kStatusCommunicationError;
  receivedLength = length;
  return OkOr(answer == kAck, kStatusCommunicationError);
}

void PacketLink::BeginFrame() {
  cursor_ = buffer_;
  overrun_ = false;
}

void PacketLink::BeginRequest(uint8_t opcode) {
  BeginFrame();
  PutU8(opcode);
}

void PacketLink::PutU8(uint32_t value) {
  if (RoomToWrite(1)) ::PutU8(value, cursor_);
}

void PacketLink::PutU16(uint32_t value) {
  if (RoomToWrite(2)) ::PutU16(value, cursor_);
}

void PacketLink::PutU32(uint32_t value) {
  if (RoomToWrite(4)) ::PutU32(value, cursor_);
}

void PacketLink::PutBytes(const uint8_t* bytes, uint32_t count) {
  if (!RoomToWrite(count)) return;
  if (count > 0) std::memcpy(cursor_, bytes, count);
  cursor_ += count;
}

Status PacketLink::Transfer(uint32_t answerWaitMs) {
  if (!Room(0, kLinkMaxPayload)) return kStatusCommunicationError;
  const uint32_t length = CursorOffset();
  cursor_ = buffer_;
  if (const Status sent = Send({buffer_, kLinkBufferSize}, length); sent != kStatusOk) return sent;
  return Receive({buffer_, kLinkBufferSize}, receivedLength_, answerWaitMs);
}

Status PacketLink::Exchange(uint32_t answerWaitMs) {
  if (!Room(0, kLinkMaxPayload)) return kStatusCommunicationError;
  uint32_t resent = 0;
  return ExchangeFrom({buffer_, kLinkBufferSize}, CursorOffset(), answerWaitMs, 0, resent);
}

Status PacketLink::ExchangeFrom(std::span<uint8_t> request, uint32_t length, uint32_t answerWaitMs,
                                uint32_t maxResends, uint32_t& resent) {
  if (length == 0 || request.empty()) return kStatusCommunicationError;
  const uint8_t responseOpcode = static_cast<uint8_t>(request[0] + 1);
  BeginFrame();
  if (const Status sent = SendResending(request, length, maxResends, resent); sent != kStatusOk) return sent;
  if (const Status received = Receive({buffer_, kLinkBufferSize}, receivedLength_, answerWaitMs);
      received != kStatusOk) {
    return received;
  }
  return OkOr(GetU8() == responseOpcode, kStatusCommunicationError);
}

uint8_t PacketLink::GetU8() {
  return ReadField(::GetU8, 1);
}

uint16_t PacketLink::GetU16() {
  return ReadField(::GetU16, 2);
}

uint32_t PacketLink::GetU32() {
  return ReadField(::GetU32, 4);
}

void PacketLink::GetBytes(uint8_t* bytes, uint32_t count) {
  if (!RoomToRead(count)) return;
  if (count > 0) std::memcpy(bytes, cursor_, count);
  cursor_ += count;
}

bool PacketLink::GetText(char* text, uint32_t size) {
  if (size > 0) text[0] = '\0';
  if (!RoomToRead(0)) return false;
  const uint32_t left = kLinkBufferSize - CursorOffset();
  const void* end = std::memchr(cursor_, '\0', left);
  if (end == nullptr) {
    overrun_ = true;
    return false;
  }
  const uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - cursor_);
  const uint32_t kept = size > 0 ? std::min(length, size - 1) : 0;
  if (size > 0) {
    std::memcpy(text, cursor_, kept);
    text[kept] = '\0';
  }
  cursor_ += length + 1;
  return size > length;
}

Status PacketLink::EndResponse() {
  return OkOr(!overrun_ && CursorOffset() == receivedLength_, kStatusCommunicationError);
}

}  // namespace engine
