// The module's UART, wired to a pseudo-terminal through a USB-serial adapter model
// (sim/adapter.h; "pty" for none): the module owns the master side, the host opens the
// slave like any serial device. The module's bit rate comes from the firmware behaviour
// that talks (NMEA firmware, boot ROM loader) or, while the CPU runs, from the divisor
// register and the processor clock; the host's rate is the one that the adapter makes of
// the pty's line settings. Bytes cross through the Line, which garbles them when the two
// rates disagree and applies injected faults.
//
// The adapter hands the line's bytes to the pty in USB packets, and may stall (a line
// fault): bytes towards the module then wait and follow at the line rate, bytes towards
// the host wait in the module's queue and cross at once when the stall ends.
//
// Fast mode: bytes are not paced and the transmitter is busy only while much output is
// waiting for the host. Realtime mode: every byte takes 10 bit times at the line rate,
// in both directions.
//
// The chip's receiver holds one byte (no FIFO). While the CPU runs a program in realtime
// mode, a host byte that arrives while the receive register still holds an unread one is
// lost: a receive overrun, traced and counted. The firmware behaviours take the host's
// bytes as a queue, and fast mode does not pace them, so nothing is lost there.
//
// The module reads the host's bytes from the pty as soon as they come and holds them
// until their time on the line; the pty's packet mode tells it when the host flushes,
// and a read error when the last host closed the port. A flush of the host's output
// drops the queued host bytes that have not started on the line; a close drops those
// that a draining close would not send within kCloseDrainNs. Output while no host has
// the port open is lost, as on a real line, and so is what a host left unread when it
// closed the port: a host that opens the port hears what the module says from then on.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "device/common/module_registers.h"
#include "sim/adapter.h"
#include "sim/line.h"

namespace sim {

using regs::kUartBase;
inline constexpr uint16_t kUartStatusRxWaiting = 0x0010;
inline constexpr uint16_t kUartStatusTxBusy = 0x0040;
// The divisor that the boot ROM leaves: 38400 bit/s at 49.107 MHz.
inline constexpr uint16_t kBootDivisor = 1280;

class Uart {
 public:
  Uart(Line& line, Trace& trace, bool realtime, const AdapterModel& adapter, uint32_t latency_ms);
  ~Uart();
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  // Creates the pty; the slave starts raw at initial_rate so that a plain `cat` reads
  // the NMEA firmware's sentences. The module does not hold the slave open itself.
  bool Open(uint32_t initial_rate, std::string& error);
  const std::string& SlavePath() const { return slave_path_; }
  int MasterFd() const { return master_; }
  // Whether a host has the port open, as the last look at the pty found. While none has,
  // the master reports a hang-up on every poll: the module leaves it out of its polls
  // and looks again now and then.
  bool HostPresent() const { return host_present_; }

  // The firmware behaviours talk at a fixed rate; nullopt hands the rate to the
  // divisor register (CPU running).
  void SetFirmwareRate(std::optional<uint32_t> rate) { firmware_rate_ = rate; }
  // Until the RF clock is locked the processor runs on its free-running boot clock:
  // good enough for 38400 bit/s and slower, too unstable above (modelled as 10 % slow).
  void SetClockLocked(bool locked) { clock_locked_ = locked; }
  double ModuleRate() const;
  // The rate that the adapter puts on the wire for the host.
  double HostRate() const { return host_rate_; }

  // The module's side of the line.
  void Send(uint8_t byte, uint64_t now_ns);
  bool Receive(uint8_t& byte, uint64_t now_ns);
  bool RxWaiting(uint64_t now_ns);
  bool TxBusy(uint64_t now_ns) const;
  // Host bytes lost in receive overruns so far; any thread may read it.
  uint64_t ReceiveOverruns() const { return receive_overruns_.load(std::memory_order_relaxed); }

  // Moves bytes between the pty and the queues; neither blocks.
  void PumpFromHost(uint64_t now_ns);
  void FlushToHost(uint64_t now_ns);
  // Output through the line that the pty did not take yet.
  bool WireBacklog() const { return !wire_.empty(); }
  // When queued bytes become due (paced input, paced output); UINT64_MAX if none.
  uint64_t NextDueNs(uint64_t now_ns) const;

  // The CPU's view: the 16-bit registers at 0x80030000. `empty_poll` tells a
  // status read that found no byte to receive.
  uint16_t ReadRegister(uint32_t address, uint64_t now_ns, bool& empty_poll);
  void WriteRegister(uint32_t address, uint16_t value, uint64_t now_ns);
  // Power-on register values, with the divisor the boot ROM sets.
  void ResetRegisters();

 private:
  struct InByte {
    uint8_t byte;
    double host_rate;
    uint64_t due_ns;
  };
  struct OutByte {
    uint8_t byte;
    double module_rate;
    uint64_t due_ns;
  };
  uint64_t ByteNs(double rate) const;
  void RefreshHostRate(uint64_t now_ns);
  void HostHere(uint64_t now_ns);
  void HostGone(uint64_t now_ns);
  bool LookForHost(uint64_t now_ns);
  void HostFlushed(uint8_t status, uint64_t now_ns);
  void ReceiveOverrun(uint8_t byte, uint64_t due_ns);
  // The adapter stalls before the first queued host byte: it and those after it wait.
  void StallHostBytes(uint64_t stall_ns, uint64_t now_ns);
  // Moves what crossed the line towards the host into the adapter, and its packets to wire_.
  void IntoAdapter(const std::vector<uint8_t>& bytes, uint64_t now_ns);
  void ReleasePackets(uint64_t now_ns);
  // Drops the queued host bytes due after `after_ns`; returns how many.
  size_t DropHostBytesDueAfter(uint64_t after_ns, uint64_t now_ns);

  Line& line_;
  Trace& trace_;
  bool realtime_;
  const AdapterModel& adapter_;
  std::optional<UsbPackets> packets_;  // none: bytes go to the pty as they cross
  double requested_rate_ = 0;          // the pty's rate, as the host set it
  uint64_t to_host_stalled_until_ns_ = 0;
  int master_ = -1;
  std::string slave_path_;
  bool host_present_ = false;
  double host_rate_ = 0;
  std::optional<uint32_t> firmware_rate_;
  bool clock_locked_ = false;
  uint16_t control_ = 0;
  uint16_t divisor_ = kBootDivisor;
  uint16_t last_received_ = 0;
  std::deque<InByte> raw_;         // from the host, not yet through the line
  std::deque<uint8_t> delivered_;  // through the line, ready in the receive register
  std::deque<OutByte> pending_;    // sent by the module, not yet through the line
  std::vector<uint8_t> wire_;      // through the line and the adapter, waiting for the pty
  std::vector<uint8_t> carried_;
  uint64_t rx_line_free_ns_ = 0;
  uint64_t tx_line_free_ns_ = 0;
  bool input_full_reported_ = false;
  std::atomic<uint64_t> receive_overruns_{0};
};

}  // namespace sim
