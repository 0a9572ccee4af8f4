// The serial port on Windows: a COM device opened by its number as \\.\COMn, line
// settings through the DCB, the read rule through COMMTIMEOUTS (the system applies it
// to every ReadFile), synchronous reads and writes. A COM device admits one open
// handle at a time, so the open with no sharing is the exclusive use.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "port_device.h"
#include "port_names.h"
#include "serial_port.h"

namespace engine {
namespace {

// What the engine holds of the open device and what it found there.
struct Win32PortState {
  HANDLE handle = INVALID_HANDLE_VALUE;
  COMMTIMEOUTS savedTimeouts{};
  COMMTIMEOUTS workingTimeouts{};
  DCB saved{};
  DCB working{};
};

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

COMMTIMEOUTS WorkingTimeouts(const COMMTIMEOUTS& found) {
  COMMTIMEOUTS working = found;
  working.ReadIntervalTimeout = kReadIntervalMs;
  working.ReadTotalTimeoutMultiplier = kReadTotalPerByteMs;
  working.ReadTotalTimeoutConstant = kReadTotalConstantMs;
  working.WriteTotalTimeoutMultiplier = 0;
  working.WriteTotalTimeoutConstant = kWriteTotalMs;
  return working;
}

// 8N1 without flow control, DTR and RTS on; everything else as found.
DCB WorkingSettings(const DCB& found, uint32_t speed) {
  DCB working = found;
  working.DCBlength = sizeof working;
  working.BaudRate = speed;
  working.ByteSize = 8;
  working.Parity = NOPARITY;
  working.StopBits = ONESTOPBIT;
  working.fOutxCtsFlow = FALSE;
  working.fOutxDsrFlow = FALSE;
  working.fDtrControl = DTR_CONTROL_ENABLE;
  working.fRtsControl = RTS_CONTROL_ENABLE;
  working.fOutX = FALSE;
  working.fInX = FALSE;
  return working;
}

// The open COM device, and what the engine found there.
class Win32Device final : public PortDevice {
 public:
  explicit Win32Device(const Win32PortState& found) : port(found) {}

  Status Read(uint8_t* buffer, uint32_t count, uint32_t& done) override {
    DWORD got = 0;
    const BOOL ok = ReadFile(port.handle, buffer, count, &got, nullptr);
    done = got;
    return OkOr(ok, kStatusCommunicationError);
  }

  Status ReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs) override {
    COMMTIMEOUTS listening = port.workingTimeouts;
    listening.ReadIntervalTimeout = 0;  // not used: only the total bounds this read
    listening.ReadTotalTimeoutMultiplier = 0;
    listening.ReadTotalTimeoutConstant = totalMs;
    if (!SetCommTimeouts(port.handle, &listening)) return kStatusCommunicationError;
    const Status result = Read(buffer, count, done);
    SetCommTimeouts(port.handle, &port.workingTimeouts);
    return result;
  }

  Status Write(const uint8_t* buffer, uint32_t count, uint32_t& done) override {
    DWORD put = 0;
    const BOOL ok = WriteFile(port.handle, buffer, count, &put, nullptr);
    done = put;
    return OkOr(ok, kStatusCommunicationError);
  }

  Status SetSpeed(uint32_t speed) override {
    // The byte just written (typically an acknowledgement) must leave at the old speed.
    FlushFileBuffers(port.handle);
    port.working.BaudRate = speed;
    return OkOr(SetCommState(port.handle, &port.working), kStatusPortOpenError);
  }

  Status PurgeInput() override {
    return OkOr(PurgeComm(port.handle, PURGE_RXABORT | PURGE_RXCLEAR), kStatusCommunicationError);
  }

  // Windows takes any rate in the DCB; the driver refuses what its hardware cannot make
  // when the speed is applied.
  bool SupportsSpeed(uint32_t speed) override { return speed > 0; }

  void Close() override {
    // After the output has drained: the last acknowledgement leaves at the working speed.
    FlushFileBuffers(port.handle);
    SetCommTimeouts(port.handle, &port.savedTimeouts);
    SetCommState(port.handle, &port.saved);
    CloseHandle(port.handle);
    port = Win32PortState{};
  }

  Win32PortState port;
};

}  // namespace

std::string PortDevicePath(int portNumber) {
  const int number = portNumber & 0xFF;
  if (number == 0) return {};
  return "\\\\.\\COM" + std::to_string(number);
}

Status SerialPort::OpenPath(const char* path, uint32_t speed) {
  if (path == nullptr || speed == 0 || IsOpen()) return kStatusPortOpenError;
  const HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kStatusPortOpenError;
  Win32PortState found;
  found.handle = handle;
  found.saved.DCBlength = sizeof found.saved;
  if (!GetCommTimeouts(handle, &found.savedTimeouts) || !GetCommState(handle, &found.saved)) {
    CloseHandle(handle);  // not a COM device
    return kStatusPortOpenError;
  }
  auto device = std::make_unique<Win32Device>(found);
  Win32PortState& port = device->port;
  Attach(std::move(device), speed);

  port.workingTimeouts = WorkingTimeouts(port.savedTimeouts);
  SetCommTimeouts(port.handle, &port.workingTimeouts);
  port.working = WorkingSettings(port.saved, speed);
  if (!SetCommState(port.handle, &port.working)) return kStatusPortOpenError;
  if (!PurgeComm(port.handle, kPurgeAll)) return kStatusPortOpenError;
  Sleep(kOpenSettleMs);
  return kStatusOk;
}

}  // namespace engine
