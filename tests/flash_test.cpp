// The engine's flash commands against the real burner on the simulated module, over a
// real pseudo-terminal: every part of the table opened and described, full erase,
// program, CRC and read-back cycles for both command sets and bus widths, and the
// failures that the flash itself can cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/default_engine.h"
#include "engine/engine.h"
#include "engine/flash_commands.h"
#include "engine/serial_port.h"
#include "engine/session.h"
#include "crc.h"
#include "deflate_block.h"
#include "engine/status_text.h"
#include "flash_bank.h"
#include "field_codec.h"
#include "flash_job.h"
#include "flash_layout.h"
#include "flash_parts.h"
#include "sim/module.h"
#include "test_bytes.h"
#include "write_mending.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFinalSpeed = 115200;
constexpr uint32_t kImageBlock = 4096;  // the flash job's block

std::string SwitchSentence() {
  char sentence[32] = "$PSRF105,583";
  engine::NmeaAddChecksum(sentence);
  return sentence;
}

// CRC-16/MODBUS, as the burner computes it over the flash.
uint16_t Crc16(const Bytes& bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

using test_support::CompressibleBytes;
using test_support::RandomBytes;

// The sector map of a part as the burner must report it: the table's layout, each
// sector doubled on a 32-bit bus.
job::SectorMap ExpectedSectors(const FlashDescriptor& part, uint32_t chips) {
  return job::SectorMapOf(part.regions, part.region_count, chips);
}

class FlashTest : public ::testing::Test {
 protected:
  void TearDown() override {
    engine_.CloseAll();
    module_.reset();
  }

  void StartModule(const std::string& part, unsigned busWidth = 16, uint8_t chipId = 0x22, bool realtime = false) {
    sim::ModuleOptions options;
    options.realtime = realtime;
    options.chip.chip_id = chipId;
    options.chip.bus_width = busWidth;
    options.flash_part = part;
    std::string error;
    module_ = sim::Module::Create(options, error);
    ASSERT_TRUE(module_) << error;
    module_->Start();
    nmeaSpeed_ = options.nmea_speed;
  }

  void OpenSession() {
    ASSERT_EQ(engine_.SessionOpen(SwitchSentence().c_str(), module_->PortPath().c_str(), nmeaSpeed_, kFinalSpeed),
              engine::kStatusOk);
  }

  // A module with the part, a session, and the flash opened.
  void OpenFlash(const std::string& part, unsigned busWidth = 16) {
    ASSERT_NO_FATAL_FAILURE(StartModule(part, busWidth));
    ASSERT_NO_FATAL_FAILURE(OpenSession());
    ASSERT_EQ(engine_.FlashOpen(0, 0, chipCount_, storage_.descriptor), engine::kStatusOk);
  }

  // The count of bytes from the host once the line stands still: the host's answer to
  // the last response has crossed.
  uint64_t SettledBytesFromHost() {
    uint64_t sent = module_->LineBytes(sim::Direction::FromHost);
    for (uint64_t before = ~sent; before != sent;) {
      before = sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sent = module_->LineBytes(sim::Direction::FromHost);
    }
    return sent;
  }

  job::SectorMap ReportedSectors() {
    job::SectorMap sectors;
    std::optional<uint32_t> failed;
    EXPECT_EQ(job::ReadSectorMap(engine_, sectors, &failed), engine::kStatusOk)
        << (failed ? "sector " + std::to_string(*failed) : "the sector count");
    return sectors;
  }

  // What the flash job does: blank-check the image's area, erase every sector if it
  // is not blank, write in 4096-byte blocks, compare CRCs.
  void Flash(const Bytes& image) {
    const uint32_t length = static_cast<uint32_t>(image.size());
    const int blank = engine_.FlashBlankCheck(0, length);
    ASSERT_TRUE(blank == engine::kStatusOk || blank == engine::kStatusAreaNotBlank) << blank;
    if (blank == engine::kStatusAreaNotBlank) {
      for (const job::Sector& sector : ReportedSectors()) {
        ASSERT_EQ(engine_.FlashEraseSector(sector.offset, sector.size), engine::kStatusOk) << sector.offset;
      }
      ASSERT_EQ(engine_.FlashBlankCheck(0, length), engine::kStatusOk);
    }
    for (uint32_t offset = 0; offset < length; offset += kImageBlock) {
      const uint32_t count = std::min(kImageBlock, length - offset);
      ASSERT_EQ(engine_.FlashWrite(offset, image.data() + offset, count), engine::kStatusOk) << offset;
    }
    uint16_t crc = 0;
    ASSERT_EQ(engine_.FlashCrc(0, length, 0xFFFF, crc), engine::kStatusOk);
    EXPECT_EQ(crc, Crc16(image));
  }

  std::unique_ptr<sim::Module> module_;
  engine::Engine engine_;
  uint32_t nmeaSpeed_ = 0;
  engine::FlashDescriptorStorage storage_;
  uint32_t chipCount_ = 0;
};

// Every part of the table on a 16-bit bus: the descriptor, the sector map and the size
// as the engine parses them from the real burner.
class EveryPart : public FlashTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EveryPart, OpensWithItsDescriptionAndSectorMap) {
  const FlashDescriptor& part = kFlashParts[GetParam()];
  ASSERT_NO_FATAL_FAILURE(OpenFlash(part.part_name));
  const engine::FlashDescriptor& d = storage_.descriptor;
  EXPECT_EQ(chipCount_, 1u);
  EXPECT_STREQ(d.part_name, part.part_name);
  EXPECT_STREQ(d.maker_name, part.maker_name);
  EXPECT_EQ(d.device_id, part.device_id);
  EXPECT_EQ(d.maker_id, part.maker_id);
  EXPECT_EQ(d.flash_size, part.flash_size);
  EXPECT_EQ(d.command_set, part.command_set);
  EXPECT_EQ(d.options, part.options);
  ASSERT_EQ(d.region_count, part.region_count);
  for (uint8_t r = 0; r < part.region_count; ++r) {
    EXPECT_EQ(d.regions[r].sector_count, part.regions[r].sector_count) << "region " << int{r};
    EXPECT_EQ(d.regions[r].sector_size, part.regions[r].sector_size) << "region " << int{r};
  }
  EXPECT_EQ(ReportedSectors(), ExpectedSectors(part, 1));
  uint32_t size = 0;
  EXPECT_EQ(engine_.FlashSize(size), engine::kStatusOk);
  EXPECT_EQ(size, part.flash_size);
  EXPECT_EQ(engine_.FlashClose(), engine::kStatusOk);
}

INSTANTIATE_TEST_SUITE_P(Table, EveryPart, ::testing::Range(0u, kFlashPartCount),
                         [](const auto& info) { return std::string(kFlashParts[info.param].part_name); });

// Two chips side by side: everything doubles.
class WideBus : public FlashTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WideBus, OpensTwoChipsAndDoublesTheMap) {
  const FlashDescriptor& part = *FindFlashPartByName(GetParam());
  ASSERT_NO_FATAL_FAILURE(OpenFlash(part.part_name, 32));
  EXPECT_EQ(chipCount_, 2u);
  EXPECT_STREQ(storage_.descriptor.part_name, part.part_name);
  EXPECT_EQ(storage_.descriptor.flash_size, part.flash_size) << "the descriptor describes one chip";
  EXPECT_EQ(ReportedSectors(), ExpectedSectors(part, 2));
  uint32_t size = 0;
  EXPECT_EQ(engine_.FlashSize(size), engine::kStatusOk);
  EXPECT_EQ(size, part.flash_size * 2);
}

INSTANTIATE_TEST_SUITE_P(Parts, WideBus,
                         ::testing::Values("AM29LV800BB", "AM29DL400BT", "SST39VF400A", "LE28FV4101T", "28F800C3B",
                                           "LH28F800BJE", "28F160B3T"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(FlashTest, AFlashTheTableLacksIsUnknownWithTheIdsItReported) {
  ASSERT_NO_FATAL_FAILURE(StartModule("AM29LV400BB"));
  module_->Call([&] { module_->flash()->ReportIds(0, 0x0001, 0x1234); });
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  EXPECT_EQ(engine_.FlashOpen(0, 0, chipCount_, storage_.descriptor), engine::kStatusUnknownFlashType);
  EXPECT_EQ(storage_.descriptor.device_id, 0x1234);
  EXPECT_EQ(storage_.descriptor.maker_id, 0x0001);
  EXPECT_STREQ(storage_.descriptor.part_name, "");
  uint32_t count = 0;
  EXPECT_EQ(engine_.FlashSectorCount(count), engine::kStatusFlashNotOpened);
}

// A whole run per command set and bus width, over flash that holds old contents: the
// flash ends up holding the image, the CRCs agree, and reading back gives the image.
struct CycleCase {
  const char* part;
  unsigned busWidth;
};
void PrintTo(const CycleCase& c, std::ostream* out) { *out << c.part << "_" << c.busWidth; }

class FullCycle : public FlashTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(FullCycle, ErasesProgramsVerifiesAndReadsBack) {
  ASSERT_NO_FATAL_FAILURE(OpenFlash(GetParam().part, GetParam().busWidth));
  const uint32_t total = storage_.descriptor.flash_size * chipCount_;
  module_->Call([&] { module_->flash()->SetContents(0, RandomBytes(total, 7)); });

  const Bytes image = RandomBytes(3 * kImageBlock + 1234 + 1, 11);  // odd length
  ASSERT_NO_FATAL_FAILURE(Flash(image));

  Bytes inFlash;
  module_->Call([&] { inFlash = module_->flash()->Contents(0, total); });
  EXPECT_TRUE(std::equal(image.begin(), image.end(), inFlash.begin())) << "the flash holds the image";
  EXPECT_TRUE(std::all_of(inFlash.begin() + image.size(), inFlash.end(), [](uint8_t b) { return b == 0xFF; }))
      << "the rest is erased";

  Bytes readBack(image.size() + 100);
  ASSERT_EQ(engine_.FlashRead(0, readBack.data(), static_cast<uint32_t>(readBack.size())), engine::kStatusOk);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), readBack.begin()));
  EXPECT_EQ(readBack.back(), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(CommandSetsAndBusWidths, FullCycle,
                         ::testing::Values(CycleCase{"AM29LV400BB", 16}, CycleCase{"AM29LV800BB", 32},
                                           CycleCase{"28F800C3B", 16}, CycleCase{"LH28F800BJE", 32}),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// Unaligned and odd-length writes land exactly where they were aimed, next to what the
// flash already held.
TEST_F(FlashTest, UnalignedWritesKeepTheBytesAroundThem) {
  ASSERT_NO_FATAL_FAILURE(OpenFlash("AM29LV400BB"));
  const Bytes a = RandomBytes(5, 1);
  const Bytes b = RandomBytes(1027, 2);
  ASSERT_EQ(engine_.FlashWrite(0x101, a.data(), 5), engine::kStatusOk);
  ASSERT_EQ(engine_.FlashWrite(0x2001, b.data(), 1027), engine::kStatusOk);
  Bytes inFlash;
  module_->Call([&] { inFlash = module_->flash()->Contents(0, 0x3000); });
  Bytes expected(0x3000, 0xFF);
  std::copy(a.begin(), a.end(), expected.begin() + 0x101);
  std::copy(b.begin(), b.end(), expected.begin() + 0x2001);
  EXPECT_EQ(inFlash, expected);
}

// The flash's own failures come back as the burner's statuses, each within the
// engine's time-outs.
TEST_F(FlashTest, FlashFaultsBecomeTheirStatuses) {
  ASSERT_NO_FATAL_FAILURE(OpenFlash("AM29LV400BB"));
  const Bytes data(64, 0x00);
  module_->Call([&] {
    module_->flash()->StickBitsAtZero(0x4100, 0x01);  // in sector 1
    module_->flash()->LeaveUnerased(0x6010);           // in sector 2
    module_->flash()->FailProgramAt(0x10000);          // in sector 4
    module_->flash()->FailEraseAt(0x20000);            // sector 5
  });
  const Bytes pattern(16, 0xA5);

  // Programming a 1 into a bit stuck at 0 fails the verify.
  EXPECT_EQ(engine_.FlashWrite(0x4100, pattern.data(), 16), engine::kStatusFlashWriteError);
  EXPECT_EQ(engine_.FlashEraseSector(0x6000, 0x2000), engine::kStatusEraseSectorError);
  EXPECT_EQ(engine_.FlashWrite(0x10000, data.data(), 16), engine::kStatusFlashWriteError);
  EXPECT_EQ(engine_.FlashEraseSector(0x20000, 0x10000), engine::kStatusEraseSectorError);
  EXPECT_EQ(engine_.LastDeviceStatus(), static_cast<uint32_t>(engine::kStatusEraseSectorError));
  // The burner is still in step after each failure.
  EXPECT_EQ(engine_.FlashEraseSector(0x30000, 0x10000), engine::kStatusOk);
  EXPECT_EQ(engine_.FlashWrite(0x30000, pattern.data(), 16), engine::kStatusOk);
}

// A slow erase is waited for as long as the burner's own bound on it: on the realtime
// module an erase of 4 s succeeds, where the link's usual time-out would have taken it
// for a lost line and left the burner busy.
TEST_F(FlashTest, ASlowEraseIsWaitedForAsLongAsTheBurnersBound) {
  ASSERT_NO_FATAL_FAILURE(StartModule("AM29LV400BB", 16, 0x22, true));
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  ASSERT_EQ(engine_.FlashOpen(0, 0, chipCount_, storage_.descriptor), engine::kStatusOk);
  module_->Call([&] { module_->flash()->SetEraseTime(4'000'000'000); });
  const auto start = Clock::now();
  EXPECT_EQ(engine_.FlashEraseSector(0, 0x4000), engine::kStatusOk);
  EXPECT_GT(Clock::now() - start, 3500ms);
  uint32_t count = 0;
  EXPECT_EQ(engine_.FlashSectorCount(count), engine::kStatusOk) << "the burner is still in step";
}

// The burner bounds its erase polls by counting processor cycles, a bound of 25 s on
// the module. On the realtime module the emulated core runs no faster than the module's,
// so the bound lasts about as long there too: an unpaced core gave up after well under
// a second (Release) or about three (sanitized), failing erases that took their
// datasheet time. Here an erase that never ends: the burner gives up after its bound
// and answers with its erase error, which the host waits for.
TEST_F(FlashTest, TheEraseBoundLastsOnTheRealtimeModule) {
  ASSERT_NO_FATAL_FAILURE(StartModule("AM29LV400BB", 16, 0x22, true));
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  ASSERT_EQ(engine_.FlashOpen(0, 0, chipCount_, storage_.descriptor), engine::kStatusOk);
  module_->Call([&] { module_->flash()->SetEraseTime(60'000'000'000); });
  const auto start = Clock::now();
  const int status = engine_.FlashEraseSector(0x10000, 0x10000);
  EXPECT_GT(Clock::now() - start, 20s) << "the burner gave up on the erase early";
  // The burner's bound counts module cycles: on a loaded host the emulated core falls
  // behind the wall clock and the host's wait may end first. Otherwise the burner's own
  // verdict arrives, and it is still in step.
  if (status != engine::kStatusCommunicationError) {
    EXPECT_EQ(status, engine::kStatusEraseSectorError);
    uint32_t count = 0;
    EXPECT_EQ(engine_.FlashSectorCount(count), engine::kStatusOk) << "the burner is still in step";
  }
}

Bytes Deflated(const Bytes& bytes) { return marovale::DeflateBlock(bytes.data(), bytes.size()); }

uint32_t Crc32Of(const Bytes& bytes) {
  return crc::Crc32Update(bytes.data(), static_cast<uint32_t>(bytes.size()), 0xFFFFFFFFu);
}

// Block writes on the real burner, for both command sets and bus widths: the features
// it offers, then a plain block, a compressed one and a short compressed one at the end,
// each where it was aimed once the blocks are finished.
class BlockWrites : public FlashTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(BlockWrites, PlainAndCompressedBlocksLandInTheFlash) {
  ASSERT_NO_FATAL_FAILURE(OpenFlash(GetParam().part, GetParam().busWidth));
  engine::Engine& engine = engine_;
  const uint32_t resendsBefore = engine.BlockResends();
  uint32_t features = 0, blockSize = 0, streamMax = 0;
  ASSERT_EQ(engine.FlashFeatures(features, blockSize, streamMax), engine::kStatusOk);
  EXPECT_EQ(features, wire::kFeatureBlockWrites | wire::kFeatureCrc32 | wire::kFeatureSpeedTry);
  EXPECT_EQ(blockSize, wire::kBlockSize);
  EXPECT_EQ(streamMax, wire::kBlockStreamMax);

  const Bytes plain = RandomBytes(wire::kBlockSize, 1);
  const Bytes packed = CompressibleBytes(wire::kBlockSize, 2);
  const Bytes tail = CompressibleBytes(1001, 3);
  const struct {
    uint32_t offset;
    const Bytes& bytes;
    uint8_t format;
  } kBlocks[] = {{0, plain, wire::kBlockPlain},
                 {wire::kBlockSize, packed, wire::kBlockDeflate},
                 {2 * wire::kBlockSize, tail, wire::kBlockDeflate}};
  Bytes image;
  for (const auto& block : kBlocks) {
    const Bytes stream = block.format == wire::kBlockPlain ? block.bytes : Deflated(block.bytes);
    if (block.format == wire::kBlockDeflate) {
      EXPECT_LT(stream.size(), block.bytes.size() / 2);
    }
    uint32_t failureOffset = 0;
    EXPECT_EQ(engine.FlashWriteBlock(block.offset, static_cast<uint32_t>(block.bytes.size()), Crc32Of(block.bytes),
                                     block.format, stream.data(), static_cast<uint32_t>(stream.size()), failureOffset),
              engine::kStatusOk)
        << block.offset;
    image.insert(image.end(), block.bytes.begin(), block.bytes.end());
  }
  uint32_t failureOffset = 1;
  EXPECT_EQ(engine.FlashFinishBlocks(failureOffset), engine::kStatusOk);
  EXPECT_EQ(failureOffset, 0u);
  Bytes inFlash;
  module_->Call([&] { inFlash = module_->flash()->Contents(0, static_cast<uint32_t>(image.size()) + 1); });
  EXPECT_TRUE(std::equal(image.begin(), image.end(), inFlash.begin()));
  EXPECT_EQ(inFlash.back(), 0xFF);
  EXPECT_EQ(engine.BlockResends(), resendsBefore);
}

INSTANTIATE_TEST_SUITE_P(CommandSetsAndBusWidths, BlockWrites,
                         ::testing::Values(CycleCase{"AM29LV400BB", 16}, CycleCase{"LH28F800BJE", 32}),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// Blocks that the burner refuses or cannot decode: each gets its status with its own
// offset, nothing of it is programmed, and the next block and the finish go through.
TEST_F(FlashTest, RefusedAndCorruptBlocksGetTheirStatuses) {
  ASSERT_NO_FATAL_FAILURE(OpenFlash("AM29LV400BB"));
  engine::Engine& engine = engine_;
  const Bytes bytes = CompressibleBytes(2000, 4);
  const Bytes deflated = Deflated(bytes);
  const Bytes beyond = Deflated(CompressibleBytes(wire::kBlockSize + 1, 5));
  const struct {
    const char* name;
    uint32_t length;
    uint8_t format;
    Bytes stream;
    int status;
  } kCases[] = {
      {"length 0", 0, wire::kBlockPlain, Bytes(16, 0), engine::kStatusInvalidParameter},
      {"beyond the block size", wire::kBlockSize + 1, wire::kBlockDeflate, beyond, engine::kStatusInvalidParameter},
      {"unknown format", 16, 7, Bytes(16, 0), engine::kStatusInvalidParameter},
      {"plain stream of another length", 20, wire::kBlockPlain, Bytes(16, 0), engine::kStatusInvalidParameter},
      {"cut short", 2000, wire::kBlockDeflate, Bytes(deflated.begin(), deflated.end() - 4), engine::kStatusBadBlockStream},
      {"inflates to fewer bytes", 2001, wire::kBlockDeflate, deflated, engine::kStatusBadBlockStream},
      {"inflates to more bytes", 1999, wire::kBlockDeflate, deflated, engine::kStatusBadBlockStream},
      // A final stored block whose length and its complement disagree.
      {"corrupt", 16, wire::kBlockDeflate, {0x01, 0x10, 0x00, 0x00, 0x00}, engine::kStatusBadBlockStream},
  };
  constexpr uint32_t kOffset = 0x10000;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    uint32_t failureOffset = 0;
    EXPECT_EQ(engine.FlashWriteBlock(kOffset, c.length, Crc32Of(bytes), c.format, c.stream.data(),
                                     static_cast<uint32_t>(c.stream.size()), failureOffset),
              c.status);
    EXPECT_EQ(failureOffset, kOffset);
    EXPECT_EQ(engine.FlashFinishBlocks(failureOffset), engine::kStatusOk) << "a refused block is no failure";
  }
  Bytes inFlash;
  module_->Call([&] { inFlash = module_->flash()->Contents(kOffset, wire::kBlockSize + 1); });
  EXPECT_EQ(inFlash, Bytes(wire::kBlockSize + 1, 0xFF)) << "nothing was programmed";

  uint32_t failureOffset = 0;
  ASSERT_EQ(engine.FlashWriteBlock(kOffset, 2000, Crc32Of(bytes), wire::kBlockDeflate, deflated.data(),
                                   static_cast<uint32_t>(deflated.size()), failureOffset),
            engine::kStatusOk);
  EXPECT_EQ(engine.FlashFinishBlocks(failureOffset), engine::kStatusOk);
  module_->Call([&] { inFlash = module_->flash()->Contents(kOffset, 2000); });
  EXPECT_EQ(inFlash, bytes);
}

// Two byte errors on the line that cancel out in a frame's 8-bit sum (one byte one up,
// another one down) pass the frame's check. The block's CRC-32 catches them: the block
// is refused with its offset, nothing of it is programmed, and the same block sent
// again goes in.
TEST_F(FlashTest, ABlockChangedOnTheLineBehindItsFrameSumIsRefused) {
  ASSERT_NO_FATAL_FAILURE(OpenFlash("AM29LV400BB"));
  engine::Engine& engine = engine_;
  const Bytes block = RandomBytes(wire::kBlockSize, 7);
  // XOR 1 takes an even byte one up and an odd byte one down.
  size_t up = 100;
  while ((block[up] & 1) != 0) ++up;
  size_t down = 9000;
  while ((block[down] & 1) == 0) ++down;
  const uint64_t stream = SettledBytesFromHost() + 2 + wire::kWriteBlockHeader;  // after the length field and the header
  module_->AddLineFault({sim::LineFault::Kind::Corrupt, sim::Direction::FromHost, stream + up, 0x01});
  module_->AddLineFault({sim::LineFault::Kind::Corrupt, sim::Direction::FromHost, stream + down, 0x01});

  constexpr uint32_t kOffset = 0x10000;
  const auto write = [&](uint32_t& failureOffset) {
    return engine.FlashWriteBlock(kOffset, wire::kBlockSize, Crc32Of(block), wire::kBlockPlain, block.data(),
                                  wire::kBlockSize, failureOffset);
  };
  uint32_t failureOffset = 0;
  EXPECT_EQ(write(failureOffset), engine::kStatusBadBlockCrc);
  EXPECT_EQ(failureOffset, kOffset);
  EXPECT_EQ(engine.BlockResends(), 0u) << "the frame's own check saw nothing";
  Bytes inFlash;
  module_->Call([&] { inFlash = module_->flash()->Contents(kOffset, wire::kBlockSize); });
  EXPECT_EQ(inFlash, Bytes(wire::kBlockSize, 0xFF)) << "nothing was programmed";

  ASSERT_EQ(write(failureOffset), engine::kStatusOk);
  EXPECT_EQ(engine.FlashFinishBlocks(failureOffset), engine::kStatusOk);
  module_->Call([&] { inFlash = module_->flash()->Contents(kOffset, wire::kBlockSize); });
  EXPECT_EQ(inFlash, block);
}

// The host's answer to a response lost on the line: the burner takes the first byte of
// the next request, which is no answer, as that request's own, and every exchange after
// goes through in step.
TEST_F(FlashTest, ALostAnswerByteLeavesTheLinkInStep) {
  ASSERT_NO_FATAL_FAILURE(OpenFlash("AM29LV400BB"));
  // The flash-size request is a frame of 4 bytes; the host's answer to its response follows.
  module_->AddLineFault({sim::LineFault::Kind::Drop, sim::Direction::FromHost, SettledBytesFromHost() + 4, 0});
  uint32_t size = 0;
  ASSERT_EQ(engine_.FlashSize(size), engine::kStatusOk);
  EXPECT_EQ(size, 512u * 1024);
  for (int i = 0; i < 3; ++i) {
    uint32_t count = 0;
    EXPECT_EQ(engine_.FlashSectorCount(count), engine::kStatusOk);
    EXPECT_EQ(count, 11u);
  }
  const Bytes block = RandomBytes(wire::kBlockSize, 10);
  uint32_t failureOffset = 0;
  EXPECT_EQ(engine_.FlashWriteBlock(0, wire::kBlockSize, Crc32Of(block), wire::kBlockPlain,
                                                    block.data(), wire::kBlockSize, failureOffset),
            engine::kStatusOk);
  EXPECT_EQ(engine_.FlashFinishBlocks(failureOffset), engine::kStatusOk);
  Bytes inFlash;
  module_->Call([&] { inFlash = module_->flash()->Contents(0, wire::kBlockSize); });
  EXPECT_EQ(inFlash, block);
}

// A run killed in the middle of a plain block frame leaves the burner waiting for the
// rest of it. The next run's recovery completes that frame with zeros, which the burner
// must not program: the flash holds the block that the run had confirmed, and erased
// flash after it. The cut falls at every 1 KiB of the frame and at its edges. Where it
// falls in the stream, the byte before it is chosen so that the bytes sent add up to 0:
// the zeros then make a frame that passes its 8-bit sum, and only the burner's own
// checks keep it out of the flash.
constexpr uint32_t kBlockFrameBytes = 2 + wire::kWriteBlockHeader + wire::kBlockSize + 1;

struct CutCase {
  std::string name;
  uint32_t sent;  // bytes of the frame that went out before the run was killed
};
void PrintTo(const CutCase& c, std::ostream* out) { *out << c.sent << " bytes sent"; }

class BlockFrameCut : public FlashTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(BlockFrameCut, IsNotProgrammedByTheRecovery) {
  const uint32_t k = GetParam().sent;
  ASSERT_NO_FATAL_FAILURE(StartModule("AM29LV400BB"));
  const Bytes confirmed = RandomBytes(wire::kBlockSize, 11);
  const Bytes cutOff = RandomBytes(wire::kBlockSize, 12);
  // The frame as the engine sends it: length field, payload, checksum.
  Bytes payload = {wire::kOpWriteBlock};
  for (uint32_t field : {wire::kBlockSize, wire::kBlockSize, Crc32Of(cutOff)}) {
    for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<uint8_t>(field >> shift));
  }
  payload.insert(payload.end(), {wire::kBlockPlain, 0});
  payload.insert(payload.end(), cutOff.begin(), cutOff.end());
  const auto length = static_cast<uint32_t>(payload.size());
  payload[wire::kWriteBlockHeader - 1] = FrameSeal(payload.data(), length);
  Bytes frame = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(FrameChecksum(frame.data(), static_cast<uint32_t>(frame.size())));
  ASSERT_EQ(frame.size(), kBlockFrameBytes);
  frame.resize(k);
  if (k > 2 + wire::kWriteBlockHeader && k < kBlockFrameBytes) {
    frame.back() = 0;
    frame.back() = FrameChecksum(frame.data(), k);
  }

  {
    engine::Engine killed;
    ASSERT_EQ(job::OpenJobSession(killed, module_->PortPath(), nmeaSpeed_), engine::kStatusOk);
    engine::FlashDescriptorStorage storage;
    uint32_t chips = 0;
    ASSERT_EQ(killed.FlashOpen(0, 0, chips, storage.descriptor), engine::kStatusOk);
    uint32_t failureOffset = 0;
    ASSERT_EQ(killed.FlashWriteBlock(0, wire::kBlockSize, Crc32Of(confirmed),
                                     wire::kBlockPlain | wire::kBlockAnswerProgrammed, confirmed.data(),
                                     wire::kBlockSize, failureOffset),
              engine::kStatusOk);
  }
  {
    // The run's engine gave its port back without a word to the burner; the part of the
    // frame that it had sent when it was killed goes out through a port of the test's.
    engine::SerialPort line;
    ASSERT_EQ(line.OpenPath(module_->PortPath().c_str(), kFinalSpeed), engine::kStatusOk);
    const uint64_t before = SettledBytesFromHost();
    uint32_t written = 0;
    ASSERT_EQ(line.Write(frame.data(), k, written), engine::kStatusOk);
    ASSERT_EQ(written, k);
    // The bytes reach the module before the port closes (the simulator drops what the
    // host left queued when it closes its port).
    ASSERT_EQ(SettledBytesFromHost(), before + k);
  }
  engine::Engine rescuer;
  const uint32_t speeds[] = {kFinalSpeed};
  const engine::ModuleRecovery recovery =
      rescuer.RecoverModule(module_->PortPath().c_str(), nmeaSpeed_, speeds, 30000);
  EXPECT_EQ(recovery.outcome, engine::RecoveryOutcome::kEnded);
  Bytes inFlash;
  module_->Call([&] { inFlash = module_->flash()->Contents(0, 2 * wire::kBlockSize); });
  EXPECT_TRUE(std::equal(confirmed.begin(), confirmed.end(), inFlash.begin())) << "the confirmed block";
  EXPECT_TRUE(std::all_of(inFlash.begin() + wire::kBlockSize, inFlash.end(), [](uint8_t b) { return b == 0xFF; }))
      << "the block cut off was programmed";
}

std::vector<CutCase> CutCases() {
  std::vector<CutCase> cases = {{"length_high_byte", 1},
                                {"length_field", 2},
                                {"opcode", 3},
                                {"header", 2 + wire::kWriteBlockHeader},
                                {"all_but_two", kBlockFrameBytes - 2},
                                {"all_but_the_checksum", kBlockFrameBytes - 1}};
  for (uint32_t k = 1024; k < kBlockFrameBytes; k += 1024) cases.push_back({"at_" + std::to_string(k), k});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cuts, BlockFrameCut, ::testing::ValuesIn(CutCases()),
                         [](const auto& info) { return info.param.name; });

// A block whose programming fails: the next block is answered with the flash's status
// at the failing offset and is not programmed, and so is the finish, which clears the
// failure for the blocks after it.
TEST_F(FlashTest, AFailedBlockIsReportedUntilTheFinish) {
  ASSERT_NO_FATAL_FAILURE(OpenFlash("AM29LV400BB"));
  module_->Call([&] { module_->flash()->FailProgramAt(0x4100); });
  engine::Engine& engine = engine_;
  const Bytes block = RandomBytes(wire::kBlockSize, 6);
  const auto write = [&](uint32_t offset, uint32_t& failureOffset) {
    return engine.FlashWriteBlock(offset, wire::kBlockSize, Crc32Of(block), wire::kBlockPlain, block.data(),
                                  wire::kBlockSize, failureOffset);
  };
  uint32_t failureOffset = 0;
  EXPECT_EQ(write(0x4000, failureOffset), engine::kStatusOk);
  EXPECT_EQ(write(0x8000, failureOffset), engine::kStatusFlashWriteError);
  EXPECT_EQ(failureOffset, 0x4100u);
  EXPECT_EQ(engine.FlashFinishBlocks(failureOffset), engine::kStatusFlashWriteError);
  EXPECT_EQ(failureOffset, 0x4100u);
  Bytes inFlash;
  module_->Call([&] { inFlash = module_->flash()->Contents(0x8000, wire::kBlockSize); });
  EXPECT_EQ(inFlash, Bytes(wire::kBlockSize, 0xFF)) << "nothing after the failure was programmed";

  EXPECT_EQ(write(0x8000, failureOffset), engine::kStatusOk);
  EXPECT_EQ(engine.FlashFinishBlocks(failureOffset), engine::kStatusOk);
  module_->Call([&] { inFlash = module_->flash()->Contents(0x8000, wire::kBlockSize); });
  EXPECT_EQ(inFlash, block);
}

// After a line failure, the mending finds out from the flash how far a write got: what
// equals the image is kept, a blank rest is written again as it is, and anything else
// that was programmed has its sectors erased, the write going on from the first of them.
TEST_F(FlashTest, MendingALostWriteKeepsWhatIsRightAndErasesWhatIsUnknown) {
  ASSERT_NO_FATAL_FAILURE(OpenFlash("AM29LV400BB"));
  const Bytes image = RandomBytes(0x20000, 9);
  constexpr uint32_t kSector = 0x10000;  // a 64 KiB sector of the part
  constexpr uint32_t kHalf = 0x4000;
  struct Case {
    const char* name;
    uint32_t programmed;  // image bytes in the flash from kSector on
    uint32_t stray;       // then bytes that are not the image's (0xA5) before the blank rest
    bool blocks;
    uint32_t resumeAt;
    uint32_t erased;
  };
  const Case cases[] = {
      {"both blocks in the flash", 2 * kHalf, 0, true, kSector + 2 * kHalf, 0},
      {"the first in, the second blank", kHalf, 0, true, kSector + kHalf, 0},
      {"nothing in", 0, 0, true, kSector, 0},
      {"the second half programmed", kHalf, 0x100, true, kSector, 1},
      {"in 1024-byte pieces, three of them in", 3 * 1024, 0, false, kSector + 3 * 1024, 0},
      {"in pieces, one of them torn", 1024, 10, false, kSector, 1},
  };
  const job::FlashChecksum checksum(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes flash(kSector, 0xFF);
    std::copy_n(image.begin() + kSector, c.programmed, flash.begin());
    std::fill_n(flash.begin() + c.programmed, c.stray, 0xA5);
    module_->Call([&] { module_->flash()->SetContents(kSector, flash); });
    job::SectorMap map;
    const job::LostWrite lost{kSector, kSector + 2 * kHalf, c.blocks ? kHalf : 1024u, c.blocks};
    const job::WriteMend mend = job::MendLostWrite(engine_, checksum, image.data(), lost, map);
    EXPECT_EQ(mend.status, engine::kStatusOk);
    EXPECT_EQ(mend.resumeAt, c.resumeAt);
    EXPECT_EQ(mend.sectorsErased, c.erased);
    Bytes after;
    module_->Call([&] { after = module_->flash()->Contents(kSector, kSector); });
    EXPECT_EQ(after, c.erased > 0 ? Bytes(kSector, 0xFF) : flash) << "erased again, or not touched";
  }
}

// A module that falls back to its NMEA firmware in the middle of a session: the next
// exchange fails, and does so within the time-outs.
TEST_F(FlashTest, AModuleResetMidSessionFailsTheNextExchange) {
  ASSERT_NO_FATAL_FAILURE(OpenFlash("AM29LV400BB"));
  module_->ResetNow();
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) {
    uint32_t count = 0;
    EXPECT_EQ(engine_.FlashSectorCount(count), engine::kStatusCommunicationError) << i;
  }
  EXPECT_LT(Clock::now() - start, 15s);
}

// Engines are independent: three modules with different chips, RF clocks and parts,
// each worked by an engine of its own on a thread of its own, at the same time. Each
// engine learns its own module (chip, clock, part) and writes its own image; the
// default engine behind the free functions stays closed throughout.
// The line speed after the session opened: a try that the chip's divisor makes is
// taken and the flash works there (also on the module's own time at 4 Mbit/s, where a
// byte has about 120 core cycles); a try whose divisor garbles the line, and its line
// test with it, ends back at the old speed with the burner answering there (and no line
// failure counted); a speed that the chip cannot make is not tried at all. The session
// ends in NMEA either way.
struct SpeedTryCase {
  const char* name;
  uint8_t chip_id;
  uint32_t speed;
  uint32_t divisor_speed;  // the speed whose divisor the try carries
  engine::SpeedTryOutcome outcome;
  uint32_t line_speed;     // afterwards
  bool realtime = false;   // the burner must read each byte before the next one lands
};
void PrintTo(const SpeedTryCase& c, std::ostream* out) { *out << c.name; }

class SpeedTry : public FlashTest, public ::testing::WithParamInterface<SpeedTryCase> {};

TEST_P(SpeedTry, EndsWhereTheLineWorks) {
  const SpeedTryCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartModule("AM29LV800BB", 16, c.chip_id, c.realtime));
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  const engine::SpeedTryOutcome outcome =
      c.divisor_speed == c.speed
          ? engine_.TrySpeed(c.speed)
          : engine_.TrySpeedWithDivisor(c.speed, engine::SpeedDivisor(c.divisor_speed, c.chip_id));
  EXPECT_EQ(engine::SpeedTryOutcomeName(outcome), engine::SpeedTryOutcomeName(c.outcome));
  EXPECT_EQ(engine_.LineSpeed(), c.line_speed);
  EXPECT_EQ(engine_.SessionLineSpeed(), c.line_speed);
  EXPECT_EQ(engine_.RetriesMade(), 0u);

  std::vector<uint8_t> pattern(wire::kLineTestMax);
  for (uint32_t i = 0; i < pattern.size(); ++i) pattern[i] = engine::LinePatternByte(i);
  uint32_t wrong = ~0u;
  EXPECT_EQ(engine_.LineTest(pattern.data(), wire::kLineTestMax, wrong), engine::kStatusOk);
  EXPECT_EQ(wrong, 0u);
  ASSERT_EQ(engine_.FlashOpen(0, 0, chipCount_, storage_.descriptor), engine::kStatusOk);
  uint32_t size = 0;
  EXPECT_EQ(engine_.FlashSize(size), engine::kStatusOk);
  EXPECT_EQ(size, 1024u * 1024);
  EXPECT_EQ(engine_.FlashClose(), engine::kStatusOk);
  EXPECT_EQ(engine_.SessionClose(), engine::kStatusOk);
  EXPECT_TRUE(module_->WaitForMode(sim::ModuleMode::Nmea, 5s));
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, SpeedTry,
    ::testing::Values(
        SpeedTryCase{"taken", 0x22, 921600, 921600, engine::SpeedTryOutcome::kTaken, 921600},
        SpeedTryCase{"fastest_of_the_chip", 0x22, 4000000, 4000000, engine::SpeedTryOutcome::kTaken, 4000000},
        SpeedTryCase{"fastest_of_the_chip_realtime", 0x22, 4000000, 4000000, engine::SpeedTryOutcome::kTaken, 4000000,
                     true},
        SpeedTryCase{"garbled_falls_back", 0x22, 921600, 460800, engine::SpeedTryOutcome::kFellBack, kFinalSpeed},
        SpeedTryCase{"not_on_this_chip", 0x23, 921600, 921600, engine::SpeedTryOutcome::kNotTried, kFinalSpeed}),
    [](const ::testing::TestParamInfo<SpeedTryCase>& info) { return std::string(info.param.name); });

// The line test's own bounds, answered by the burner's status.
TEST_F(FlashTest, ALineTestBeyondTheLargestIsNotSent) {
  ASSERT_NO_FATAL_FAILURE(StartModule("AM29LV800BB"));
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  std::vector<uint8_t> pattern(wire::kLineTestMax + 1, 0x5A);
  uint32_t wrong = 7;
  EXPECT_EQ(engine_.LineTest(pattern.data(), wire::kLineTestMax + 1, wrong), engine::kStatusInvalidParameter);
  EXPECT_EQ(wrong, 7u);
  EXPECT_EQ(engine_.LineTest(pattern.data(), 0, wrong), engine::kStatusOk);
  EXPECT_EQ(wrong, 0u);
}

TEST(EnginePerPort, WorksSeveralModulesAtOnceOnThreads) {
  struct Setup {
    uint8_t chipId;  // the loader reads 0x22 as 0
    uint32_t rfClockHz;  // 0: a chip without RF clock set-up
    const char* part;
  };
  constexpr Setup kSetups[] = {{0x23, 0, "AM29LV400BB"}, {0x22, 26000000, "AM29LV800BB"},
                               {0x30, 16369000, "MX29LV160BB"}};
  struct Bench {
    Setup setup{};
    std::unique_ptr<sim::Module> module;
    engine::Engine engine;
    uint32_t nmeaSpeed = 0;
    Bytes image;
    int status = -1;
    uint16_t crc = 0;
    std::string partFound;
  };
  Bench benches[std::size(kSetups)];
  uint32_t seed = 21;
  for (size_t i = 0; i < std::size(kSetups); ++i) {
    Bench& bench = benches[i];
    bench.setup = kSetups[i];
    sim::ModuleOptions options;
    options.chip.chip_id = bench.setup.chipId;
    if (bench.setup.rfClockHz != 0) options.chip.rf_clock_hz = bench.setup.rfClockHz;
    options.flash_part = bench.setup.part;
    std::string error;
    bench.module = sim::Module::Create(options, error);
    ASSERT_TRUE(bench.module) << error;
    bench.module->Start();
    bench.nmeaSpeed = options.nmea_speed;
    bench.image = RandomBytes(3 * kImageBlock + 17, seed++);
  }

  std::vector<std::thread> threads;
  for (Bench& bench : benches) {
    threads.emplace_back([&bench] {
      engine::Engine& e = bench.engine;
      const std::string path = bench.module->PortPath();
      if ((bench.status = e.SessionOpen(SwitchSentence().c_str(), path.c_str(), bench.nmeaSpeed, kFinalSpeed)) != 0) {
        return;
      }
      engine::FlashDescriptorStorage storage;
      uint32_t chips = 0;
      if ((bench.status = e.FlashOpen(0, 0, chips, storage.descriptor)) != 0) return;
      bench.partFound = storage.descriptor.part_name;
      const uint32_t length = static_cast<uint32_t>(bench.image.size());
      // The image lies in the first sector, 16 KiB on each of these bottom-boot parts.
      if ((bench.status = e.FlashEraseSector(0, 0x4000)) != 0) return;
      if ((bench.status = e.FlashWrite(0, bench.image.data(), length)) != 0) return;
      if ((bench.status = e.FlashCrc(0, length, 0xFFFF, bench.crc)) != 0) return;
      e.FlashClose();
      bench.status = e.SessionClose();
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_FALSE(engine::PortIsOpen());
  for (Bench& bench : benches) {
    SCOPED_TRACE(bench.setup.part);
    EXPECT_EQ(bench.status, engine::kStatusOk);
    EXPECT_EQ(bench.partFound, bench.setup.part);
    EXPECT_EQ(bench.engine.SessionChipId(), bench.setup.chipId == 0x22 ? 0 : bench.setup.chipId);
    EXPECT_EQ(bench.engine.Grf3wClockHz(), bench.setup.rfClockHz) << "each engine detects its own module's RF clock";
    EXPECT_EQ(bench.crc, Crc16(bench.image));
    Bytes inFlash;
    bench.module->Call([&] { inFlash = bench.module->flash()->Contents(0, static_cast<uint32_t>(bench.image.size())); });
    EXPECT_EQ(inFlash, bench.image);
    EXPECT_TRUE(bench.module->WaitForMode(sim::ModuleMode::Nmea, 5s)) << "the session ended";
  }
}

}  // namespace
