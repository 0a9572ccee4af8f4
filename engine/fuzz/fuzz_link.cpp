// Frame reception and response parsing with the fuzz input as the bytes that arrive
// on the line: one command exchange after another until the input runs out, each
// shaped like one of the engine's commands. The port is an in-memory byte source,
// so nothing waits on a time-out; ASan watches LinkBuffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "packet_link.h"
#include "port_device.h"

namespace {

const uint8_t* lineBytes = nullptr;
size_t lineLeft = 0;

// A silent line is a read that comes back short, as after a time-out.
int LineRead(uint8_t* buffer, uint32_t count, uint32_t& done) {
  done = static_cast<uint32_t>(std::min<size_t>(count, lineLeft));
  if (done > 0) std::memcpy(buffer, lineBytes, done);
  lineBytes += done;
  lineLeft -= done;
  return 1;
}

int LineWrite(const uint8_t*, uint32_t count, uint32_t& done) {
  done = count;
  return 1;
}

int LineSetSpeed(uint32_t) {
  return 1;
}

void LineClose() {}

int LinePurgeInput() {
  return 1;
}

int LineSupportsSpeed(uint32_t) {
  return 1;
}

constexpr engine::PortDevice kLine = {LineRead, LineWrite, LineSetSpeed, LineClose, LinePurgeInput,
                                    LineSupportsSpeed};

uint8_t NextByte() {
  uint32_t done = 0;
  uint8_t byte = 0;
  LineRead(&byte, 1, done);
  return byte;
}

// The open-flash response: names, ids, a region table as long as it claims.
void OpenFlash() {
  engine::LinkBeginRequest(0x06);
  for (int i = 0; i < 4; ++i) engine::LinkPutU32(0);
  if (!engine::LinkExchange()) return;
  char partName[64];
  char makerName[64];
  uint32_t regions[6][2];
  engine::LinkGetU32();
  engine::LinkGetU32();
  engine::LinkGetU32();
  engine::LinkGetText(partName, sizeof partName);
  engine::LinkGetText(makerName, sizeof makerName);
  engine::LinkGetU16();
  engine::LinkGetU16();
  engine::LinkGetU32();
  const uint8_t count = engine::LinkGetU8();
  for (uint8_t i = 0; i < count; ++i) {
    const uint32_t sectors = engine::LinkGetU32();
    const uint32_t size = engine::LinkGetU32();
    if (i < 6) {
      regions[i][0] = sectors;
      regions[i][1] = size;
    }
  }
  engine::LinkGetU8();
  engine::LinkGetU16();
  engine::LinkEndResponse();
  (void)regions;
}

// Fixed-size responses: sector info (three u32) and CRC (u32 and u16).
void SectorInfo() {
  engine::LinkBeginRequest(0x14);
  engine::LinkPutU32(3);
  if (!engine::LinkExchange()) return;
  for (int i = 0; i < 3; ++i) engine::LinkGetU32();
  engine::LinkEndResponse();
}

void Crc() {
  engine::LinkBeginRequest(0x1E);
  engine::LinkPutU32(0);
  engine::LinkPutU32(0x1000);
  engine::LinkPutU16(0xFFFF);
  if (!engine::LinkExchange()) return;
  engine::LinkGetU32();
  engine::LinkGetU16();
  engine::LinkEndResponse();
}

// A full-size burner block, then the initial-load style answer without an opcode.
void LoadBlock() {
  static uint8_t block[1280];
  engine::LinkBeginFrame();
  engine::LinkPutU8(0x02);
  engine::LinkPutU32(0);
  engine::LinkPutBytes(block, sizeof block);
  if (!engine::LinkTransfer()) return;
  engine::LinkGetU8();
  engine::LinkGetU8();
  engine::LinkEndResponse();
}

// Reception into a small heap buffer, where ASan sees every byte past its end.
void SmallReceive() {
  const size_t size = NextByte() % 32;
  auto buffer = std::make_unique<uint8_t[]>(size);
  uint32_t received = 0;
  engine::LinkReceive(std::span<uint8_t>(buffer.get(), size), received);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int attached = engine::PortAttachDevice(kLine, 115200);
  (void)attached;
  lineBytes = data;
  lineLeft = size;
  while (lineLeft > 0) {
    switch (NextByte() % 5) {
      case 0: OpenFlash(); break;
      case 1: SectorInfo(); break;
      case 2: Crc(); break;
      case 3: LoadBlock(); break;
      default: SmallReceive(); break;
    }
  }
  return 0;
}
