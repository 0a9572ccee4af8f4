// The port's and the link's time-outs, measured on a pseudo-terminal. Slow: every
// case waits out at least one 2-second time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "packet_link.h"
#include "pty_peer.h"
#include "serial_port.h"

namespace engine {
namespace {

using namespace engine_test;  // the module end of the line

// Generous upper slack: the machine may be busy, the time-outs may not be early.
constexpr long long kSlackMs = 400;

class Timing : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(port.OpenPath(peer.SlavePath(), 115200), kStatusOk); }
  PtyPeer peer;
  SerialPort port;
  PacketLink link{port};
};

TEST_F(Timing, ReadOnASilentLineEndsAtTheTotalTimeOut) {
  uint8_t buffer[10];
  uint32_t done = 99;
  const auto start = Clock::now();
  EXPECT_EQ(port.Read(buffer, sizeof buffer, done), kStatusOk);
  const long long took = MillisecondsSince(start);
  EXPECT_EQ(done, 0u);
  EXPECT_GE(took, 2040);
  EXPECT_LT(took, 2040 + kSlackMs);
}

// Bytes at 0 ms and 1500 ms, then silence: the read ends 2000 ms after the last
// byte (3500 ms), before its total time-out of 2000 + 4 x 500 = 4000 ms.
TEST_F(Timing, ReadEndsWhenTheLineGoesQuietAfterAByte) {
  const auto start = Clock::now();
  std::thread module([&] {
    peer.Send({0x41});
    std::this_thread::sleep_until(start + std::chrono::milliseconds(1500));
    peer.Send({0x42});
  });
  uint8_t buffer[500];
  uint32_t done = 0;
  EXPECT_EQ(port.Read(buffer, sizeof buffer, done), kStatusOk);
  const long long took = MillisecondsSince(start);
  module.join();
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(buffer[1], 0x42);
  EXPECT_GE(took, 3500);
  EXPECT_LT(took, 3500 + kSlackMs);
}

TEST_F(Timing, WriteGivesUpWhenTheLineTakesNothing) {
  const std::vector<uint8_t> bytes(4 << 20, 0x55);  // far more than a pty buffers
  uint32_t done = 0;
  const auto start = Clock::now();
  EXPECT_EQ(port.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done), kStatusOk);
  const long long took = MillisecondsSince(start);
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, bytes.size());
  EXPECT_GE(took, 2000);
  EXPECT_LT(took, 2000 + kSlackMs);
}

TEST_F(Timing, SendWithoutAcknowledgementFailsAfterTheReadTimeOut) {
  link.Buffer()[0] = 0x22;
  const auto start = Clock::now();
  EXPECT_EQ(link.Send(link.Buffer(), 1), kStatusCommunicationError);
  EXPECT_GE(MillisecondsSince(start), 2004);
  EXPECT_EQ(peer.Drain(), (Bytes{0x00, 0x01, 0x22, 0xDD}));
}

TEST_F(Timing, ReceiveOfAFrameThatStopsShortFailsWithoutAnswer) {
  peer.Send({0x00, 0x03, 0x01});  // the rest never comes
  uint32_t received = 99;
  const auto start = Clock::now();
  EXPECT_EQ(link.Receive(link.Buffer(), received), kStatusCommunicationError);
  EXPECT_GE(MillisecondsSince(start), 2000);
  EXPECT_EQ(received, 99u);
  EXPECT_TRUE(peer.Drain().empty());
}

}  // namespace
}  // namespace engine
