// What the protocol puts on the wire, for the benchmarks' bounds: bytes of each
// exchange, and seconds at the line rates (10 bits per byte: 8N1).
#pragma once

#include <algorithm>
#include <cstdint>

#include "device_images.h"
#include "engine/flash_commands.h"
#include "engine/session.h"
#include "protocol.h"

namespace bench {

inline double WireSeconds(uint64_t bytes, uint32_t speed) { return static_cast<double>(bytes) * 10 / speed; }

// One exchange: the request frame, its acknowledgement, the response frame, its
// acknowledgement.
inline uint64_t ExchangeBytes(uint32_t requestPayload, uint32_t responsePayload) {
  return (requestPayload + wire::kFrameOverhead) + 1 + (responsePayload + wire::kFrameOverhead) + 1;
}

// The uploads of a session opening and the first-stage loader's commands, at their
// speeds (38400 bit/s until the speed change, then the final speed), for a chip with
// an RF clock to program (count bytes of RF data).
inline double SessionUploadSeconds(uint32_t finalSpeed, uint32_t rfBytes = 10) {
  const uint64_t loader = ExchangeBytes(3 + 4 + static_cast<uint32_t>(kLoaderImage_length) + 4, 2);
  const uint64_t commands = ExchangeBytes(1, 2) + ExchangeBytes(1, 2) + ExchangeBytes(1, 3) + ExchangeBytes(1, 3) +
                            ExchangeBytes(1 + 2 + 1 + rfBytes, 1) + ExchangeBytes(1 + 4 + 2, 1);
  uint64_t burner = ExchangeBytes(1 + 4, 1);  // start, answered by the ready message
  for (uint32_t done = 0; done < kBurnerImage_length; done += wire::kLoaderBlockSize) {
    burner += ExchangeBytes(1 + 4 + std::min<uint32_t>(wire::kLoaderBlockSize, kBurnerImage_length - done), 1);
  }
  return WireSeconds(loader + commands, engine::kLoaderSpeed) + WireSeconds(burner, finalSpeed);
}

// FlashWrite of length bytes: pieces of 1024, each answered by a status.
inline uint64_t WriteBytes(uint32_t length) {
  uint64_t bytes = 0;
  for (uint32_t done = 0; done < length; done += engine::kFlashWritePiece) {
    bytes += ExchangeBytes(wire::kWriteRequestHeader + std::min(engine::kFlashWritePiece, length - done), 1 + 4);
  }
  return bytes;
}

inline uint64_t CrcBytes() { return ExchangeBytes(1 + 4 + 4 + 2, 1 + 4 + 2); }

}  // namespace bench
