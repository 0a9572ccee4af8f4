#include "link.h"

#include "field_codec.h"
#include "packet.h"
#include "uart.h"

uint8_t ReceiveBuffer[wire::kBurnerReceiveBufferSize];
uint8_t TransmitBuffer[wire::kBurnerTransmitBufferSize];

namespace {

// The request under way (initialised data, part of the image: no start-up code).
FrameReceiver Incoming = {ReceiveBuffer, sizeof ReceiveBuffer, 0, 0, 0, 0, 0};

void StartRequest() {
  StartFrame(Incoming, ReceiveBuffer, sizeof ReceiveBuffer);
}

}  // namespace

int ReceiveRequest(uint32_t* received_length) {
  const int accepted = FinishFrame(Incoming, received_length);
  StartRequest();
  return accepted;
}

void PollRequest() {
  // Mostly nothing has come in since the last write unit: that costs one status read.
  if (Incoming.answer == 0 && !UartByteWaiting()) return;
  if (PollFrame(Incoming) && Incoming.answer == kNak) StartRequest();
}

uint8_t* BeginResponse(uint8_t request_opcode) {
  uint8_t* cursor = TransmitBuffer;
  PutU8(request_opcode + 1u, cursor);
  return cursor;
}

void SendResponse(const uint8_t* end) {
  TakeAnswer(SendResponseForAnswer(end));
}

// A frame that did not go out has no answer to wait for: as a kNak, nothing to take.
uint8_t SendResponseForAnswer(const uint8_t* end) {
  if (!SendFrame(TransmitBuffer, static_cast<uint32_t>(end - TransmitBuffer))) return kNak;
  uint8_t byte;
  while (!UartTryRead(&byte)) {
  }
  return byte;
}

// A byte that is no answer is the first of the next request: the answer was lost on the
// line, and the request is taken in step all the same. (A request whose length's high
// byte looks like an answer is then read out of step: its payload starts at its offset's
// high byte, an opcode that nothing serves, and the host, which gets no response, brings
// the burner back to a frame start.)
void TakeAnswer(uint8_t byte) {
  if (byte != kAck && byte != kNak) FeedFrame(Incoming, byte);
}
