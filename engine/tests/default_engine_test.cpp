// The described free functions and variables: the one default engine behind them, and
// the port numbers that only they take.
#include "default_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "pty_peer.h"
#include "status_text.h"

namespace engine {
namespace {

using namespace engine_test;  // the module end of the line

// Number 0 (no COM entry selected) and its multiples open nothing, for the port and for
// a session; other numbers open the device that the naming table gives them, taken
// modulo 256. Only pseudo-terminals with numbers up to 174 have a port number.
TEST(DefaultEngine, PortNumbersOpenThroughTheNamingTable) {
  PtyPeer peer;
  EXPECT_EQ(PortOpen(0, 115200), 0);
  EXPECT_EQ(PortOpen(256, 115200), 0);
  NmeaSpeed = 57600;
  EXPECT_EQ(SessionOpen(nullptr, 0, 115200), kStatusPortOpenError);
  EXPECT_FALSE(PortIsOpen());

  const std::string path = peer.SlavePath();
  const int pts = std::stoi(path.substr(path.rfind('/') + 1));
  if (pts > 174) GTEST_SKIP() << path << " has no port number";
  ASSERT_EQ(PortOpen(81 + pts + 256, 57600), 1);
  EXPECT_EQ(peer.Speed(), B57600);
  PortClose();
}

// The functions and the variables work the default engine's port, link and flash
// commands, and the variables are its values.
TEST(DefaultEngine, FunctionsAndVariablesAreTheDefaultEngines) {
  PtyPeer peer;
  Engine& engine = DefaultEngine();
  ASSERT_EQ(PortOpenPath(peer.SlavePath(), 115200), 1);
  EXPECT_TRUE(engine.IsPortOpen());
  EXPECT_EQ(engine.LineSpeed(), 115200u);

  peer.Send({kAck});
  peer.Send(Frame({wire::kOpSectorCount + 1, 0, 0, 0, 0, 0, 0, 0, 11}));
  LinkBeginRequest(wire::kOpSectorCount);
  EXPECT_EQ(LinkCursor, LinkBuffer + 1);
  ASSERT_EQ(LinkExchange(), 1);
  EXPECT_EQ(LinkReceivedLength, 9u);
  EXPECT_EQ(LinkGetU32(), 0u);
  EXPECT_EQ(LinkGetU32(), 11u);
  EXPECT_EQ(LinkEndResponse(), 1);
  peer.Drain();

  peer.Send({kAck});
  peer.Send(Frame({wire::kOpBlankCheck + 1, 0, 0, 0, kStatusAreaNotBlank}));
  EXPECT_EQ(FlashBlankCheck(0, 16), kStatusAreaNotBlank);
  EXPECT_EQ(LastDeviceStatus, static_cast<uint32_t>(kStatusAreaNotBlank));
  EXPECT_EQ(engine.LastDeviceStatus(), static_cast<uint32_t>(kStatusAreaNotBlank));

  Grf3wClockHz = 26000000;
  EXPECT_EQ(engine.Grf3wClockHz(), 26000000u);
  engine.SetGrf3wClockHz(0);
  EXPECT_EQ(Grf3wClockHz, 0u);

  PortClose();
  EXPECT_FALSE(engine.IsPortOpen());
}

}  // namespace
}  // namespace engine
