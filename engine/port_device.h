// The seam between the port's rules (serial_port.cpp) and the device that carries
// the bytes. The termios port is one device; the link fuzzer plugs in an in-memory
// byte source here so that it runs without a terminal and without time-outs.
#pragma once

#include <cstdint>

namespace engine {

struct PortDevice {
  // Same contracts as PortRead and PortWrite, time-outs included.
  int (*read)(uint8_t* buffer, uint32_t count, uint32_t& done);
  int (*write)(const uint8_t* buffer, uint32_t count, uint32_t& done);
  // Applies a new speed; 1 if the device accepted it.
  int (*setSpeed)(uint32_t speed);
  // Restores what was found at open and releases the device.
  void (*close)();
  // Drops whatever has been received and not read yet; 1 on success.
  int (*purgeInput)();
  // Whether the device could run at this speed (1) or not (0); changes nothing.
  int (*supportsSpeed)(uint32_t speed);
  // Reads up to count bytes, for at most totalMs in all; same results as read.
  int (*readFor)(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs);
};

// Makes device the open port at speed. Called by a device's open once it holds the
// device, before it applies the working settings, so that a failure after that
// point leaves a port that PortClose can restore. Fails if a port is already open.
int PortAttachDevice(const PortDevice& device, uint32_t speed);

}  // namespace engine
