// Port numbers to device paths. The operator picks COM1 to COM255, and the front end
// turns the number into a path here, once, where it was picked: the engine opens
// device paths. The number is taken modulo 256. On Linux it maps through a fixed table
// of device ranges (the README shows the table); on Windows the numbers are the
// system's own and name \\.\COMn, so there is no table there. Number 0 names no
// device.
#pragma once

#include <span>
#include <string>

namespace engine {

#ifndef _WIN32
// Numbers firstNumber..lastNumber name devicePrefix followed by 0, 1, 2 ...
struct PortNameRange {
  int firstNumber;
  int lastNumber;
  const char* devicePrefix;
  const char* kind;  // what sits there, for the operator
};

// The whole table, lowest numbers first; it covers 1 to 255 without gaps.
std::span<const PortNameRange> PortNameRanges();
#endif

// The device path of a port number, taken modulo 256; empty for 0.
std::string PortDevicePath(int portNumber);

}  // namespace engine
