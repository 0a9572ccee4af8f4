/*
 * Turns a port number into a device path by searching one constant table, which callers can also
 * read whole.
 */
#include "port_names.h"

namespace engine {
namespace {

constexpr PortNameRange kPortNames[] = {
    {1, 16, "/dev/ttyS", "on-board serial port"},
    {17, 48, "/dev/ttyUSB", "USB serial adapter"},
    {49, 80, "/dev/ttyACM", "USB CDC device"},
    {81, 255, "/dev/pts/", "pseudo-terminal (module simulator)"},
};

}  // namespace

std::span<const PortNameRange> PortNameRanges() {
  return kPortNames;
}

std::string PortDevicePath(int portNumber) {
  // 300 becomes 44, in the range from 17, so the path is /dev/ttyUSB27; 256 becomes 0, which no
  // range holds.
  const int number = portNumber & 0xFF;
  for (const PortNameRange& range : kPortNames) {
    if (number >= range.firstNumber && number <= range.lastNumber) {
      return range.devicePrefix + std::to_string(number - range.firstNumber);
    }
  }
  return {};
}

}  // namespace engine
