// Inspection and faults for other threads, served on the module's thread while the CPU
// stands still.
#include "sim/module.h"

namespace sim {

std::vector<uint8_t> Module::ReadMemory(uint32_t address, uint32_t length) {
  std::vector<uint8_t> bytes(length);
  Call([&] {
    // A failed read empties the buffer, so the caller tells failure by the size rather than by
    // zeros.
    if (!cpu_->ReadMemory(address, bytes.data(), length)) bytes.clear();
  });
  return bytes;
}

uint32_t Module::ReadChipRegister(uint32_t address, unsigned size) {
  uint32_t value = 0;
  Call([&] { value = registers_.Read(address, size); });
  return value;
}

uint16_t Module::UartDivisor() {
  uint16_t value = 0;
  Call([&] {
    bool empty_poll;
    // The empty-poll result is dropped, so an inspection does not add to empty_polls_ and cannot
    // put the module to sleep as the program's own polling does.
    value = uart_.ReadRegister(regs::kUartDivisor, Now(), empty_poll);
  });
  return value;
}

uint32_t Module::CpuRegister(int uc_register) {
  uint32_t value = 0;
  Call([&] { value = cpu_->Register(uc_register); });
  return value;
}

std::string Module::CrashReason() {
  std::string reason;
  Call([&] { reason = cpu_->CrashReason(); });
  return reason;
}

bool Module::ClockLocked() {
  bool locked = false;
  Call([&] { locked = registers_.ClockLocked(); });
  return locked;
}

std::vector<uint8_t> Module::RfTransfer() {
  std::vector<uint8_t> bytes;
  Call([&] { bytes = registers_.RfTransfer(); });
  return bytes;
}

void Module::SetChipRegister(uint32_t address, uint32_t value) {
  // Poke bypasses WriteRegister, so no register write is traced and no watchdog or clock-lock
  // effect is acted on here.
  Call([&] { registers_.Poke(address, value); });
}

bool Module::LoadAndStart(const std::vector<uint8_t>& image) {
  if (image.empty() || image.size() > options_.ram_size) return false;
  Call([&] {
    line_.StartFraming();
    if (cpu_running_) {
      // The task is then running inside a device access; ServeWhileRunning sees the pending image
      // and halts the CPU, and ServeCpu places it. A second image before that replaces the first.
      pending_image_ = image;  // placed once the running program is halted
    } else {
      StartImage(image);
    }
  });
  return true;
}

void Module::SetAccessCode(const std::string& code) {
  Call([&] {
    nmea_.SetAccessCode(code);
    Event("fault: access code set to \"" + code + "\"");
  });
}

void Module::ResetNow() {
  Call([&] { Reset("requested"); });
}

void Module::ResetAfterHostBytes(uint64_t count) {
  // A count already reached takes effect at the next ResetDue check, which clears it, so it fires
  // once.
  Call([&] { reset_after_host_bytes_ = count; });
}

}  // namespace sim
