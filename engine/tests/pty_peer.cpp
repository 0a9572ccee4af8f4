/*
 * Plays the far end of a serial line over a pseudo-terminal: the constructor opens the master and
 * one slave descriptor and makes the line raw, and the other methods then work through the master.
 * Setup failures and failed writes throw, while a read that times out or fails just returns the
 * bytes gathered so far.
 */
#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "field_codec.h"

namespace engine_test {

PtyPeer::PtyPeer() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
  slavePath_ = ptsname(master_);
  keeper_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
  if (keeper_ < 0) throw std::runtime_error("no pty slave");
  // Raw mode stops the terminal from echoing, translating or line-buffering the binary bytes until
  // the engine sets up the line itself.
  termios raw = Settings();
  cfmakeraw(&raw);
  SetSettings(raw);
}

PtyPeer::~PtyPeer() {
  close(keeper_);
  close(master_);
}

void PtyPeer::Send(const Bytes& bytes) const {
  size_t sent = 0;
  // A write may take only part of the bytes, so the rest is offered again.
  while (sent < bytes.size()) {
    const ssize_t put = write(master_, bytes.data() + sent, bytes.size() - sent);
    if (put <= 0) throw std::runtime_error("pty write failed");
    sent += static_cast<size_t>(put);
  }
}

Bytes PtyPeer::Receive(size_t count, int timeoutMs) const {
  Bytes bytes;
  // The timeout starts anew for each piece, so the whole call can last longer than timeoutMs.
  // Bytes beyond count stay queued for the next call.
  while (bytes.size() < count) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) break;
    uint8_t piece[512];
    const ssize_t got = read(master_, piece, std::min(sizeof piece, count - bytes.size()));
    if (got <= 0) break;
    bytes.insert(bytes.end(), piece, piece + got);
  }
  return bytes;
}

Bytes PtyPeer::Drain(int quietMs) const {
  // A count that is never reached leaves silence, or a failed read, as the way out.
  return Receive(SIZE_MAX, quietMs);
}

termios PtyPeer::Settings() const {
  termios settings{};
  tcgetattr(master_, &settings);
  return settings;
}

void PtyPeer::SetSettings(const termios& settings) const {
  tcsetattr(master_, TCSANOW, &settings);
}

speed_t PtyPeer::Speed() const {
  const termios settings = Settings();
  return cfgetospeed(&settings);
}

Bytes Frame(const Bytes& payload) {
  Bytes frame(payload.size() + 3);
  uint8_t* cursor = frame.data();
  PutU16(static_cast<uint32_t>(payload.size()), cursor);
  std::copy(payload.begin(), payload.end(), frame.begin() + 2);
  // Comes last because the checksum covers the length and the payload: a payload of 4 bytes makes
  // a frame of 7, with the checksum taken over the first 6.
  frame.back() = FrameChecksum(frame.data(), static_cast<uint32_t>(frame.size() - 1));
  return frame;
}

}  // namespace engine_test
