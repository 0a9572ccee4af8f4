// Drives a FlashBank with bus cycles as the burner issues them, on a clock the test
// moves by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "flash_bank.h"

namespace sim::testing {

class FlashTestBus {
 public:
  FlashTestBus(const std::string& part, unsigned bus_width,
               const FlashTiming& timing = FlashTiming::Fast())
      : bank(FlashBank::Create(part, bus_width, timing, &trace)),
        width(bus_width) {}

  unsigned Bytes() const { return width / 8; }
  // A command value in every chip's half of the bus.
  uint32_t Cmd(uint16_t value) const { return width == 16 ? value : value | uint32_t{value} << 16; }
  // A value for chip 0 and, on a 32-bit bus, another for chip 1.
  uint32_t Chip0(uint16_t chip0, uint16_t chip1) const {
    return width == 16 ? chip0 : chip0 | uint32_t{chip1} << 16;
  }
  uint32_t Unlock1() const { return width == 16 ? 0xAAAA : 0x15554; }
  uint32_t Unlock2() const { return width == 16 ? 0x5554 : 0xAAA8; }

  uint32_t Read(uint32_t offset) { return bank->Read(offset, Bytes(), now); }
  void Write(uint32_t offset, uint32_t value) { bank->Write(offset, Bytes(), value, now); }

  void AmdUnlock() {
    Write(Unlock1(), Cmd(0xAAAA));
    Write(Unlock2(), Cmd(0x5555));
  }
  void AmdCommand(uint16_t command) {
    AmdUnlock();
    Write(Unlock1(), Cmd(command));
  }
  void AmdProgram(uint32_t offset, uint32_t data) {
    AmdCommand(0xA0A0);
    Write(offset, data);
  }
  void AmdSectorErase(uint32_t offset) {
    AmdCommand(0x8080);
    AmdUnlock();
    Write(offset, Cmd(0x3030));
  }
  void AmdReset() { AmdCommand(0xF0F0); }

  void IntelProgram(uint32_t offset, uint32_t data) {
    Write(offset, Cmd(0x0040));
    Write(offset, data);
  }
  void IntelErase(uint32_t offset) {
    Write(offset, Cmd(0x0020));
    Write(offset, Cmd(0x00D0));
  }
  // Lock work at the block's lock address, as the burner does it.
  void IntelSetLock(uint32_t block, uint16_t confirm) {
    Write(block + 2 * Bytes(), Cmd(0x0060));
    Write(block + 2 * Bytes(), Cmd(confirm));
  }
  uint32_t IntelLockBits(uint32_t block) {
    Write(block + 2 * Bytes(), Cmd(0x0090));
    const uint32_t bits = Read(block + 2 * Bytes());
    Write(block + 2 * Bytes(), Cmd(0x00FF));
    return bits;
  }
  uint32_t IntelStatus(uint32_t offset) {
    Write(offset, Cmd(0x0070));
    return Read(offset);
  }

  // Long enough for any operation of the fast timing to end.
  void Settle() { now += 10'000'000; }

  Trace trace;
  uint64_t now = 0;
  std::unique_ptr<FlashBank> bank;
  unsigned width;
};

// Tests over (part, bus width), each with its own bus.
class FlashBusTest : public ::testing::TestWithParam<std::tuple<std::string, unsigned>> {
 protected:
  FlashBusTest() : bus(std::get<0>(GetParam()), std::get<1>(GetParam())) {}

  // Bus offset of the block or sector `index` of the first region.
  uint32_t FirstRegionSector(unsigned index) const {
    return index * bus.bank->Part().regions[0].sector_size * bus.bank->ChipCount();
  }

  FlashTestBus bus;
};

// Test names for parameters (part, bus width).
inline std::string PartAndWidthName(
    const ::testing::TestParamInfo<std::tuple<std::string, unsigned>>& info) {
  return std::get<0>(info.param) + "_x" + std::to_string(std::get<1>(info.param));
}

}  // namespace sim::testing
