// A simulated module with the host's end of its line, for running the real device
// images: the NMEA switch and initial load of the first-stage loader, request frames
// as the host sends them, and what comes back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/host_port.h"
#include "sim/module.h"

namespace device_test {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// The payload framed for the wire: length, payload, checksum.
Bytes Frame(const Bytes& payload);

// A named frame or payload, for tables of test cases.
struct NamedBytes {
  const char* name;
  Bytes bytes;
};
std::string CaseName(const ::testing::TestParamInfo<NamedBytes>& info);
inline void PrintTo(const NamedBytes& c, std::ostream* out) { *out << c.name; }

// The frame with its checksum spoiled.
Bytes WithBadChecksum(Bytes frame);
// A frame that announces `length` payload bytes and brings them, and a checksum.
Bytes Announcing(uint16_t length);

// A chip of that id (and RF variant, for chip 0x30) with the simulator's other defaults.
sim::ChipOptions Chip(uint8_t id, uint8_t rf_variant = 1);

// A module with flash: a part of the flash part table on chip select 0, one chip on a
// 16-bit bus or two on a 32-bit bus.
sim::ModuleOptions WithFlash(const std::string& part, unsigned bus_width = 16, uint8_t chip_id = 0x22);

// The image as the embedded library holds it.
Bytes LoaderImage();
Bytes BurnerImage();

using sim::RegisterWrite;

class DeviceTest : public ::testing::Test {
 protected:
  // Creates the module and switches it from NMEA into its resident loader; the host
  // is then at 38400 bit/s with nothing pending.
  void Boot(const sim::ModuleOptions& options);
  void Boot(const sim::ChipOptions& chip = {});
  // Boot, initial load of the first-stage loader, its greeting checked and acknowledged.
  void StartLoader(const sim::ModuleOptions& options);
  void StartLoader(const sim::ChipOptions& chip = {});
  // StartLoader, the burner loaded in 1280-byte blocks and started; the ready frame
  // checked and acknowledged. `before_burner` runs while the loader still serves, e.g.
  // to place bytes with load-block requests.
  void StartBurner(const sim::ModuleOptions& options, const std::function<void()>& before_burner = {});
  void StartBurner(const sim::ChipOptions& chip = {});

  // For StartBurner's before_burner: the first-stage loader sets up the RF clock (the
  // UART's rate is exact only then) and moves the line to speed, the host following.
  void SetUpClockAndSpeed(const sim::ModuleOptions& options, uint32_t speed);

  // Load-block requests of up to 1280 bytes each, every one answered 0x03.
  void LoadBlocks(uint32_t address, const Bytes& data);

  void Send(const Bytes& bytes) { ASSERT_TRUE(host_.Write(bytes)); }
  Bytes Read(size_t count, std::chrono::milliseconds timeout = 2s) { return host_.Read(count, timeout); }
  // One frame: its length bytes (waiting up to timeout for them) and whatever they
  // announce, plus the checksum.
  Bytes ReadFrame(std::chrono::milliseconds timeout = 2s);
  // Nothing at all arrives for a while.
  void ExpectSilence();

  // Sends the request and expects the acknowledgement 0x06; returns the response frame
  // (empty when none came within `timeout`) after answering it with `answer`.
  Bytes Request(const Bytes& payload, uint8_t answer = 0x06, std::chrono::milliseconds timeout = 300ms);

  // The register writes recorded since the last call, within [low, high).
  std::vector<RegisterWrite> TakeRegisterWrites(uint32_t low = 0x80000000, uint32_t high = 0xA0000000);

  // Register values that the module holds from power-on (set while its CPU is still).
  std::vector<RegisterWrite> boot_registers_;
  std::unique_ptr<sim::Module> module_;
  sim::HostPort host_;
};

}  // namespace device_test
