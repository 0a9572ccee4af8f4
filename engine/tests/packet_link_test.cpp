// The packet link against a module played on the master side of a pseudo-terminal.
#include "packet_link.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "pty_peer.h"
#include "serial_port.h"

namespace engine {
namespace {

using namespace engine_test;  // the module end of the line

class PacketLink : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(port.OpenPath(peer.SlavePath(), 115200), kStatusOk); }

  // Sends payload from the link's buffer and returns the bytes that reached the line.
  Status Send(const Bytes& payload, Bytes& wire) {
    std::copy(payload.begin(), payload.end(), link.Buffer());
    const Status result = link.Send(link.Buffer(), static_cast<uint32_t>(payload.size()));
    wire = peer.Drain();
    return result;
  }

  PtyPeer peer;
  SerialPort port;
  engine::PacketLink link{port};
};

TEST_F(PacketLink, SendFramesThePayloadInPlace) {
  const struct {
    Bytes payload;
    Bytes wire;
  } kCases[] = {
      {{0x22}, {0x00, 0x01, 0x22, 0xDD}},
      {{}, {0x00, 0x00, 0x00}},
      {{0x2A, 0x00, 0xFF, 0x10}, {0x00, 0x04, 0x2A, 0x00, 0xFF, 0x10, 0xC3}},
  };
  for (const auto& c : kCases) {
    peer.Send({kAck});
    Bytes wire;
    EXPECT_EQ(Send(c.payload, wire), kStatusOk);
    EXPECT_EQ(wire, c.wire);
    EXPECT_EQ(Bytes(link.Buffer(), link.Buffer() + wire.size()), c.wire);
  }
}

TEST_F(PacketLink, SendFailsOnAnyAnswerButAck) {
  for (uint8_t answer : {kNak, uint8_t{0x00}, uint8_t{0x07}, uint8_t{0x86}}) {
    peer.Send({answer});
    Bytes wire;
    EXPECT_EQ(Send({0x22}, wire), kStatusCommunicationError) << "answer " << int{answer};
    EXPECT_EQ(wire, (Bytes{0x00, 0x01, 0x22, 0xDD})) << "sent once, never again";
  }
}

TEST_F(PacketLink, SendRefusesAPayloadWithoutRoomForItsFrame) {
  std::array<uint8_t, 8> small{};
  EXPECT_EQ(link.Send(small, 6), kStatusCommunicationError);
  EXPECT_EQ(link.Send(link.Buffer(), kLinkMaxPayload + 1), kStatusCommunicationError);
  EXPECT_TRUE(peer.Drain().empty());
}

TEST_F(PacketLink, ReceiveChecksTheFrameAndStoresItsLength) {
  const Bytes payload = {0x2B, 0x23, 0x00, 0x7F};
  Bytes good = Frame(payload);
  Bytes bad = good;
  bad.back() ^= 0x01;

  peer.Send(good);
  uint32_t received = 0;
  EXPECT_EQ(link.Receive(link.Buffer(), received), kStatusOk);
  EXPECT_EQ(received, payload.size());
  EXPECT_EQ(Bytes(link.Buffer(), link.Buffer() + payload.size()), payload);
  EXPECT_EQ(peer.Drain(), Bytes{kAck});

  peer.Send(bad);
  received = 0;
  EXPECT_EQ(link.Receive(link.Buffer(), received), kStatusCommunicationError);
  EXPECT_EQ(received, payload.size()) << "the length is stored even after a NAK";
  EXPECT_EQ(peer.Drain(), Bytes{kNak});
}

// A frame that would not fit is refused as soon as its length is in: never stored,
// answered with a NAK, and what has arrived of it is dropped. Guard bytes behind the
// buffer show any write past it (and ASan watches the link's buffer itself).
TEST_F(PacketLink, ReceiveRefusesAFrameLargerThanItsBuffer) {
  std::array<uint8_t, 16> area;
  area.fill(0xAA);
  const std::span<uint8_t> buffer(area.data(), 8);

  const struct {
    uint32_t payloadLength;
    Status result;
    uint8_t answer;
  } kCases[] = {
      {7, kStatusOk, kAck},  // payload and checksum fill the buffer exactly
      {8, kStatusCommunicationError, kNak},
      {300, kStatusCommunicationError, kNak},
  };
  for (const auto& c : kCases) {
    peer.Send(Frame(Bytes(c.payloadLength, 0x5A)));
    uint32_t received = 0;
    EXPECT_EQ(link.Receive(buffer, received), c.result) << c.payloadLength;
    EXPECT_EQ(received, c.payloadLength);
    EXPECT_EQ(peer.Drain(), Bytes{c.answer});
    for (size_t i = buffer.size(); i < area.size(); ++i) ASSERT_EQ(area[i], 0xAA) << "byte " << i;
  }
}

// Garbage that announces the longest length and then trickles in (a module fallen
// back to NMEA at another speed) fails the receive at once instead of holding it for
// as long as the bytes keep coming.
TEST_F(PacketLink, ReceiveDoesNotWaitForAnOversizedFrameToTrickleIn) {
  std::atomic<bool> stop{false};
  std::thread module([&] {
    peer.Send({0xFF, 0xFF});
    while (!stop) {
      peer.Send({0x24});
      std::this_thread::sleep_for(std::chrono::milliseconds(11));
    }
  });
  const auto start = Clock::now();
  uint32_t received = 0;
  EXPECT_EQ(link.Receive(link.Buffer(), received), kStatusCommunicationError);
  const long long elapsed = MillisecondsSince(start);
  stop = true;
  module.join();
  EXPECT_EQ(received, 0xFFFFu);
  EXPECT_LT(elapsed, 1000) << "the receive waited for the announced bytes";
  EXPECT_EQ(peer.Receive(1).at(0), kNak);
}

// A request with a u32 and a u16 field, answered by opcode + 1 with a u32 status,
// a u16 and a text, as the flash commands do.
TEST_F(PacketLink, ExchangeSendsTheRequestAndParsesTheResponse) {
  peer.Send({kAck});
  peer.Send(Frame({0x1F, 0x00, 0x00, 0x00, 0x0C, 0xBE, 0xEF, 'A', 'M', 'D', 0x00}));

  link.BeginRequest(0x1E);
  link.PutU32(0x00010203);
  link.PutU16(0xFFFF);
  ASSERT_EQ(link.Exchange(), kStatusOk);
  EXPECT_EQ(link.GetU32(), 12u);
  EXPECT_EQ(link.GetU16(), 0xBEEF);
  char maker[64];
  EXPECT_TRUE(link.GetText(maker, sizeof maker));
  EXPECT_STREQ(maker, "AMD");
  EXPECT_EQ(link.EndResponse(), kStatusOk);

  Bytes expected = Frame({0x1E, 0x00, 0x01, 0x02, 0x03, 0xFF, 0xFF});
  expected.push_back(kAck);
  EXPECT_EQ(peer.Drain(), expected);
}

// Each response answers request 0x12, whose response carries one u32. The
// exchange checks the acknowledgements, the checksum and the opcode; the length
// check comes after the fields.
TEST_F(PacketLink, ExchangeRejectsResponsesThatBreakTheRules) {
  const struct {
    const char* what;
    uint8_t requestAnswer;
    Bytes response;
    Status exchange;
    bool accepted;
  } kCases[] = {
      {"exact", kAck, Frame({0x13, 0, 0, 0, 0}), kStatusOk, true},
      {"wrong opcode", kAck, Frame({0x15, 0, 0, 0, 0}), kStatusCommunicationError, false},
      {"opcode of the request", kAck, Frame({0x12, 0, 0, 0, 0}), kStatusCommunicationError, false},
      {"one byte too many", kAck, Frame({0x13, 0, 0, 0, 0, 0}), kStatusOk, false},
      {"one byte too few", kAck, Frame({0x13, 0, 0, 0}), kStatusOk, false},
      {"empty", kAck, Frame({}), kStatusCommunicationError, false},
      {"bad checksum", kAck, {0x00, 0x01, 0x13, 0x00}, kStatusCommunicationError, false},
      {"request refused", kNak, {}, kStatusCommunicationError, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    peer.Send({c.requestAnswer});
    if (!c.response.empty()) peer.Send(c.response);
    link.BeginRequest(0x12);
    const Status exchange = link.Exchange();
    EXPECT_EQ(exchange, c.exchange);
    link.GetU32();
    EXPECT_EQ(exchange == kStatusOk && link.EndResponse() == kStatusOk, c.accepted);
    peer.Drain();
  }
}

TEST_F(PacketLink, ExchangeOfAnOverfilledRequestSendsNothing) {
  static uint8_t block[kLinkMaxPayload];
  link.BeginRequest(0x02);
  link.PutU32(0);
  link.PutBytes(block, kLinkMaxPayload - 5);  // exactly full: a burner block
  EXPECT_EQ(link.Cursor() - link.Buffer(), static_cast<long>(kLinkMaxPayload));
  link.PutU8(0);  // one more does not fit
  EXPECT_EQ(link.Exchange(), kStatusCommunicationError);
  EXPECT_TRUE(peer.Drain().empty());
}

TEST_F(PacketLink, TransferCarriesFramesWithoutOpcodes) {
  const uint8_t image[] = {0xE1, 0xA0, 0x00, 0x00};
  peer.Send({kAck});
  peer.Send(Frame({0x25, LinkChecksum(image, sizeof image)}));
  link.BeginFrame();
  link.PutBytes(reinterpret_cast<const uint8_t*>("$S"), 2);
  link.PutU8(0);
  link.PutU32(sizeof image);
  link.PutBytes(image, sizeof image);
  ASSERT_EQ(link.Transfer(), kStatusOk);
  EXPECT_EQ(link.ReceivedLength(), 2u);
  EXPECT_EQ(link.GetU8(), 0x25);
  EXPECT_EQ(link.GetU8(), 0x7F);
  EXPECT_EQ(link.EndResponse(), kStatusOk);
}

TEST(PacketLinkWithoutPort, SendAndReceiveFail) {
  SerialPort port;
  engine::PacketLink link{port};
  uint32_t received = 5;
  EXPECT_EQ(link.Send(link.Buffer(), 1), kStatusCommunicationError);
  EXPECT_EQ(link.Receive(link.Buffer(), received), kStatusCommunicationError);
  EXPECT_EQ(received, 5u);
  link.BeginRequest(0x0E);
  EXPECT_EQ(link.Exchange(), kStatusCommunicationError);
}

// The readers stay inside the link's buffer whatever a response's fields promise.
TEST(PacketLinkReaders, StayInsideTheBuffer) {
  SerialPort port;
  engine::PacketLink link{port};
  link.BeginFrame();
  link.ReceivedLength() = kLinkBufferSize;
  static uint8_t sink[kLinkBufferSize];
  link.GetBytes(sink, kLinkBufferSize - 2);
  EXPECT_EQ(link.GetU32(), 0u);  // would end 2 bytes past the buffer
  EXPECT_EQ(link.Cursor(), link.Buffer() + kLinkBufferSize - 2);
  EXPECT_EQ(link.EndResponse(), kStatusCommunicationError);

  std::memset(link.Buffer(), 'A', kLinkBufferSize);
  link.BeginFrame();
  char text[8];
  EXPECT_FALSE(link.GetText(text, sizeof text));  // no NUL before the end
  EXPECT_STREQ(text, "");
  EXPECT_EQ(link.EndResponse(), kStatusCommunicationError);

  std::memcpy(link.Buffer(), "AM29LV400BB\0AMD", 16);
  link.BeginFrame();
  link.ReceivedLength() = 16;
  EXPECT_FALSE(link.GetText(text, sizeof text));  // cut to fit
  EXPECT_STREQ(text, "AM29LV4");
  EXPECT_TRUE(link.GetText(text, sizeof text));
  EXPECT_STREQ(text, "AMD");
  EXPECT_EQ(link.EndResponse(), kStatusOk);
}

}  // namespace
}  // namespace engine
