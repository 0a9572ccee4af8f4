// A serial port: open at a speed with fixed framing and time-outs, change speed, read
// and write raw bytes, and give the port back as it was found.
//
// Every engine has a port of its own (engine.h), opened on a device path. The operations
// that succeed or fail return a Status (status_text.h): kStatusOk; kStatusPortOpenError
// when the port cannot be opened, attached or set to a speed; kStatusCommunicationError
// when a read, a write or a purge fails. A port is used by one thread at a time; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "port_device.h"
#include "port_facts.h"
#include "status_text.h"

namespace engine {

// Read time-outs: a read of n bytes ends when the n bytes have arrived, when
// kReadIntervalMs pass after a byte without the next one, or when
// kReadTotalConstantMs + kReadTotalPerByteMs * n have passed since it began.
inline constexpr uint32_t kReadIntervalMs = 2000;
inline constexpr uint32_t kReadTotalPerByteMs = 4;
inline constexpr uint32_t kReadTotalConstantMs = 2000;
// A write gives up after this long, whatever its length.
inline constexpr uint32_t kWriteTotalMs = 2000;
// Settling time after every successful open.
inline constexpr uint32_t kOpenSettleMs = 500;
// Pause before a speed change, so the last byte leaves at the old speed.
inline constexpr uint32_t kSpeedChangePauseMs = 1;

// The speeds in bit/s that a port is opened at or set to, in ascending order; the
// POSIX port takes no others.
inline constexpr uint32_t kPortSpeeds[] = {
    50,     75,     110,    134,     150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,   19200,   38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device at path at speed bit/s, raw 8N1, no flow control, DTR and RTS on,
  // for exclusive use; then purges both directions and waits kOpenSettleMs. Fails
  // without touching anything when the speed has no line code, when this port is open
  // already, or when the device cannot be had (missing, not a terminal, held by another
  // program or another port of this one). Where the driver allows it, it lowers the
  // port's latency (Latency() says how far). If the device was taken but rejected the
  // settings or the purge, it fails with the port left open: Close then restores what
  // was found and releases it. (Defined by the platform's device: termios_port.cpp,
  // win32_port.cpp.)
  Status OpenPath(const char* path, uint32_t speed);
  // Makes device the open port at speed. A device's open calls it once it holds the
  // device, before it applies the working settings, so that a failure after that point
  // leaves a port that Close can restore. Fails if a port is open already.
  Status Attach(std::unique_ptr<PortDevice> device, uint32_t speed);

  // Changes the open port's speed. The current speed succeeds at once without touching
  // the device; otherwise it pauses kSpeedChangePauseMs and applies the new speed, which
  // becomes the current one even if the device rejects it.
  Status SetSpeed(uint32_t speed);
  // Reads up to count bytes under the read time-outs. kStatusOk when the system read
  // worked, even if it timed out short; done holds the bytes read. Without an open
  // port: failure, done 0.
  Status Read(uint8_t* buffer, uint32_t count, uint32_t& done);
  // Reads up to count bytes, waiting at most totalMs in all (not the read time-outs):
  // for listening to a line whose state is unknown. Same results as Read.
  Status ReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs);
  // Writes count bytes, giving up after kWriteTotalMs. kStatusOk when the system write
  // worked; done holds the bytes written. Without an open port: failure, done 0.
  Status Write(const uint8_t* buffer, uint32_t count, uint32_t& done);
  // Drops the bytes received and not read yet. Without an open port: failure.
  Status PurgeInput();
  // Whether the open port can be set to this speed; changes nothing. False without an
  // open port.
  bool SupportsSpeed(uint32_t speed) const;
  // Restores the line settings and modem lines found at open and releases the port.
  // Does nothing when no port is open.
  void Close();
  // True between an open that took the device and Close.
  bool IsOpen() const { return device_ != nullptr; }
  // The current speed of the open port, 0 when none is open.
  uint32_t Speed() const { return speed_; }
  // How far the last open lowered the port's latency (the driver's low-latency flag, an
  // adapter's latency timer); kept after Close. Close gives back what it found.
  const LatencyFacts& Latency() const { return latency_; }
  // Where an open looks for an adapter's latency timer: "/sys", but for tests that build
  // a tree of their own.
  void SetSysfsRoot(std::string root) { sysfsRoot_ = std::move(root); }

 private:
  std::unique_ptr<PortDevice> device_;
  uint32_t speed_ = 0;
  LatencyFacts latency_;
  std::string sysfsRoot_ = "/sys";
};

}  // namespace engine
