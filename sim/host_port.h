// The host's end of the simulated module's pseudo-terminal, for tests and benchmarks:
// raw 8N1 at a chosen speed, writes, and reads with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class HostPort {
 public:
  HostPort() = default;
  ~HostPort();
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  bool Open(const std::string& path, uint32_t speed);
  void Close();
  bool SetSpeed(uint32_t speed);
  bool Write(const std::vector<uint8_t>& bytes);
  bool Write(const std::string& text);
  // Reads until `count` bytes arrived or the time-out passed; returns what arrived.
  std::vector<uint8_t> Read(size_t count, std::chrono::milliseconds timeout);
  // Reads whatever arrives within the time-out.
  std::vector<uint8_t> ReadFor(std::chrono::milliseconds duration);
  void Drain();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace sim
