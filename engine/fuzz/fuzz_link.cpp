// Frame reception and response parsing with the fuzz input as the bytes that arrive
// on the line: one command exchange after another until the input runs out, each
// shaped like one of the engine's commands. The port is an in-memory byte source,
// so nothing waits on a time-out; ASan watches the link's buffer.
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine.h"
#include "packet_link.h"
#include "serial_port.h"

namespace {

const uint8_t* lineBytes = nullptr;
size_t lineLeft = 0;

// A silent line is a read that comes back short, as after a time-out.
engine::Status LineRead(uint8_t* buffer, uint32_t count, uint32_t& done) {
  done = static_cast<uint32_t>(std::min<size_t>(count, lineLeft));
  if (done > 0) std::memcpy(buffer, lineBytes, done);
  lineBytes += done;
  lineLeft -= done;
  return engine::kStatusOk;
}

class Line final : public engine::PortDevice {
 public:
  engine::Status Read(uint8_t* buffer, uint32_t count, uint32_t& done) override {
    return LineRead(buffer, count, done);
  }
  engine::Status ReadFor(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t) override {
    return LineRead(buffer, count, done);
  }
  engine::Status Write(const uint8_t*, uint32_t count, uint32_t& done) override {
    done = count;
    return engine::kStatusOk;
  }
  engine::Status SetSpeed(uint32_t) override { return engine::kStatusOk; }
  engine::Status PurgeInput() override { return engine::kStatusOk; }
  bool SupportsSpeed(uint32_t) override { return true; }
  void Close() override {}
};

uint8_t NextByte() {
  uint32_t done = 0;
  uint8_t byte = 0;
  LineRead(&byte, 1, done);
  return byte;
}

// The engine's own flash commands, parsing whatever the line brings: the open with its
// descriptor (names, ids, a region table as long as it claims) into storage of the
// exact size, fixed-size responses, and a read into a heap buffer of the exact
// length, where ASan sees every byte past its end.
void OpenFlash(engine::Engine& engine) {
  engine::FlashDescriptorStorage storage;
  uint32_t chipCount = 0;
  engine.FlashOpen(0, 0, chipCount, storage.descriptor);
  if (storage.descriptor.region_count > engine::kFlashMaxRegions) std::abort();
}

void SectorInfo(engine::Engine& engine) {
  uint32_t offset = 0;
  uint32_t size = 0;
  engine.FlashSectorInfo(3, offset, size);
}

void Crc(engine::Engine& engine) {
  uint16_t crc = 0;
  engine.FlashCrc(0, 0x1000, 0xFFFF, crc);
}

void Read(engine::Engine& engine) {
  const uint32_t length = 1 + NextByte() * 9;  // up to 2296: pieces of 1024 and a rest
  auto data = std::make_unique<uint8_t[]>(length);
  engine.FlashRead(0, data.get(), length);
}

// A full-size burner block, then the initial-load style answer without an opcode.
void LoadBlock(engine::PacketLink& link) {
  static uint8_t block[wire::kLoaderBlockSize];
  link.BeginFrame();
  link.PutU8(wire::kOpLoadBlock);
  link.PutU32(0);
  link.PutBytes(block, sizeof block);
  if (link.Transfer() != engine::kStatusOk) return;
  link.GetU8();
  link.GetU8();
  link.EndResponse();
}

// Reception into a small heap buffer, where ASan sees every byte past its end.
void SmallReceive(engine::PacketLink& link) {
  const size_t size = NextByte() % 32;
  auto buffer = std::make_unique<uint8_t[]>(size);
  uint32_t received = 0;
  link.Receive(std::span<uint8_t>(buffer.get(), size), received);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An engine for its commands and a link of its own for frames outside them, both on
  // the one line.
  static engine::Engine engine;
  static engine::SerialPort port;
  static engine::PacketLink link{port};
  static const engine::Status attached[] = {engine.OpenDevice(std::make_unique<Line>(), 115200),
                                            port.Attach(std::make_unique<Line>(), 115200)};
  (void)attached;
  lineBytes = data;
  lineLeft = size;
  while (lineLeft > 0) {
    switch (NextByte() % 6) {
      case 0: OpenFlash(engine); break;
      case 1: SectorInfo(engine); break;
      case 2: Crc(engine); break;
      case 3: LoadBlock(link); break;
      case 4: Read(engine); break;
      default: SmallReceive(link); break;
    }
  }
  return 0;
}
