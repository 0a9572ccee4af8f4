// The packet link: checksummed frames over the serial port, each answered by one
// acknowledgement byte, and the request-response exchange that every engine
// command is built on.
//
// Frame: N (u16, big-endian, payload bytes only), N payload bytes, a checksum that
// makes all N + 3 bytes add up to 0 modulo 256. The receiver answers kAck or kNak;
// nothing is ever resent. Requests carry even opcodes, the response to opcode K
// carries K + 1 (modulo 256); every integer is big-endian, every text ends in NUL.
//
// A command exchange, start to end:
//
//   link.BeginRequest(kOpcode);            // cursor to the buffer start, opcode written
//   link.PutU32(offset); link.PutU16(...); // request fields in order
//   if (link.Exchange() != kStatusOk) fail;     // send, receive, response opcode checked
//   status = link.GetU32(); ...                 // response fields in order
//   if (link.EndResponse() != kStatusOk) fail;  // exactly the received length was read
//
// The readers never leave the link's buffer: a response that is shorter than its
// fields reads stale bytes inside the buffer (and EndResponse then rejects it); a read
// that would leave the buffer returns zeros, moves nothing and also fails EndResponse.
// Writers that would overfill the buffer make Exchange fail before anything is sent.
// Commands whose response length is not checked simply skip EndResponse. Frames
// outside the opcode convention (the initial load) use BeginFrame and Transfer.
//
// Every engine has a link of its own over its port (engine.h). A link is used by one
// thread at a time; no lock. The operations that succeed or fail return a Status
// (status_text.h): kStatusOk, or kStatusCommunicationError for any failure.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "field_codec.h"
#include "protocol.h"
#include "serial_port.h"
#include "status_text.h"

namespace engine {

using wire::kAck;
using wire::kNak;

// Room for the largest frame that goes through the link's buffer, with its length field
// and checksum: the load-block request that carries a block of the burner's image. The
// largest write request and read response are smaller; write-block requests go out
// from a buffer of their own (ExchangeFrom).
inline constexpr uint32_t kLinkFrameOverhead = wire::kFrameOverhead;
inline constexpr uint32_t kLinkBufferSize =
    std::max({wire::kLoadBlockHeader + wire::kLoaderBlockSize, wire::kWriteRequestHeader + wire::kWritePieceSize,
              wire::kReadResponseHeader + wire::kReadMaxLength}) +
    kLinkFrameOverhead;
static_assert(kLinkBufferSize == 1288);
inline constexpr uint32_t kLinkMaxPayload = kLinkBufferSize - kLinkFrameOverhead;

// Low 8 bits of the negated sum of count bytes; 0 for none.
uint8_t LinkChecksum(const uint8_t* bytes, uint32_t count);

class PacketLink {
 public:
  explicit PacketLink(SerialPort& port) : port_(port) {}
  PacketLink(const PacketLink&) = delete;
  PacketLink& operator=(const PacketLink&) = delete;

  // Sends the length payload bytes at the start of buffer as one frame, framing them
  // in place (the payload ends up two bytes further on), and waits for the
  // acknowledgement. kStatusOk only on kAck. Fails without sending when length exceeds
  // 65535 or the buffer has no room for length + 3 bytes.
  Status Send(std::span<uint8_t> buffer, uint32_t length);
  // Send, and when the receiver answers kNak, the same frame again, at most maxResends
  // more times; resent grows by each frame sent again. kStatusOk only on kAck. (A frame
  // that got no answer or another byte is not resent: the receiver may have taken it.)
  Status SendResending(std::span<uint8_t> buffer, uint32_t length, uint32_t maxResends, uint32_t& resent);

  // Receives one frame into buffer, payload at its start, stores N in receivedLength
  // and answers it: kStatusOk only when the checksum was right and kAck went out. A frame
  // whose payload and checksum do not fit in buffer is refused as soon as its length
  // is in: answered with kNak, the received input purged, N stored, failure; nothing
  // is written past the buffer. (Such a length is line noise; draining it byte by
  // byte could hold one exchange for minutes.) A line that goes quiet mid-frame fails
  // without an answer. firstByteWaitMs above 0 waits that long for the frame's first
  // byte instead of the port's read time-outs: for an answer that the other end may
  // take long to compute (a sector erase).
  Status Receive(std::span<uint8_t> buffer, uint32_t& receivedLength, uint32_t firstByteWaitMs = 0);

  // Starts a frame without an opcode: cursor to the start of the buffer.
  void BeginFrame();
  // Starts a request: BeginFrame, then the opcode.
  void BeginRequest(uint8_t opcode);

  void PutU8(uint32_t value);
  void PutU16(uint32_t value);
  void PutU32(uint32_t value);
  void PutBytes(const uint8_t* bytes, uint32_t count);

  // Sends the bytes before the cursor as one frame and receives the answer into the
  // buffer, cursor back at its start. kStatusOk when both went through. answerWaitMs:
  // as Receive's firstByteWaitMs.
  Status Transfer(uint32_t answerWaitMs = 0);

  // Transfer of a request, then reads the response opcode, which must be the request
  // opcode plus 1.
  Status Exchange(uint32_t answerWaitMs = 0);

  // Exchange of a request built in a buffer of the caller's, for requests longer than
  // this link's buffer holds: length payload bytes at the start of request (the opcode
  // first) go out from there with SendResending (request needs room for the frame's 3
  // more bytes), the response comes into this link's buffer, cursor at its start, and
  // its opcode is checked as Exchange does.
  Status ExchangeFrom(std::span<uint8_t> request, uint32_t length, uint32_t answerWaitMs, uint32_t maxResends,
                      uint32_t& resent);

  uint8_t GetU8();
  uint16_t GetU16();
  uint32_t GetU32();
  void GetBytes(uint8_t* bytes, uint32_t count);

  // Reads a NUL-terminated text and moves past its NUL. Copies as much as fits in size
  // bytes, always NUL-terminated; true if the whole text fitted, false if it was cut
  // (or has no NUL inside the buffer, which also fails EndResponse).
  bool GetText(char* text, uint32_t size);

  // The response check: kStatusOk if the fields read so far cover exactly the received
  // payload and every read and write stayed inside the buffer.
  Status EndResponse();

  // The buffer that requests are built in and responses received into.
  uint8_t (&Buffer())[kLinkBufferSize] { return *reinterpret_cast<uint8_t(*)[kLinkBufferSize]>(buffer_); }
  // Where the next field is written or read.
  uint8_t*& Cursor() { return cursor_; }
  // N of the last frame received (also when it was answered with kNak).
  uint32_t& ReceivedLength() { return receivedLength_; }

 private:
  uint32_t CursorOffset() const { return static_cast<uint32_t>(cursor_ - buffer_); }
  bool Room(uint32_t count, uint32_t limit);
  bool RoomToWrite(uint32_t count) { return Room(count, kLinkMaxPayload); }
  bool RoomToRead(uint32_t count) { return Room(count, kLinkBufferSize); }
  template <typename Value>
  Value ReadField(Value (*get)(const uint8_t*&), uint32_t size);
  bool ReadExactly(uint8_t* bytes, uint32_t count);

  SerialPort& port_;
  // On the heap on its own, so that a memory checker sees any access past its end.
  std::unique_ptr<uint8_t[]> storage_{new uint8_t[kLinkBufferSize]()};
  uint8_t* const buffer_ = storage_.get();
  uint8_t* cursor_ = buffer_;
  uint32_t receivedLength_ = 0;
  // Set when a field would have left the buffer; cleared by BeginFrame.
  bool overrun_ = false;
};

}  // namespace engine
