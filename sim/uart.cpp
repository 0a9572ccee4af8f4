#include "sim/uart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/rf_clock.h"
#include "sim/timing_model.h"

namespace sim {

using namespace regs;

namespace {

// Host input beyond this is lost: the module's queue of bytes still on their way.
constexpr size_t kInputLimit = 64 * 1024;
// Output that no host reads is dropped beyond this.
constexpr size_t kWireLimit = 64 * 1024;
// Fast mode: the transmitter reports busy while this much output waits for the pty.
constexpr size_t kFastTxBacklog = 4096;
constexpr size_t kFlushBatch = 256;
constexpr double kUnlockedRateLimit = 38400 * (1 + kRateTolerance);
constexpr double kUnlockedSlowdown = 0.9;
// A host that closes the port lets the bytes it wrote last leave first, as a serial
// driver drains its output on close: what the line carries within this time still
// arrives (a closing acknowledgement, say), the rest of a long backlog does not.
constexpr uint64_t kCloseDrainNs = 100'000'000;

struct SpeedEntry {
  speed_t code;
  uint32_t rate;
};
constexpr SpeedEntry kSpeeds[] = {
    {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
    {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B500000, 500000}, {B576000, 576000}, {B921600, 921600},
    {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000},
    {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};

uint32_t RateOf(speed_t code) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.code == code) return entry.rate;
  }
  return 0;
}

speed_t CodeOf(uint32_t rate) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.rate == rate) return entry.code;
  }
  return B38400;
}

}  // namespace

Uart::Uart(Line& line, Trace& trace, bool realtime, const AdapterModel& adapter, uint32_t latency_ms)
    : line_(line), trace_(trace), realtime_(realtime), adapter_(adapter) {
  if (adapter.packet_payload) packets_.emplace(adapter, latency_ms ? latency_ms : adapter.latency_ms);
}

Uart::~Uart() {
  if (master_ >= 0) close(master_);
}

bool Uart::Open(uint32_t initial_rate, std::string& error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  slave_path_ = name;
  int packet_mode = 1;
  if (ioctl(master_, TIOCPKT, &packet_mode) != 0) {
    error = std::string("cannot put the pseudo-terminal in packet mode: ") + std::strerror(errno);
    return false;
  }
  // The slave is opened once to set it up; its close leaves the master in the state
  // that says no host has the port open.
  int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    error = "cannot open " + slave_path_ + ": " + std::strerror(errno);
    return false;
  }
  termios settings{};
  tcgetattr(slave, &settings);
  cfmakeraw(&settings);
  cfsetispeed(&settings, CodeOf(initial_rate));
  cfsetospeed(&settings, CodeOf(initial_rate));
  tcsetattr(slave, TCSANOW, &settings);
  close(slave);
  RefreshHostRate(0);
  return true;
}

// On Linux the master reports the slave's line settings. A rate that the adapter makes
// otherwise than asked is traced once, when the host asks for it.
void Uart::RefreshHostRate(uint64_t now_ns) {
  termios settings{};
  if (tcgetattr(master_, &settings) != 0) return;
  const double requested = RateOf(cfgetospeed(&settings));
  if (requested == requested_rate_) return;
  requested_rate_ = requested;
  host_rate_ = MadeRate(adapter_, requested);
  if (host_rate_ == requested) return;
  char text[128];
  std::snprintf(text, sizeof text, "adapter %s: %.0f bit/s asked, %.0f bit/s made", adapter_.name, requested,
                host_rate_);
  trace_.Record({TraceKind::Event, now_ns, 0, 0, 0, text});
}

double Uart::ModuleRate() const {
  if (firmware_rate_) return *firmware_rate_;
  if (divisor_ == 0) return 0;
  double rate = static_cast<double>(engine::kProcessorClockHz) / divisor_;
  if (!clock_locked_ && rate > kUnlockedRateLimit) rate *= kUnlockedSlowdown;
  return rate;
}

uint64_t Uart::ByteNs(double rate) const { return realtime_ ? timing::UartByteNs(rate) : 0; }

void Uart::Send(uint8_t byte, uint64_t now_ns) {
  double rate = ModuleRate();
  uint64_t start = realtime_ && tx_line_free_ns_ > now_ns ? tx_line_free_ns_ : now_ns;
  tx_line_free_ns_ = start + ByteNs(rate);
  pending_.push_back({byte, rate, start});
  if (!realtime_ && pending_.size() >= kFlushBatch) FlushToHost(now_ns);
}

bool Uart::TxBusy(uint64_t now_ns) const {
  if (realtime_) return tx_line_free_ns_ > now_ns;
  return pending_.size() + wire_.size() >= kFastTxBacklog;
}

// The receiver takes the host bytes whose time on the line has come. For the firmware
// behaviours they queue up; the running program's receive register holds one, so in
// realtime mode each byte that arrived while it was full is lost. What the line makes of
// one host byte arrives at that byte's time.
bool Uart::RxWaiting(uint64_t now_ns) {
  const bool one_byte = realtime_ && !firmware_rate_;
  while ((one_byte || delivered_.empty()) && !raw_.empty() && raw_.front().due_ns <= now_ns) {
    const InByte in = raw_.front();
    if (uint64_t stall = line_.Carry(Direction::FromHost, in.byte, in.host_rate, ModuleRate(), now_ns, carried_)) {
      StallHostBytes(stall, now_ns);
      continue;
    }
    raw_.pop_front();
    for (uint8_t byte : carried_) {
      if (one_byte && !delivered_.empty()) {
        ReceiveOverrun(byte, in.due_ns);
      } else {
        delivered_.push_back(byte);
      }
    }
  }
  return !delivered_.empty();
}

// The adapter passes the queued host bytes on once the stall is over, one byte time
// after another as before.
void Uart::StallHostBytes(uint64_t stall_ns, uint64_t now_ns) {
  const uint64_t shift = now_ns + stall_ns - raw_.front().due_ns;
  for (InByte& in : raw_) in.due_ns += shift;
  rx_line_free_ns_ = raw_.back().due_ns;
}

// Traced at the time the byte arrived, with its line index and value as the line's own
// events have them.
void Uart::ReceiveOverrun(uint8_t byte, uint64_t due_ns) {
  receive_overruns_.fetch_add(1, std::memory_order_relaxed);
  const auto index = static_cast<uint32_t>(line_.Count(Direction::FromHost) - 1);
  trace_.Record({TraceKind::Event, due_ns, index, byte, 1,
                 "receive overrun: host byte lost, the receive register still held an unread byte"});
}

bool Uart::Receive(uint8_t& byte, uint64_t now_ns) {
  if (!RxWaiting(now_ns)) return false;
  byte = delivered_.front();
  delivered_.pop_front();
  return true;
}

// In packet mode every read starts with a header byte: TIOCPKT_DATA before the host's
// bytes, or a status byte on its own (flushes, flow control).
void Uart::PumpFromHost(uint64_t now_ns) {
  uint8_t buffer[1 + 4096];
  ssize_t got;
  for (;;) {
    got = read(master_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EIO) HostGone(now_ns);
      if (errno == EAGAIN) HostHere(now_ns);
      return;
    }
    if (got == 0) return;
    HostHere(now_ns);
    if (buffer[0] == TIOCPKT_DATA) break;
    HostFlushed(buffer[0], now_ns);
  }
  RefreshHostRate(now_ns);
  uint64_t byte_ns = ByteNs(host_rate_);
  for (ssize_t i = 1; i < got; ++i) {
    if (raw_.size() >= kInputLimit) {
      if (!input_full_reported_) {
        trace_.Record({TraceKind::Event, now_ns, 0, 0, 0, "input queue full (64 KiB): host bytes lost"});
      }
      input_full_reported_ = true;
      return;
    }
    uint64_t start = rx_line_free_ns_ > now_ns ? rx_line_free_ns_ : now_ns;
    rx_line_free_ns_ = start + byte_ns;
    raw_.push_back({buffer[i], host_rate_, rx_line_free_ns_});
  }
}

void Uart::HostHere(uint64_t now_ns) {
  if (host_present_) return;
  host_present_ = true;
  trace_.Record({TraceKind::Event, now_ns, 0, 0, 0, "host opened the port"});
}

void Uart::HostGone(uint64_t now_ns) {
  if (!host_present_) return;
  host_present_ = false;
  size_t dropped = DropHostBytesDueAfter(now_ns + kCloseDrainNs, now_ns);
  trace_.Record({TraceKind::Event, now_ns, 0, 0, 0,
                 "host closed the port: " + std::to_string(dropped) + " queued host bytes dropped"});
  // What the host left unread would greet the next one that opens the port: the slave
  // keeps it. Opening the slave for a moment to flush it is the only way to reach it (a
  // port left exclusive to another user cannot be opened; its rest stays then).
  wire_.clear();
  if (packets_) packets_->Clear();
  int slave = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave >= 0) {
    tcflush(slave, TCIFLUSH);
    close(slave);
  }
}

// The master reports a hang-up for as long as no host has the slave open.
bool Uart::LookForHost(uint64_t now_ns) {
  pollfd master{master_, 0, 0};
  if (poll(&master, 1, 0) >= 0 && !(master.revents & POLLHUP)) HostHere(now_ns);
  return host_present_;
}

void Uart::HostFlushed(uint8_t status, uint64_t now_ns) {
  if (status & TIOCPKT_FLUSHWRITE) {
    // Bytes already on the line finish; those that have not started are gone.
    size_t dropped = DropHostBytesDueAfter(now_ns + ByteNs(host_rate_), now_ns);
    if (dropped) {
      trace_.Record({TraceKind::Event, now_ns, 0, 0, 0,
                     "host flushed its output: " + std::to_string(dropped) + " queued host bytes dropped"});
    }
  }
  const size_t held = packets_ ? packets_->Held() : 0;
  if ((status & TIOCPKT_FLUSHREAD) && wire_.size() + held) {
    // Output that reached the host's side (the adapter included) but not yet the pty is
    // part of what it flushed.
    trace_.Record({TraceKind::Event, now_ns, 0, 0, 0,
                   "host flushed its input: " + std::to_string(wire_.size() + held) + " bytes for it dropped"});
    wire_.clear();
    if (packets_) packets_->Clear();
  }
}

size_t Uart::DropHostBytesDueAfter(uint64_t after_ns, uint64_t now_ns) {
  size_t dropped = 0;
  while (!raw_.empty() && raw_.back().due_ns > after_ns) {
    raw_.pop_back();
    ++dropped;
  }
  if (dropped) rx_line_free_ns_ = raw_.empty() || raw_.back().due_ns < now_ns ? now_ns : raw_.back().due_ns;
  return dropped;
}

void Uart::FlushToHost(uint64_t now_ns) {
  if (!pending_.empty() && now_ns >= to_host_stalled_until_ns_) {
    RefreshHostRate(now_ns);
    while (!pending_.empty() && pending_.front().due_ns <= now_ns) {
      const OutByte out = pending_.front();
      if (uint64_t stall = line_.Carry(Direction::ToHost, out.byte, out.module_rate, host_rate_, now_ns, carried_)) {
        to_host_stalled_until_ns_ = now_ns + stall;
        break;
      }
      pending_.pop_front();
      IntoAdapter(carried_, now_ns);
    }
  }
  ReleasePackets(now_ns);
  if (wire_.empty()) return;
  if (!host_present_ && !LookForHost(now_ns)) {
    wire_.clear();  // as on a real line, output that nobody listens to is lost
    return;
  }
  ssize_t put = write(master_, wire_.data(), wire_.size());
  if (put > 0) wire_.erase(wire_.begin(), wire_.begin() + put);
  if (wire_.size() > kWireLimit) wire_.erase(wire_.begin(), wire_.begin() + (wire_.size() - kWireLimit));
}

void Uart::IntoAdapter(const std::vector<uint8_t>& bytes, uint64_t now_ns) {
  if (!packets_) {
    wire_.insert(wire_.end(), bytes.begin(), bytes.end());
    return;
  }
  const size_t filled = packets_->Take(bytes, now_ns, wire_);
  if (!line_.TracesBytes()) return;
  for (size_t i = 0; i < filled; ++i) {
    trace_.Record({TraceKind::Event, now_ns, 0, 0, static_cast<uint32_t>(adapter_.packet_payload),
                   "usb packet to host: " + std::to_string(adapter_.packet_payload) + " bytes (full)"});
  }
}

void Uart::ReleasePackets(uint64_t now_ns) {
  if (!packets_) return;
  const size_t size = packets_->Release(now_ns, wire_);
  if (size && line_.TracesBytes()) {
    trace_.Record({TraceKind::Event, now_ns, 0, 0, static_cast<uint32_t>(size),
                   "usb packet to host: " + std::to_string(size) + " bytes (latency timer)"});
  }
}

uint64_t Uart::NextDueNs(uint64_t now_ns) const {
  uint64_t next = UINT64_MAX;
  if (!raw_.empty() && delivered_.empty()) next = raw_.front().due_ns;
  if (!pending_.empty()) next = std::min(next, std::max(pending_.front().due_ns, to_host_stalled_until_ns_));
  if (packets_) next = std::min(next, packets_->NextReleaseNs());
  if (realtime_ && tx_line_free_ns_ > now_ns && tx_line_free_ns_ < next) next = tx_line_free_ns_;
  return next;
}

uint16_t Uart::ReadRegister(uint32_t address, uint64_t now_ns, bool& empty_poll) {
  empty_poll = false;
  switch (address) {
    case kUartControl:
      return control_;
    case kUartStatus: {
      uint16_t status = 0;
      if (RxWaiting(now_ns)) status |= kUartStatusRxWaiting;
      else empty_poll = true;
      if (TxBusy(now_ns)) status |= kUartStatusTxBusy;
      return status;
    }
    case kUartReceive: {
      uint8_t byte;
      if (Receive(byte, now_ns)) last_received_ = byte;
      return last_received_;
    }
    case kUartDivisor:
      return divisor_;
    default:
      return 0;
  }
}

void Uart::WriteRegister(uint32_t address, uint16_t value, uint64_t now_ns) {
  switch (address) {
    case kUartControl:
      control_ = value;
      break;
    case kUartTransmit:
      Send(static_cast<uint8_t>(value), now_ns);
      break;
    case kUartDivisor:
      divisor_ = value;
      break;
    default:
      break;
  }
}

void Uart::ResetRegisters() {
  control_ = 0;
  divisor_ = kBootDivisor;
  last_received_ = 0;
}

}  // namespace sim
