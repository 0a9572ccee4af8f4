#include "serial_port.h"

#include <chrono>
#include <string>
#include <thread>

#include "engine.h"
#include "port_names.h"

namespace engine {

int SerialPort::Attach(std::unique_ptr<PortDevice> device, uint32_t speed) {
  if (device_ != nullptr || device == nullptr) return 0;
  device_ = std::move(device);
  speed_ = speed;
  return 1;
}

int SerialPort::Open(int portNumber, uint32_t speed) {
  const std::string path = PortDevicePath(portNumber);
  if (path.empty()) return 0;
  return OpenPath(path.c_str(), speed);
}

int SerialPort::SetSpeed(uint32_t speed) {
  if (device_ == nullptr) return 0;
  if (speed == speed_) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(kSpeedChangePauseMs));
  speed_ = speed;
  return device_->SetSpeed(speed);
}

int SerialPort::Read(uint8_t* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (device_ == nullptr) return 0;
  return device_->Read(buffer, count, done);
}

int SerialPort::ReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs) {
  done = 0;
  if (device_ == nullptr) return 0;
  return device_->ReadFor(buffer, count, done, totalMs);
}

int SerialPort::Write(const uint8_t* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (device_ == nullptr) return 0;
  return device_->Write(buffer, count, done);
}

int SerialPort::PurgeInput() {
  if (device_ == nullptr) return 0;
  return device_->PurgeInput();
}

bool SerialPort::SupportsSpeed(uint32_t speed) const {
  return device_ != nullptr && device_->SupportsSpeed(speed) == 1;
}

void SerialPort::Close() {
  if (device_ == nullptr) return;
  device_->Close();
  device_.reset();
  speed_ = 0;
}

int PortOpen(int portNumber, uint32_t speed) { return DefaultEngine().port.Open(portNumber, speed); }
int PortOpenPath(const char* path, uint32_t speed) { return DefaultEngine().port.OpenPath(path, speed); }
int PortSetSpeed(uint32_t speed) { return DefaultEngine().port.SetSpeed(speed); }
int PortRead(uint8_t* buffer, uint32_t count, uint32_t& done) { return DefaultEngine().port.Read(buffer, count, done); }
int PortReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs) {
  return DefaultEngine().port.ReadFor(buffer, count, done, totalMs);
}
int PortWrite(const uint8_t* buffer, uint32_t count, uint32_t& done) {
  return DefaultEngine().port.Write(buffer, count, done);
}
int PortPurgeInput() { return DefaultEngine().port.PurgeInput(); }
bool PortSupportsSpeed(uint32_t speed) { return DefaultEngine().port.SupportsSpeed(speed); }
void PortClose() { DefaultEngine().port.Close(); }
bool PortIsOpen() { return DefaultEngine().port.IsOpen(); }
uint32_t PortSpeed() { return DefaultEngine().port.Speed(); }

}  // namespace engine
