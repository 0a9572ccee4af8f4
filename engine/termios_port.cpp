// The serial port on a POSIX terminal device: termios for the line settings, poll()
// with deadlines for the time-outs, TIOCEXCL plus flock for exclusive use (root
// ignores TIOCEXCL, nobody ignores the lock). Where the driver allows it, the port runs
// with low latency: USB serial adapters otherwise hold received bytes for milliseconds
// (an FTDI adapter 16 ms by its latency timer), which every request-response exchange
// would pay. The driver's low-latency flag is asked for, and an adapter's latency timer
// in sysfs set to 1 ms where it can be written; close gives back both as found.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "port_device.h"
#include "port_facts.h"
#include "serial_port.h"

namespace engine {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// The termios code of each speed of kPortSpeeds, in its order.
constexpr speed_t kSpeedCodes[] = {
    B50,     B75,     B110,     B134,     B150,     B200,     B300,     B600,     B1200,    B1800,
    B2400,   B4800,   B9600,    B19200,   B38400,   B57600,   B115200,  B230400,  B460800,  B500000,
    B576000, B921600, B1000000, B1152000, B1500000, B2000000, B2500000, B3000000, B3500000, B4000000,
};
static_assert(std::size(kSpeedCodes) == std::size(kPortSpeeds));
// The codes grow with the speed, as the speeds do: none out of its place.
static_assert(std::is_sorted(std::begin(kSpeedCodes), std::end(kSpeedCodes)));

bool FindSpeedCode(uint32_t speed, speed_t& code) {
  const auto found = std::find(std::begin(kPortSpeeds), std::end(kPortSpeeds), speed);
  if (found == std::end(kPortSpeeds)) return false;
  code = kSpeedCodes[found - std::begin(kPortSpeeds)];
  return true;
}

// What the engine holds of the open device and what it found there.
struct TermiosState {
  int fd = -1;
  termios saved{};
  termios working{};
  int savedModemLines = 0;
  bool hasModemLines = false;  // pseudo-terminals have none
  bool wasExclusive = false;
  bool lowLatencySet = false;  // this open switched low-latency mode on
  std::string timerPath;       // the adapter's latency timer that this open lowered, if any
  uint32_t timerFoundMs = 0;   // what it held before
};

// Milliseconds to wait in one poll for deadline: rounded up so that a poll never
// wakes early, and capped (the callers poll again) so that it always fits an int.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::min<Milliseconds::rep>(std::chrono::ceil<Milliseconds>(left).count(), 60000));
}

bool TryAgain() {
  return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
}

// Applies the working settings and checks that the device took the speed, since
// tcsetattr succeeds when any part of a request was applied.
bool ApplyWorking(TermiosState& port, int when) {
  if (tcsetattr(port.fd, when, &port.working) != 0) return false;
  termios now{};
  if (tcgetattr(port.fd, &now) != 0) return false;
  return cfgetospeed(&now) == cfgetospeed(&port.working);
}

// Reads until count bytes arrived, totalMs passed in all, or intervalMs passed after a
// byte without the next one.
Status ReadWithin(TermiosState& port, uint8_t* buffer, uint32_t count, uint32_t& done, uint64_t totalMs,
                  uint64_t intervalMs) {
  done = 0;
  const auto total = Clock::now() + Milliseconds(totalMs);
  auto deadline = total;
  while (done < count) {
    const int wait = MillisecondsUntil(deadline);
    if (wait == 0) break;
    pollfd ready{port.fd, POLLIN, 0};
    const int events = poll(&ready, 1, wait);
    if (events < 0 && errno != EINTR) return kStatusCommunicationError;
    if (events <= 0) continue;
    const ssize_t got = read(port.fd, buffer + done, count - done);
    if (got < 0) {
      if (TryAgain()) continue;
      return kStatusCommunicationError;
    }
    if (got == 0) return kStatusCommunicationError;  // hung up
    done += static_cast<uint32_t>(got);
    deadline = std::min(total, Clock::now() + Milliseconds(intervalMs));
  }
  return kStatusOk;
}

// Asks the driver for low-latency mode; a driver without it (a pseudo-terminal) refuses,
// and the port works as it is.
void RequestLowLatency(TermiosState& state, LatencyFacts& facts) {
  serial_struct serial{};
  if (ioctl(state.fd, TIOCGSERIAL, &serial) != 0) {
    facts.flag = LatencyFlag::kRefused;
    facts.why = std::string("TIOCGSERIAL: ") + std::strerror(errno);
    return;
  }
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) {
    facts.flag = LatencyFlag::kWasSet;
    return;
  }
  serial.flags |= ASYNC_LOW_LATENCY;
  state.lowLatencySet = ioctl(state.fd, TIOCSSERIAL, &serial) == 0;
  facts.flag = state.lowLatencySet ? LatencyFlag::kSet : LatencyFlag::kRefused;
  if (!state.lowLatencySet) facts.why = std::string("TIOCSSERIAL: ") + std::strerror(errno);
}

// Sets the adapter's latency timer to 1 ms. timerPath is the file and foundMs what it
// held before the low-latency flag was asked for: a driver may set its timer with the
// flag (ftdi_sio does), and close must put back the value found, not the driver's default.
void LowerLatencyTimer(TermiosState& state, const std::string& timerPath, std::optional<uint32_t> foundMs,
                       LatencyFacts& facts) {
  if (timerPath.empty()) {
    facts.timer = LatencyTimer::kNone;
    return;
  }
  const auto also = [&](const std::string& why) { facts.why += (facts.why.empty() ? "" : "; ") + why; };
  if (!foundMs) {
    facts.timer = LatencyTimer::kUnreadable;
    return also(timerPath + " holds no number of milliseconds");
  }
  facts.foundMs = *foundMs;
  if (*foundMs <= 1) {
    facts.timer = LatencyTimer::kWasLow;
    return;
  }
  std::string why;
  const std::optional<uint32_t> now = ReadLatencyTimer(timerPath);
  if ((now && *now <= 1) || WriteLatencyTimer(timerPath, 1, why)) {
    facts.timer = LatencyTimer::kLowered;
    state.timerPath = timerPath;
    state.timerFoundMs = *foundMs;
    return;
  }
  facts.timer = LatencyTimer::kNotWritable;
  also(why);
}

// The flag first: clearing it may set the driver's default timer, which the timer found
// then replaces.
void RestoreLatency(const TermiosState& state) {
  serial_struct serial{};
  if (state.lowLatencySet && ioctl(state.fd, TIOCGSERIAL, &serial) == 0) {
    serial.flags &= ~ASYNC_LOW_LATENCY;
    ioctl(state.fd, TIOCSSERIAL, &serial);
  }
  std::string why;
  if (!state.timerPath.empty()) WriteLatencyTimer(state.timerPath, state.timerFoundMs, why);
}

// The open terminal device, and what the engine found there.
class TermiosDevice final : public PortDevice {
 public:
  explicit TermiosDevice(const TermiosState& found) : port(found) {}

  Status Read(uint8_t* buffer, uint32_t count, uint32_t& done) override {
    return ReadWithin(port, buffer, count, done, kReadTotalConstantMs + uint64_t{kReadTotalPerByteMs} * count,
                      kReadIntervalMs);
  }

  Status ReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t totalMs) override {
    return ReadWithin(port, buffer, count, done, totalMs, totalMs);
  }

  Status Write(const uint8_t* buffer, uint32_t count, uint32_t& done) override {
    done = 0;
    const auto deadline = Clock::now() + Milliseconds(kWriteTotalMs);
    while (done < count) {
      const ssize_t put = write(port.fd, buffer + done, count - done);
      if (put > 0) {
        done += static_cast<uint32_t>(put);
        continue;
      }
      if (put < 0 && !TryAgain()) return kStatusCommunicationError;
      const int wait = MillisecondsUntil(deadline);
      if (wait == 0) break;
      pollfd ready{port.fd, POLLOUT, 0};
      if (poll(&ready, 1, wait) < 0 && errno != EINTR) return kStatusCommunicationError;
    }
    return kStatusOk;
  }

  Status SetSpeed(uint32_t speed) override {
    speed_t code;
    if (!FindSpeedCode(speed, code)) return kStatusPortOpenError;
    cfsetispeed(&port.working, code);
    cfsetospeed(&port.working, code);
    // Drain first: the byte just written (typically an acknowledgement) must leave at
    // the old speed.
    return OkOr(ApplyWorking(port, TCSADRAIN), kStatusPortOpenError);
  }

  Status PurgeInput() override { return OkOr(tcflush(port.fd, TCIFLUSH) == 0, kStatusCommunicationError); }

  bool SupportsSpeed(uint32_t speed) override {
    speed_t code;
    return FindSpeedCode(speed, code);
  }

  void Close() override {
    // After the output has drained: the last acknowledgement leaves at the working speed.
    tcsetattr(port.fd, TCSADRAIN, &port.saved);
    RestoreLatency(port);
    if (port.hasModemLines) ioctl(port.fd, TIOCMSET, &port.savedModemLines);
    if (!port.wasExclusive) ioctl(port.fd, TIOCNXCL);
    close(port.fd);  // also drops the lock
    port = TermiosState{};
  }

  TermiosState port;
};

// Takes the device for exclusive use and records what it was like; false if it
// cannot be had. Nothing about the device is changed yet, except its exclusive flag.
bool TakeDevice(const char* path, TermiosState& found) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int exclusive = 0;
  if (tcgetattr(fd, &found.saved) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  found.wasExclusive = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
  if (ioctl(fd, TIOCEXCL) != 0) {
    close(fd);
    return false;
  }
  found.hasModemLines = ioctl(fd, TIOCMGET, &found.savedModemLines) == 0;
  found.fd = fd;
  return true;
}

// Raw 8N1 without flow control; everything else as found.
termios WorkingSettings(const termios& saved, speed_t code) {
  termios working = saved;
  cfmakeraw(&working);
  working.c_cflag &= ~(CSTOPB | CRTSCTS);
  working.c_cflag |= CLOCAL | CREAD;
  working.c_iflag &= ~(IXON | IXOFF | IXANY);
  working.c_cc[VMIN] = 1;
  working.c_cc[VTIME] = 0;
  cfsetispeed(&working, code);
  cfsetospeed(&working, code);
  return working;
}

}  // namespace

Status SerialPort::OpenPath(const char* path, uint32_t speed) {
  speed_t code;
  if (path == nullptr || !FindSpeedCode(speed, code) || IsOpen()) return kStatusPortOpenError;
  TermiosState found;
  if (!TakeDevice(path, found)) return kStatusPortOpenError;
  auto device = std::make_unique<TermiosDevice>(found);
  TermiosState& port = device->port;
  Attach(std::move(device), speed);

  latency_ = LatencyFacts{};
  const std::string timerPath = FindLatencyTimer(TtyName(path), sysfsRoot_);
  const std::optional<uint32_t> timerFound =
      timerPath.empty() ? std::nullopt : ReadLatencyTimer(timerPath);
  RequestLowLatency(port, latency_);
  LowerLatencyTimer(port, timerPath, timerFound, latency_);
  port.working = WorkingSettings(port.saved, code);
  if (!ApplyWorking(port, TCSANOW)) return kStatusPortOpenError;
  if (port.hasModemLines) {
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(port.fd, TIOCMBIS, &lines);
  }
  if (tcflush(port.fd, TCIOFLUSH) != 0) return kStatusPortOpenError;
  std::this_thread::sleep_for(Milliseconds(kOpenSettleMs));
  return kStatusOk;
}

}  // namespace engine
