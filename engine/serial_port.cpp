#include "serial_port.h"

#include <chrono>
#include <string>
#include <thread>

#include "port_device.h"
#include "port_names.h"

namespace engine {
namespace {

// The engine-wide port: the attached device (none when closed) and its speed.
const PortDevice* openDevice = nullptr;
uint32_t workingSpeed = 0;

}  // namespace

int PortAttachDevice(const PortDevice& device, uint32_t speed) {
  if (openDevice != nullptr) return 0;
  openDevice = &device;
  workingSpeed = speed;
  return 1;
}

int PortOpen(int portNumber, uint32_t speed) {
  const std::string path = PortDevicePath(portNumber);
  if (path.empty()) return 0;
  return PortOpenPath(path.c_str(), speed);
}

int PortSetSpeed(uint32_t speed) {
  if (openDevice == nullptr) return 0;
  if (speed == workingSpeed) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(kSpeedChangePauseMs));
  workingSpeed = speed;
  return openDevice->setSpeed(speed);
}

int PortRead(uint8_t* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (openDevice == nullptr) return 0;
  return openDevice->read(buffer, count, done);
}

int PortReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs) {
  done = 0;
  if (openDevice == nullptr) return 0;
  return openDevice->readFor(buffer, count, done, totalMs);
}

int PortWrite(const uint8_t* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (openDevice == nullptr) return 0;
  return openDevice->write(buffer, count, done);
}

int PortPurgeInput() {
  if (openDevice == nullptr) return 0;
  return openDevice->purgeInput();
}

bool PortSupportsSpeed(uint32_t speed) {
  return openDevice != nullptr && openDevice->supportsSpeed(speed) == 1;
}

void PortClose() {
  if (openDevice == nullptr) return;
  openDevice->close();
  openDevice = nullptr;
  workingSpeed = 0;
}

bool PortIsOpen() {
  return openDevice != nullptr;
}

uint32_t PortSpeed() {
  return workingSpeed;
}

}  // namespace engine
