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
  void SetUp() override { ASSERT_EQ(PortOpenPath(peer.SlavePath(), 115200), 1); }

  // Sends payload from LinkBuffer and returns the bytes that reached the line.
  int Send(const Bytes& payload, Bytes& wire) {
    std::copy(payload.begin(), payload.end(), LinkBuffer);
    const int result = LinkSend(LinkBuffer, static_cast<uint32_t>(payload.size()));
    wire = peer.Drain();
    return result;
  }

  PtyPeer peer;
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
    EXPECT_EQ(Send(c.payload, wire), 1);
    EXPECT_EQ(wire, c.wire);
    EXPECT_EQ(Bytes(LinkBuffer, LinkBuffer + wire.size()), c.wire);
  }
}

TEST_F(PacketLink, SendFailsOnAnyAnswerButAck) {
  for (uint8_t answer : {kNak, uint8_t{0x00}, uint8_t{0x07}, uint8_t{0x86}}) {
    peer.Send({answer});
    Bytes wire;
    EXPECT_EQ(Send({0x22}, wire), 0) << "answer " << int{answer};
    EXPECT_EQ(wire, (Bytes{0x00, 0x01, 0x22, 0xDD})) << "sent once, never again";
  }
}

TEST_F(PacketLink, SendRefusesAPayloadWithoutRoomForItsFrame) {
  std::array<uint8_t, 8> small{};
  EXPECT_EQ(LinkSend(small, 6), 0);
  EXPECT_EQ(LinkSend(LinkBuffer, kLinkMaxPayload + 1), 0);
  EXPECT_TRUE(peer.Drain().empty());
}

TEST_F(PacketLink, ReceiveChecksTheFrameAndStoresItsLength) {
  const Bytes payload = {0x2B, 0x23, 0x00, 0x7F};
  Bytes good = Frame(payload);
  Bytes bad = good;
  bad.back() ^= 0x01;

  peer.Send(good);
  uint32_t received = 0;
  EXPECT_EQ(LinkReceive(LinkBuffer, received), 1);
  EXPECT_EQ(received, payload.size());
  EXPECT_EQ(Bytes(LinkBuffer, LinkBuffer + payload.size()), payload);
  EXPECT_EQ(peer.Drain(), Bytes{kAck});

  peer.Send(bad);
  received = 0;
  EXPECT_EQ(LinkReceive(LinkBuffer, received), 0);
  EXPECT_EQ(received, payload.size()) << "the length is stored even after a NAK";
  EXPECT_EQ(peer.Drain(), Bytes{kNak});
}

// A frame that would not fit is refused as soon as its length is in: never stored,
// answered with a NAK, and what has arrived of it is dropped. Guard bytes behind the
// buffer show any write past it (and ASan watches LinkBuffer itself).
TEST_F(PacketLink, ReceiveRefusesAFrameLargerThanItsBuffer) {
  std::array<uint8_t, 16> area;
  area.fill(0xAA);
  const std::span<uint8_t> buffer(area.data(), 8);

  const struct {
    uint32_t payloadLength;
    int result;
    uint8_t answer;
  } kCases[] = {
      {7, 1, kAck},  // payload and checksum fill the buffer exactly
      {8, 0, kNak},
      {300, 0, kNak},
  };
  for (const auto& c : kCases) {
    peer.Send(Frame(Bytes(c.payloadLength, 0x5A)));
    uint32_t received = 0;
    EXPECT_EQ(LinkReceive(buffer, received), c.result) << c.payloadLength;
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
  EXPECT_EQ(LinkReceive(LinkBuffer, received), 0);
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

  LinkBeginRequest(0x1E);
  LinkPutU32(0x00010203);
  LinkPutU16(0xFFFF);
  ASSERT_EQ(LinkExchange(), 1);
  EXPECT_EQ(LinkGetU32(), 12u);
  EXPECT_EQ(LinkGetU16(), 0xBEEF);
  char maker[64];
  EXPECT_EQ(LinkGetText(maker, sizeof maker), 1);
  EXPECT_STREQ(maker, "AMD");
  EXPECT_EQ(LinkEndResponse(), 1);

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
    int exchange;
    int accepted;
  } kCases[] = {
      {"exact", kAck, Frame({0x13, 0, 0, 0, 0}), 1, 1},
      {"wrong opcode", kAck, Frame({0x15, 0, 0, 0, 0}), 0, 0},
      {"opcode of the request", kAck, Frame({0x12, 0, 0, 0, 0}), 0, 0},
      {"one byte too many", kAck, Frame({0x13, 0, 0, 0, 0, 0}), 1, 0},
      {"one byte too few", kAck, Frame({0x13, 0, 0, 0}), 1, 0},
      {"empty", kAck, Frame({}), 0, 0},
      {"bad checksum", kAck, {0x00, 0x01, 0x13, 0x00}, 0, 0},
      {"request refused", kNak, {}, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    peer.Send({c.requestAnswer});
    if (!c.response.empty()) peer.Send(c.response);
    LinkBeginRequest(0x12);
    const int exchange = LinkExchange();
    EXPECT_EQ(exchange, c.exchange);
    LinkGetU32();
    EXPECT_EQ(exchange && LinkEndResponse(), c.accepted);
    peer.Drain();
  }
}

TEST_F(PacketLink, ExchangeOfAnOverfilledRequestSendsNothing) {
  static uint8_t block[kLinkMaxPayload];
  LinkBeginRequest(0x02);
  LinkPutU32(0);
  LinkPutBytes(block, kLinkMaxPayload - 5);  // exactly full: a burner block
  EXPECT_EQ(LinkCursor - LinkBuffer, static_cast<long>(kLinkMaxPayload));
  LinkPutU8(0);  // one more does not fit
  EXPECT_EQ(LinkExchange(), 0);
  EXPECT_TRUE(peer.Drain().empty());
}

TEST_F(PacketLink, TransferCarriesFramesWithoutOpcodes) {
  const uint8_t image[] = {0xE1, 0xA0, 0x00, 0x00};
  peer.Send({kAck});
  peer.Send(Frame({0x25, LinkChecksum(image, sizeof image)}));
  LinkBeginFrame();
  LinkPutBytes(reinterpret_cast<const uint8_t*>("$S"), 2);
  LinkPutU8(0);
  LinkPutU32(sizeof image);
  LinkPutBytes(image, sizeof image);
  ASSERT_EQ(LinkTransfer(), 1);
  EXPECT_EQ(LinkReceivedLength, 2u);
  EXPECT_EQ(LinkGetU8(), 0x25);
  EXPECT_EQ(LinkGetU8(), 0x7F);
  EXPECT_EQ(LinkEndResponse(), 1);
}

TEST(PacketLinkWithoutPort, SendAndReceiveFail) {
  PortClose();
  uint32_t received = 5;
  EXPECT_EQ(LinkSend(LinkBuffer, 1), 0);
  EXPECT_EQ(LinkReceive(LinkBuffer, received), 0);
  EXPECT_EQ(received, 5u);
  LinkBeginRequest(0x0E);
  EXPECT_EQ(LinkExchange(), 0);
}

// The readers stay inside LinkBuffer whatever a response's fields promise.
TEST(PacketLinkReaders, StayInsideTheBuffer) {
  LinkBeginFrame();
  LinkReceivedLength = kLinkBufferSize;
  static uint8_t sink[kLinkBufferSize];
  LinkGetBytes(sink, kLinkBufferSize - 2);
  EXPECT_EQ(LinkGetU32(), 0u);  // would end 2 bytes past the buffer
  EXPECT_EQ(LinkCursor, LinkBuffer + kLinkBufferSize - 2);
  EXPECT_EQ(LinkEndResponse(), 0);

  std::memset(LinkBuffer, 'A', kLinkBufferSize);
  LinkBeginFrame();
  char text[8];
  EXPECT_EQ(LinkGetText(text, sizeof text), 0);  // no NUL before the end
  EXPECT_STREQ(text, "");
  EXPECT_EQ(LinkEndResponse(), 0);

  std::memcpy(LinkBuffer, "AM29LV400BB\0AMD", 16);
  LinkBeginFrame();
  LinkReceivedLength = 16;
  EXPECT_EQ(LinkGetText(text, sizeof text), 0);  // cut to fit
  EXPECT_STREQ(text, "AM29LV4");
  EXPECT_EQ(LinkGetText(text, sizeof text), 1);
  EXPECT_STREQ(text, "AMD");
  EXPECT_EQ(LinkEndResponse(), 1);
}

}  // namespace
}  // namespace engine
