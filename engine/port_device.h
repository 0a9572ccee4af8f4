// The seam between the port's rules (serial_port.cpp) and the device that carries the
// bytes. The termios and Win32 ports are devices; the link fuzzer plugs in an in-memory
// byte source here so that it runs without a terminal and without time-outs.
#pragma once

#include <cstdint>

namespace engine {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // Same contracts as SerialPort::Read and Write, time-outs included.
  virtual int Read(uint8_t* buffer, uint32_t count, uint32_t& done) = 0;
  virtual int Write(const uint8_t* buffer, uint32_t count, uint32_t& done) = 0;
  // Reads up to count bytes, for at most totalMs in all; same results as Read.
  virtual int ReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs) = 0;
  // Applies a new speed; 1 if the device accepted it.
  virtual int SetSpeed(uint32_t speed) = 0;
  // Drops whatever has been received and not read yet; 1 on success.
  virtual int PurgeInput() = 0;
  // Whether the device could run at this speed (1) or not (0); changes nothing.
  virtual int SupportsSpeed(uint32_t speed) = 0;
  // Restores what was found at open and releases the device. Called once, by the port.
  virtual void Close() = 0;
};

}  // namespace engine
