// The engine's one serial port: open at a speed with fixed framing and time-outs,
// change speed, read and write raw bytes, and give the port back as it was found.
//
// Lower-layer convention: every operation returns 1 for success and 0 for failure.
// One engine-wide port, used by one thread at a time; no lock.
#pragma once

#include <cstdint>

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

// Opens the port of this number (taken modulo 256, see port_names.h) at speed
// bit/s, raw 8N1, no flow control, DTR and RTS on, for exclusive use; then purges
// both directions and waits kOpenSettleMs. Number 0 opens nothing and fails.
int PortOpen(int portNumber, uint32_t speed);

// PortOpen with the device path given. Fails without touching anything when the
// speed has no line code, when a port is already open, or when the device cannot
// be had (missing, not a terminal, held by another program). If the device was
// taken but rejected the settings or the purge, it fails with the port left open:
// PortClose then restores what was found and releases it.
int PortOpenPath(const char* path, uint32_t speed);

// Changes the open port's speed. The current speed returns 1 at once without
// touching the device; otherwise it pauses kSpeedChangePauseMs and applies the new
// speed, which becomes the current one even if the device rejects it.
int PortSetSpeed(uint32_t speed);

// Reads up to count bytes under the read time-outs. Returns 1 when the system read
// worked, even if it timed out short; done holds the bytes read. Without an open
// port: 0, done 0.
int PortRead(uint8_t* buffer, uint32_t count, uint32_t& done);

// Reads up to count bytes, waiting at most totalMs in all (not the read time-outs):
// for listening to a line whose state is unknown. Same results as PortRead.
int PortReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs);

// Writes count bytes, giving up after kWriteTotalMs. Returns 1 when the system
// write worked; done holds the bytes written. Without an open port: 0, done 0.
int PortWrite(const uint8_t* buffer, uint32_t count, uint32_t& done);

// Drops the bytes received and not read yet. Without an open port: 0.
int PortPurgeInput();

// Whether the open port can be set to this speed; changes nothing. False without an
// open port.
bool PortSupportsSpeed(uint32_t speed);

// Restores the line settings and modem lines found at open and releases the port.
// Does nothing when no port is open.
void PortClose();

// True between a PortOpen that took the device and PortClose.
bool PortIsOpen();

// The current speed of the open port, 0 when none is open.
uint32_t PortSpeed();

}  // namespace engine
