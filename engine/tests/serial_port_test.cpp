// The serial port on real pseudo-terminals: the engine opens the slave side, the
// test plays the module on the master side.
#include "serial_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "pty_peer.h"

namespace engine {
namespace {

using namespace engine_test;  // the module end of the line

void ExpectSameSettings(const termios& actual, const termios& expected) {
  EXPECT_EQ(actual.c_iflag, expected.c_iflag);
  EXPECT_EQ(actual.c_oflag, expected.c_oflag);
  EXPECT_EQ(actual.c_cflag, expected.c_cflag);
  EXPECT_EQ(actual.c_lflag, expected.c_lflag);
  EXPECT_EQ(cfgetispeed(&actual), cfgetispeed(&expected));
  EXPECT_EQ(cfgetospeed(&actual), cfgetospeed(&expected));
  for (int i = 0; i < NCCS; ++i) EXPECT_EQ(actual.c_cc[i], expected.c_cc[i]) << "c_cc[" << i << "]";
}

TEST(SerialPort, OpenSetsRawLineAndCloseRestoresWhatItFound) {
  PtyPeer peer;
  SerialPort port;
  termios found = peer.Settings();
  found.c_cflag = (found.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
  found.c_iflag |= IXON | IXOFF | ICRNL;
  found.c_lflag |= ICANON | ECHO;
  found.c_cc[VMIN] = 4;
  cfsetispeed(&found, B9600);
  cfsetospeed(&found, B9600);
  peer.SetSettings(found);
  found = peer.Settings();

  const auto start = Clock::now();
  ASSERT_EQ(port.OpenPath(peer.SlavePath(), 115200), kStatusOk);
  EXPECT_GE(MillisecondsSince(start), 500);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.Speed(), 115200u);

  const termios working = peer.Settings();
  EXPECT_EQ(cfgetospeed(&working), B115200);
  EXPECT_EQ(cfgetispeed(&working), B115200);
  EXPECT_EQ(working.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(working.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(working.c_cflag & CLOCAL, 0u);
  EXPECT_NE(working.c_cflag & CREAD, 0u);
  EXPECT_EQ(working.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
  EXPECT_EQ(working.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(working.c_oflag & OPOST, 0u);

  port.Close();
  EXPECT_FALSE(port.IsOpen());
  ExpectSameSettings(peer.Settings(), found);
}

TEST(SerialPort, BytesTravelBothWays) {
  PtyPeer peer;
  SerialPort port;
  ASSERT_EQ(port.OpenPath(peer.SlavePath(), 38400), kStatusOk);
  const Bytes out = {0x00, 0x01, 0x22, 0xDD, 0x0A, 0x0D, 0x11, 0x13, 0xFF};
  uint32_t done = 0;
  EXPECT_EQ(port.Write(out.data(), static_cast<uint32_t>(out.size()), done), kStatusOk);
  EXPECT_EQ(done, out.size());
  EXPECT_EQ(peer.Receive(out.size()), out);

  peer.Send(out);
  uint8_t in[9] = {};
  const auto start = Clock::now();
  EXPECT_EQ(port.Read(in, sizeof in, done), kStatusOk);
  EXPECT_LT(MillisecondsSince(start), 1000);
  EXPECT_EQ(Bytes(in, in + done), out);
}

TEST(SerialPort, TheEngineHoldsThePortExclusively) {
  PtyPeer peer;
  SerialPort port;
  ASSERT_EQ(port.OpenPath(peer.SlavePath(), 115200), kStatusOk);

  // Another program cannot lock the device (nor open it at all, unless root).
  const int other = open(peer.SlavePath(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other >= 0) {
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
  }
  // A second open fails and leaves the first port working.
  EXPECT_EQ(port.OpenPath(peer.SlavePath(), 9600), kStatusPortOpenError);
  EXPECT_EQ(port.Speed(), 115200u);
  uint32_t done = 0;
  EXPECT_EQ(port.Write(reinterpret_cast<const uint8_t*>("x"), 1, done), kStatusOk);
  EXPECT_EQ(peer.Receive(1), Bytes{'x'});
  port.Close();

  // And the engine cannot take a device that another program holds.
  const int holder = open(peer.SlavePath(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(port.OpenPath(peer.SlavePath(), 115200), kStatusPortOpenError);
  EXPECT_FALSE(port.IsOpen());
  close(holder);
  EXPECT_EQ(port.OpenPath(peer.SlavePath(), 115200), kStatusOk);
}

TEST(SerialPort, OpenFailsWithoutTouchingTheDevice) {
  PtyPeer peer;
  SerialPort port;
  const termios found = peer.Settings();
  EXPECT_EQ(port.OpenPath("/nonexistent/tty", 115200), kStatusPortOpenError);
  EXPECT_EQ(port.OpenPath("/dev/null", 115200), kStatusPortOpenError);  // not a terminal
  EXPECT_EQ(port.OpenPath(nullptr, 115200), kStatusPortOpenError);
  EXPECT_EQ(port.OpenPath(peer.SlavePath(), 12345), kStatusPortOpenError);  // no line code for it
  EXPECT_EQ(port.OpenPath(peer.SlavePath(), 0), kStatusPortOpenError);
  EXPECT_FALSE(port.IsOpen());
  ExpectSameSettings(peer.Settings(), found);
}

// Without an open port (never opened, after a failed open, closed twice) nothing
// touches a device and reads and writes report no bytes.
TEST(SerialPort, OperationsWithoutAnOpenPortFail) {
  PtyPeer peer;
  SerialPort port;
  auto expectNoPort = [&] {
    uint8_t byte = 0x55;
    uint32_t done = 77;
    EXPECT_EQ(port.Read(&byte, 1, done), kStatusCommunicationError);
    EXPECT_EQ(done, 0u);
    done = 77;
    EXPECT_EQ(port.Write(&byte, 1, done), kStatusCommunicationError);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(port.SetSpeed(9600), kStatusPortOpenError);
    EXPECT_FALSE(port.IsOpen());
  };
  port.Close();
  expectNoPort();
  EXPECT_EQ(port.OpenPath("/nonexistent/tty", 115200), kStatusPortOpenError);
  port.Close();
  expectNoPort();
  ASSERT_EQ(port.OpenPath(peer.SlavePath(), 115200), kStatusOk);
  port.Close();
  port.Close();
  expectNoPort();
}

TEST(SerialPort, SetSpeedChangesOnlyANewSpeed) {
  PtyPeer peer;
  SerialPort port;
  ASSERT_EQ(port.OpenPath(peer.SlavePath(), 38400), kStatusOk);

  // Move the device behind the engine's back: asking for the current speed must
  // not reach the device, so the change stays.
  termios moved = peer.Settings();
  cfsetispeed(&moved, B9600);
  cfsetospeed(&moved, B9600);
  peer.SetSettings(moved);
  EXPECT_EQ(port.SetSpeed(38400), kStatusOk);
  EXPECT_EQ(peer.Speed(), B9600);

  const auto start = Clock::now();
  EXPECT_EQ(port.SetSpeed(115200), kStatusOk);
  EXPECT_GE(MillisecondsSince(start), 1);
  EXPECT_EQ(port.Speed(), 115200u);
  const termios now = peer.Settings();
  EXPECT_EQ(cfgetospeed(&now), B115200);
  EXPECT_EQ(cfgetispeed(&now), B115200);

  // A speed without a line code is refused, and becomes the working speed anyway.
  EXPECT_EQ(port.SetSpeed(12345), kStatusPortOpenError);
  EXPECT_EQ(port.Speed(), 12345u);
  EXPECT_EQ(peer.Speed(), B115200);
}

}  // namespace
}  // namespace engine
