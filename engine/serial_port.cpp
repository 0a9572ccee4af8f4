/*
 * Guards a single owned device and forwards speed changes, reads, writes and purges to it, so the
 * platform's code sits behind PortDevice. A null device_ means closed, and the calls test it
 * before they forward. Attach fills it and Close empties it, after which another device can be
 * attached.
 */
#include "serial_port.h"

#include <chrono>
#include <thread>

namespace engine {

Status SerialPort::Attach(std::unique_ptr<PortDevice> device, uint32_t speed) {
  if (device_ != nullptr || device == nullptr) return kStatusPortOpenError;
  device_ = std::move(device);
  speed_ = speed;
  return kStatusOk;
}

Status SerialPort::SetSpeed(uint32_t speed) {
  if (device_ == nullptr) return kStatusPortOpenError;
  if (speed == speed_) return kStatusOk;
  std::this_thread::sleep_for(std::chrono::milliseconds(kSpeedChangePauseMs));
  speed_ = speed;
  return device_->SetSpeed(speed);
}

Status SerialPort::Read(uint8_t* buffer, uint32_t count, uint32_t& done) {
  // Cleared before the check, so a caller that adds up done counts nothing from a closed port.
  done = 0;
  if (device_ == nullptr) return kStatusCommunicationError;
  return device_->Read(buffer, count, done);
}

Status SerialPort::ReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs) {
  done = 0;
  if (device_ == nullptr) return kStatusCommunicationError;
  return device_->ReadFor(buffer, count, done, totalMs);
}

Status SerialPort::Write(const uint8_t* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (device_ == nullptr) return kStatusCommunicationError;
  return device_->Write(buffer, count, done);
}

Status SerialPort::PurgeInput() {
  if (device_ == nullptr) return kStatusCommunicationError;
  return device_->PurgeInput();
}

bool SerialPort::SupportsSpeed(uint32_t speed) const {
  return device_ != nullptr && device_->SupportsSpeed(speed);
}

void SerialPort::Close() {
  if (device_ == nullptr) return;
  // Must come before the reset: TermiosDevice restores the settings and closes its descriptor in
  // Close, not on destruction.
  device_->Close();
  device_.reset();
  speed_ = 0;
}

}  // namespace engine
