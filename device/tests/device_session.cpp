/*
 * Brings a simulated module step by step to the state a test needs, then talks to it over its
 * serial line as the host. StartBurner builds on StartLoader and that on Boot, each handing its
 * options down. Values in boot_registers_ count only if pushed before that call, since Boot
 * applies them to the module it creates. Later traffic runs through Request, which frames a
 * payload, takes the acknowledgement, reads the response and answers it.
 */
#include "device_session.h"

#include <algorithm>
#include <iomanip>
#include <optional>

#include "device_images.h"
#include "common/field_codec.h"
#include "common/protocol.h"
#include "engine/rf_clock.h"
#include "sim/nmea_firmware.h"

namespace device_test {

Bytes Frame(const Bytes& payload) {
  Bytes frame;
  frame.reserve(payload.size() + 3);
  frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
  frame.push_back(static_cast<uint8_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  // The checksum covers the length bytes as well as the payload, so it is added last: payload 0x23
  // travels as 00 01 23 DC.
  frame.push_back(FrameChecksum(frame.data(), static_cast<uint32_t>(frame.size())));
  return frame;
}

std::string CaseName(const ::testing::TestParamInfo<NamedBytes>& info) {
  return info.param.name;
}

Bytes WithBadChecksum(Bytes frame) {
  frame.back() ^= 0x80;
  return frame;
}

Bytes Announcing(uint16_t length) {
  // Two length bytes, the payload and one checksum byte, which is filler like the payload and not
  // computed; 0xFFFF gives 65538 bytes.
  Bytes frame(size_t{length} + 3, 0xEE);
  frame[0] = static_cast<uint8_t>(length >> 8);
  frame[1] = static_cast<uint8_t>(length);
  return frame;
}

sim::ChipOptions Chip(uint8_t id, uint8_t rf_variant) {
  sim::ChipOptions chip;
  chip.chip_id = id;
  chip.rf_variant = rf_variant;
  return chip;
}

sim::ModuleOptions WithFlash(const std::string& part, unsigned bus_width, uint8_t chip_id) {
  sim::ModuleOptions options;
  options.chip = Chip(chip_id);
  options.chip.bus_width = bus_width;
  options.flash_part = part;
  return options;
}

Bytes LoaderImage() {
  return Bytes(kLoaderImage, kLoaderImage + kLoaderImage_length);
}

Bytes BurnerImage() {
  return Bytes(kBurnerImage, kBurnerImage + kBurnerImage_length);
}

void DeviceTest::Boot(const sim::ChipOptions& chip) {
  sim::ModuleOptions options;
  options.chip = chip;
  Boot(options);
}

void DeviceTest::Boot(const sim::ModuleOptions& options) {
  std::string error;
  module_ = sim::Module::Create(options, error);
  ASSERT_TRUE(module_) << error;
  for (const RegisterWrite& write : boot_registers_) module_->SetChipRegister(write.address, write.value);
  module_->Start();
  ASSERT_TRUE(host_.Open(module_->PortPath(), options.nmea_speed));
  const std::string sentence = "$PSRF105," + options.access_code;
  ASSERT_TRUE(host_.Write(sentence + sim::NmeaTrailer(sentence)));
  ASSERT_TRUE(module_->WaitForMode(sim::ModuleMode::BootLoader, 2s));
  // Only now may the host change speed: the sentence has to go out at the NMEA speed.
  ASSERT_TRUE(host_.SetSpeed(38400));
  host_.Drain();
}

void DeviceTest::StartLoader(const sim::ChipOptions& chip) {
  sim::ModuleOptions options;
  options.chip = chip;
  StartLoader(options);
}

void DeviceTest::StartLoader(const sim::ModuleOptions& options) {
  // An ASSERT leaves only the function it stands in, so without the wrapper a failed Boot would
  // not stop this one.
  ASSERT_NO_FATAL_FAILURE(Boot(options));
  const Bytes image = LoaderImage();
  Bytes payload{0x24, 0x53, 0x00};
  uint8_t length[4];
  uint8_t* cursor = length;
  PutU32(static_cast<uint32_t>(image.size()), cursor);
  payload.insert(payload.end(), length, length + 4);
  payload.insert(payload.end(), image.begin(), image.end());
  payload.insert(payload.end(), 4, 0x00);
  Send(Frame(payload));
  ASSERT_EQ(Read(1), Bytes{0x06});
  // The greeting carries the checksum of the image alone, not of the payload around it, so a match
  // shows that the image arrived whole.
  ASSERT_EQ(ReadFrame(), Frame({0x25, FrameChecksum(image.data(), static_cast<uint32_t>(image.size()))}));
  Send({0x06});
  TakeRegisterWrites();
}

void DeviceTest::StartBurner(const sim::ChipOptions& chip) {
  sim::ModuleOptions options;
  options.chip = chip;
  StartBurner(options);
}

void DeviceTest::StartBurner(const sim::ModuleOptions& options, const std::function<void()>& before_burner) {
  ASSERT_NO_FATAL_FAILURE(StartLoader(options));
  if (before_burner) {
    ASSERT_NO_FATAL_FAILURE(before_burner());
  }
  ASSERT_NO_FATAL_FAILURE(LoadBlocks(0, BurnerImage()));
  // The 0x05 frame already comes from the burner, so Request's closing 0x06 acknowledges the
  // burner, not the loader.
  ASSERT_EQ(Request({0x04, 0, 0, 0, 0}), Frame({0x05}));
  TakeRegisterWrites();
}

void DeviceTest::SetUpClockAndSpeed(const sim::ModuleOptions& options, uint32_t speed) {
  const std::optional<engine::RfClockProgram> program =
      engine::RfClockProgramFor(options.chip.rf_clock_hz, options.chip.rf_variant);
  ASSERT_TRUE(program);
  Bytes rf{wire::kOpProgramRfClock, 0x05, 0x00, program->count};  // divisor 1280: 38400 bit/s
  rf.insert(rf.end(), program->data.begin(), program->data.end());
  ASSERT_EQ(Request(rf, 0x06, 2s), Frame({wire::ResponseOpcode(wire::kOpProgramRfClock)}));
  // Rounds to the nearest multiple of 4, ties upward: 115200 gives 426, then 428; 921600 gives 53,
  // then 52. The result must fit the two bytes sent below, and speed must not be 0.
  const uint32_t divisor = (49'107'000 / speed + 2) & ~3u;  // low 2 bits cleared
  Bytes change{wire::kOpChangeSpeed};
  for (int shift = 24; shift >= 0; shift -= 8) change.push_back(static_cast<uint8_t>(speed >> shift));
  change.insert(change.end(), {static_cast<uint8_t>(divisor >> 8), static_cast<uint8_t>(divisor)});
  ASSERT_EQ(Request(change), Frame({wire::ResponseOpcode(wire::kOpChangeSpeed)}));
  // The response and its acknowledgement still pass at the old speed, so the host follows only
  // after Request returns.
  ASSERT_TRUE(host_.SetSpeed(speed));
}

void DeviceTest::LoadBlocks(uint32_t address, const Bytes& data) {
  // 3000 bytes go out as 1280, 1280 and 440; empty data sends nothing.
  for (size_t offset = 0; offset < data.size(); offset += 1280) {
    Bytes request{0x02, 0, 0, 0, 0};
    uint8_t* cursor = request.data() + 1;
    PutU32(static_cast<uint32_t>(address + offset), cursor);
    const size_t count = std::min<size_t>(1280, data.size() - offset);
    request.insert(request.end(), data.begin() + offset, data.begin() + offset + count);
    ASSERT_EQ(Request(request), Frame({0x03})) << "block at " << address + offset;
  }
}

Bytes DeviceTest::ReadFrame(std::chrono::milliseconds timeout) {
  Bytes frame = Read(2, timeout);
  if (frame.size() < 2) return frame;
  // One more than the announced length, for the checksum, which is read but not verified here.
  // This read has its own default timeout, so the whole call can outlast the caller's.
  const Bytes rest = Read((size_t{frame[0]} << 8 | frame[1]) + 1);
  frame.insert(frame.end(), rest.begin(), rest.end());
  return frame;
}

void DeviceTest::ExpectSilence() {
  EXPECT_EQ(host_.ReadFor(300ms), Bytes{});
}

Bytes DeviceTest::Request(const Bytes& payload, uint8_t answer, std::chrono::milliseconds timeout) {
  Send(Frame(payload));
  // The simulated UART may hold the acknowledgement back while the program works.
  const Bytes ack = Read(1, std::max<std::chrono::milliseconds>(2s, timeout));
  EXPECT_EQ(ack, Bytes{0x06});
  if (ack != Bytes{0x06}) return {};
  const Bytes response = ReadFrame(timeout);
  // Without a response nothing is sent, so no stray answer byte precedes the next request.
  if (!response.empty()) Send({answer});
  return response;
}

std::vector<RegisterWrite> DeviceTest::TakeRegisterWrites(uint32_t low, uint32_t high) {
  // The range only filters what was taken; writes outside it do not turn up in a later call.
  return sim::RegisterWrites(module_->trace().Take(), low, high);
}

}  // namespace device_test
