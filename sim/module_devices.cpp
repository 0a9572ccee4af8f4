// The running program's hardware accesses (Cpu::Devices): chip registers, the UART and
// the flash, with the UART's polling and the module's sleep while the program waits.
#include <unicorn/unicorn.h>

#include "flash_bank.h"
#include "sim/module.h"

namespace sim {
namespace {

// A program that reads the UART status this many times in a row without finding a byte
// (and touches nothing else meanwhile) is waiting for the host: the module sleeps in
// poll() inside that status read until a byte arrives.
constexpr unsigned kIdlePolls = 256;
// Between those, the pty is looked at every so many empty status reads.
constexpr unsigned kPumpEvery = 16;
constexpr uint32_t kPageMask = 0xFFFFF000;

}  // namespace

// Returns true when the module slept: the status must be read again.
bool Module::EmptyPoll(uint64_t now_ns) {
  if (++empty_polls_ % kPumpEvery == 0) {
    uart_.FlushToHost(now_ns);
    uart_.PumpFromHost(now_ns);
  }
  if (empty_polls_ < kIdlePolls) return false;
  empty_polls_ = 0;
  IdleWait(now_ns);
  return true;
}

uint32_t Module::ReadRegister(uint32_t address, unsigned size) {
  uint64_t now = Now();
  uint32_t value;
  if ((address & kPageMask) == kUartBase) {
    bool empty_poll;
    value = uart_.ReadRegister(address, now, empty_poll);
    if (!empty_poll) {
      empty_polls_ = 0;
    } else if (EmptyPoll(now)) {
      now = Now();
      value = uart_.ReadRegister(address, now, empty_poll);
    }
  } else {
    empty_polls_ = 0;
    value = registers_.Read(address, size);
  }
  if (trace_.RegisterReadsEnabled()) trace_.Record({TraceKind::RegisterRead, now, address, value, size, {}});
  ServeWhileRunning();
  return value;
}

// Every register write is traced in order, except UART transmit data, which the trace
// holds as line bytes.
void Module::WriteRegister(uint32_t address, unsigned size, uint32_t value) {
  uint64_t now = Now();
  empty_polls_ = 0;
  if ((address & kPageMask) == kUartBase) {
    if (address != regs::kUartTransmit) trace_.Record({TraceKind::RegisterWrite, now, address, value, size, {}});
    uart_.WriteRegister(address, static_cast<uint16_t>(value), now);
    return ServeWhileRunning();
  }
  std::string note;
  ChipRegisters::Effect effect = registers_.Write(address, size, value, note);
  trace_.Record({TraceKind::RegisterWrite, now, address, value, size, note});
  switch (effect) {
    case ChipRegisters::Effect::None: break;
    case ChipRegisters::Effect::ClockLocked:
    case ChipRegisters::Effect::ClockLockFailed: uart_.SetClockLocked(registers_.ClockLocked()); break;
    case ChipRegisters::Effect::WatchdogReset: pending_reset_ = "watchdog"; break;
  }
  ServeWhileRunning();
}

uint32_t Module::ReadFlash(uint32_t offset, unsigned size) {
  empty_polls_ = 0;
  const uint64_t now = Now();
  // The UART sends and receives on its own while the program polls a busy flash (an
  // erase's seconds, a block's programming): an acknowledgement written just before
  // leaves when it is due, not after the erase, and the host's bytes reach the receiver
  // when they are due, for a program that reads the UART between its flash polls.
  if (++flash_reads_ % kPumpEvery == 0) {
    uart_.FlushToHost(now);
    uart_.PumpFromHost(now);
  }
  uint32_t value = flash_->Read(offset, size, now);
  ServeWhileRunning();
  return value;
}

// The core's status goes with the write into the flash events, so tests can tell
// whether the program wrote with interrupts masked; reading it costs the host, so only
// while the trace records.
void Module::WriteFlash(uint32_t offset, unsigned size, uint32_t value) {
  empty_polls_ = 0;
  flash_->Write(offset, size, value, Now(), trace_.Recording() ? cpu_->Register(UC_ARM_REG_CPSR) : 0);
  ServeWhileRunning();
}

}  // namespace sim
