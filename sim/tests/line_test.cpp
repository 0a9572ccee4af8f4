/*
 * Feeds single bytes through the line model on an invented clock, with no module or pty. The rate
 * test needs only ReceiveAtRate; the others drive Line::Carry, whose faults are set beforehand.
 * Frame numbers start at 1 and byte indexes at 0, counted per direction.
 */
#include "sim/line.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(LineRates, WithinToleranceIntactBeyondGarbled) {
  EXPECT_EQ(ReceiveAtRate(0x5A, 49107000.0 / 432, 115200), 0x5A);   // 1.3 % off
  // 49107000 / 1280 is about 38365 bit/s, 0.1 % below 38400.
  EXPECT_EQ(ReceiveAtRate(0x5A, 49107000.0 / 1280, 38400), 0x5A);
  int garbled = 0;
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_NE(ReceiveAtRate(uint8_t(byte), 38400, 57600), byte);
    // 5 % off, 109440 against 115200, must already change every byte value.
    EXPECT_NE(ReceiveAtRate(uint8_t(byte), 115200 * 0.95, 115200), byte);
    garbled += ReceiveAtRate(uint8_t(byte), 57600, 38400) != byte;
  }
  EXPECT_EQ(garbled, 256);
  EXPECT_EQ(ReceiveAtRate(0x41, 38400, 57600), ReceiveAtRate(0x41, 38400, 57600));  // deterministic
}

// Frames counted in each direction, with the one-byte acknowledgements between them; the
// chosen frame's checksum byte is corrupted on the line.
TEST(LineFrames, ChosenFrameArrivesWithABadChecksum) {
  Trace trace;
  Line line(trace);
  line.StartFraming();
  line.CorruptFrame(Direction::FromHost, 2);
  line.CorruptFrame(Direction::ToHost, 1);
  std::vector<uint8_t> got;
  uint64_t now = 0;
  auto send = [&](Direction direction, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> all;
    for (uint8_t byte : bytes) {
      // Carry leaves only this byte's result in got, so the results are gathered in all.
      line.Carry(direction, byte, 38400, 38400, now += 1000, got);
      all.insert(all.end(), got.begin(), got.end());
    }
    return all;
  };
  // Two length bytes, one payload byte and a checksum that makes the sum 0x100: 0x01 + 0x22 +
  // 0xDD. Corruption flips its lowest bit, giving 0xDC.
  const std::vector<uint8_t> request = {0x00, 0x01, 0x22, 0xDD};
  EXPECT_EQ(send(Direction::FromHost, request), request);           // host frame 1
  EXPECT_EQ(send(Direction::ToHost, {0x06}), std::vector<uint8_t>{0x06});  // its ack
  EXPECT_EQ(send(Direction::ToHost, {0x00, 0x01, 0x23, 0xDC}),
            (std::vector<uint8_t>{0x00, 0x01, 0x23, 0xDD}));        // module frame 1
  EXPECT_EQ(send(Direction::FromHost, {0x15}), std::vector<uint8_t>{0x15});
  EXPECT_EQ(send(Direction::FromHost, request), (std::vector<uint8_t>{0x00, 0x01, 0x22, 0xDC}));  // host frame 2
  // A frame abandoned half-way is forgotten after a pause.
  line.CorruptFrame(Direction::FromHost, 4);
  send(Direction::ToHost, {0x06});
  // The length announces five payload bytes but one comes. Without the pause the next request
  // would be taken for the rest; the abandoned frame uses up no number.
  send(Direction::FromHost, {0x00, 0x05, 0x01});
  now += 200'000'000;
  EXPECT_EQ(send(Direction::FromHost, request), request);           // frame 3
  EXPECT_EQ(send(Direction::FromHost, request).back(), 0xDC);       // frame 4
}

TEST(LineFaults, ByIndexAndDirection) {
  Trace trace;
  Line line(trace);
  // With value 0 the whole byte is inverted: 0x10 becomes 0xEF.
  line.AddFault({LineFault::Kind::Corrupt, Direction::ToHost, 1, 0});
  line.AddFault({LineFault::Kind::Drop, Direction::FromHost, 0, 0});
  line.AddFault({LineFault::Kind::Insert, Direction::FromHost, 1, 0x7E});
  std::vector<uint8_t> got;
  line.Carry(Direction::ToHost, 0x10, 9600, 9600, 0, got);
  EXPECT_EQ(got, std::vector<uint8_t>{0x10});
  line.Carry(Direction::ToHost, 0x10, 9600, 9600, 0, got);
  EXPECT_EQ(got, std::vector<uint8_t>{0xEF});
  line.Carry(Direction::FromHost, 0x20, 9600, 9600, 0, got);
  EXPECT_TRUE(got.empty());
  line.Carry(Direction::FromHost, 0x21, 9600, 9600, 0, got);
  EXPECT_EQ(got, (std::vector<uint8_t>{0x7E, 0x21}));
  // The dropped byte counts, the inserted one does not.
  EXPECT_EQ(line.Count(Direction::FromHost), 2u);
  EXPECT_EQ(line.Count(Direction::ToHost), 2u);
}

}  // namespace
}  // namespace sim
