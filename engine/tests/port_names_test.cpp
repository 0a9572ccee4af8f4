/*
 * Checks how port numbers become device paths: samples at both ends of the device ranges first,
 * then a walk over the range table itself.
 */
#include "port_names.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

// Numbers count modulo 256: 259 and -253 both reduce to 3, hence /dev/ttyS2, while 0 and 256
// reduce to 0, which has no device and gives an empty path.
TEST(PortNames, NumbersMapToDevicesModulo256) {
  const struct {
    int number;
    const char* path;
  } kCases[] = {
      {0, ""},
      {256, ""},
      {1, "/dev/ttyS0"},
      {3, "/dev/ttyS2"},
      {259, "/dev/ttyS2"},
      {-253, "/dev/ttyS2"},
      {16, "/dev/ttyS15"},
      {17, "/dev/ttyUSB0"},
      {48, "/dev/ttyUSB31"},
      {49, "/dev/ttyACM0"},
      {80, "/dev/ttyACM31"},
      {81, "/dev/pts/0"},
      {255, "/dev/pts/174"},
  };
  for (const auto& c : kCases) EXPECT_EQ(PortDevicePath(c.number), c.path) << "port " << c.number;
}

TEST(PortNames, TableCoversEveryNumberOnce) {
  // The number the next range must start at, so a gap or an overlap fails.
  int next = 1;
  for (const PortNameRange& range : PortNameRanges()) {
    EXPECT_EQ(range.firstNumber, next);
    EXPECT_GE(range.lastNumber, range.firstNumber);
    next = range.lastNumber + 1;
  }
  EXPECT_EQ(next, 256);
}

}  // namespace
}  // namespace engine
