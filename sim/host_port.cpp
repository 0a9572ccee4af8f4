/*
 * Opens a terminal device, sets it to raw mode at a given speed and moves bytes with time limits.
 * The descriptor is non-blocking, so Write and Read do their waiting in poll. Open comes before
 * the other calls; it closes an earlier descriptor first, and the destructor closes the last one.
 */
#include "sim/host_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

// B0 doubles as the answer for an unsupported speed, since on a terminal it means hang up and is
// no usable rate.
speed_t SpeedCode(uint32_t speed) {
  switch (speed) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;
  }
}

}  // namespace

HostPort::~HostPort() { Close(); }

void HostPort::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool HostPort::Open(const std::string& path, uint32_t speed) {
  Close();
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return false;
  return SetSpeed(speed);
}

bool HostPort::SetSpeed(uint32_t speed) {
  termios settings{};
  if (tcgetattr(fd_, &settings) != 0 || SpeedCode(speed) == B0) return false;
  cfmakeraw(&settings);
  cfsetispeed(&settings, SpeedCode(speed));
  cfsetospeed(&settings, SpeedCode(speed));
  return tcsetattr(fd_, TCSANOW, &settings) == 0;
}

bool HostPort::Write(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd_, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    // No progress, typically because the output queue is full: wait up to 2 s for room. The limit
    // starts afresh with each wait, so a long write may take longer in all.
    pollfd pfd{fd_, POLLOUT, 0};
    if (poll(&pfd, 1, 2000) <= 0) return false;
  }
  return true;
}

bool HostPort::Write(const std::string& text) { return Write(std::vector<uint8_t>(text.begin(), text.end())); }

std::vector<uint8_t> HostPort::Read(size_t count, std::chrono::milliseconds timeout) {
  std::vector<uint8_t> bytes;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (bytes.size() < count) {
    // The time left is worked out anew each round, so bytes trickling in do not extend the
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    uint8_t buffer[4096];
    size_t want = count - bytes.size() < sizeof buffer ? count - bytes.size() : sizeof buffer;
    ssize_t got = read(fd_, buffer, want);
    if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

// A count of SIZE_MAX is never reached, so only the deadline ends the read.
std::vector<uint8_t> HostPort::ReadFor(std::chrono::milliseconds duration) { return Read(SIZE_MAX, duration); }

void HostPort::Drain() { tcflush(fd_, TCIFLUSH); }

}  // namespace sim
