// The module's end of a pseudo-terminal, for tests of the serial port and the link:
// the engine opens the slave side by path like any serial device, the test reads
// and writes the master side.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace engine_test {

using Bytes = std::vector<uint8_t>;

class PtyPeer {
 public:
  PtyPeer();
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const char* SlavePath() const { return slavePath_.c_str(); }

  // Puts bytes on the line towards the engine.
  void Send(const Bytes& bytes) const;
  // Takes up to count bytes that the engine wrote, waiting at most timeoutMs for each.
  Bytes Receive(size_t count, int timeoutMs = 1000) const;
  // Everything the engine has written, once the line has been quiet for quietMs.
  Bytes Drain(int quietMs = 50) const;

  // The slave side's line settings, as the engine sees them.
  termios Settings() const;
  void SetSettings(const termios& settings) const;
  speed_t Speed() const;

 private:
  int master_ = -1;
  int keeper_ = -1;  // keeps the slave side alive between the engine's opens
  std::string slavePath_;
};

using Clock = std::chrono::steady_clock;

inline long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// payload framed for the wire: length, payload, checksum.
Bytes Frame(const Bytes& payload);

}  // namespace engine_test
