// The seam between the port's rules (serial_port.cpp) and the device that carries the
// bytes. The termios and Win32 ports are devices; the link fuzzer plugs in an in-memory
// byte source here so that it runs without a terminal and without time-outs.
#pragma once

#include <cstdint>

#include "status_text.h"

namespace engine {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // Same contracts as SerialPort::Read and Write, time-outs included.
  virtual Status Read(uint8_t* buffer, uint32_t count, uint32_t& done) = 0;
  virtual Status Write(const uint8_t* buffer, uint32_t count, uint32_t& done) = 0;
  // Reads up to count bytes, for at most totalMs in all; same results as Read.
  virtual Status ReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs) = 0;
  // Applies a new speed: kStatusOk if the device accepted it, else kStatusPortOpenError.
  virtual Status SetSpeed(uint32_t speed) = 0;
  // Drops whatever has been received and not read yet: kStatusOk, or
  // kStatusCommunicationError.
  virtual Status PurgeInput() = 0;
  // Whether the device could run at this speed; changes nothing.
  virtual bool SupportsSpeed(uint32_t speed) = 0;
  // Restores what was found at open and releases the device. Called once, by the port.
  virtual void Close() = 0;
};

}  // namespace engine
