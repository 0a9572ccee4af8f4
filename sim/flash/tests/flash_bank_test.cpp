// The bank as the core sees it: probing, bus lanes of two chips, traces, faults, files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "amd_flash_chip.h"
#include "flash_parts.h"
#include "flash_test_bus.h"

namespace sim::testing {
namespace {

struct Ids {
  uint32_t maker;
  uint32_t device;
};

// The burner's identification probe: the Intel-style read identifier first; when the
// flash ignores it, the AMD-style autoselect.
Ids ProbeLikeTheBurner(FlashTestBus& bus) {
  const uint32_t w = bus.Bytes();
  // What the array holds is read before any command, because an Intel-style answer is recognised
  // only by differing from it.
  const uint32_t w0 = bus.Read(0);
  const uint32_t w1 = bus.Read(w);
  bus.Write(0, bus.Cmd(0x0090));
  const Ids intel{bus.Read(0), bus.Read(w)};
  // Sent before the verdict, so an Intel-style chip is back in read array on either way out of the
  // function.
  bus.Write(0, bus.Cmd(0x00FF));
  if (intel.maker != w0 || intel.device != w1) {
    return intel;
  }
  bus.AmdCommand(0x9090);
  const Ids amd{bus.Read(0), bus.Read(w)};
  bus.AmdReset();
  return amd;
}

TEST(FlashBank, CreateKnowsPartsAndBusWidths) {
  Trace trace;
  EXPECT_EQ(FlashBank::Create("NOSUCHPART", 16, FlashTiming::Fast(), &trace), nullptr);
  EXPECT_EQ(FlashBank::Create("AM29LV800BB", 8, FlashTiming::Fast(), &trace), nullptr);
  auto bank = FlashBank::Create("AM29LV800BB", 32, FlashTiming::Fast(), nullptr);
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(bank->WindowSize(), 0x200000u);
  EXPECT_EQ(bank->BusWidth(), 32u);
  EXPECT_EQ(bank->ChipCount(), 2u);
}

// Every part answers the burner's probe with its own codes on both bus widths, whatever
// its array holds, and reads its array afterwards.
TEST(FlashBank, EveryPartAnswersTheBurnersProbe) {
  for (uint32_t i = 0; i < kFlashPartCount; ++i) {
    const FlashDescriptor& part = kFlashParts[i];
    for (unsigned width : {16u, 32u}) {
      SCOPED_TRACE(std::string(part.part_name) + " x" + std::to_string(width));
      FlashTestBus bus(part.part_name, width);
      // Non-blank data, so the probe cannot lean on 0xFFFF: on 16 bits the first words read 0x0090
      // and 0x1234, on 32 bits 0x12340090 and 0x56780090.
      const std::vector<uint8_t> pattern = {0x90, 0x00, 0x34, 0x12, 0x90, 0x00, 0x78, 0x56};
      bus.bank->SetContents(0, pattern);
      const Ids ids = ProbeLikeTheBurner(bus);
      EXPECT_EQ(ids.maker, bus.Cmd(part.maker_id));
      EXPECT_EQ(ids.device, bus.Cmd(part.device_id));
      EXPECT_EQ(bus.bank->Contents(0, 8), pattern);
      EXPECT_EQ(bus.Read(0), bus.Read(0)) << "reads the array again";
      for (unsigned c = 0; c < bus.bank->ChipCount(); ++c) {
        EXPECT_TRUE(bus.bank->Chip(c).ReadsArray());
      }
    }
  }
}

TEST(FlashBank, ChipsCanReportOtherIds) {
  for (const char* part : {"AM29LV800BB", "28F800C3B"}) {
    FlashTestBus bus(part, 32);
    // Only chip 1 reports foreign ids, so just the upper half changes: the device word is 0x1234
    // << 16 with chip 0's own code below it.
    bus.bank->ReportIds(1, 0x0001, 0x1234);
    const Ids ids = ProbeLikeTheBurner(bus);
    EXPECT_EQ(ids.maker >> 16, 0x0001u) << part;
    EXPECT_EQ(ids.device, 0x12340000u | bus.bank->Part().device_id) << part;
    bus.bank->ClearFaults();
    EXPECT_EQ(ProbeLikeTheBurner(bus).device, bus.Cmd(bus.bank->Part().device_id)) << part;
  }
}

TEST(FlashBank, IntelPartIgnoresAmdUnlockCycles) {
  FlashTestBus bus("28F800C3B", 16);
  bus.AmdUnlock();
  // The low bytes 0xAA, 0x55 and 0x34 match no first-cycle command of this set, so the chip stays
  // in read array and the blank word reads 0xFFFF.
  bus.Write(0, 0x1234);  // neither cycle was a command, so this is no program data
  EXPECT_EQ(bus.Read(0), 0xFFFFu);
}

// Little-endian lanes: on a 32-bit bus bytes 0-1 of each word are chip 0's, 2-3 chip 1's.
TEST(FlashBank, ReadsReachTheRightLanes) {
  struct Case {
    unsigned width;
    uint32_t offset;
    unsigned size;
    uint32_t expected;
  };
  // Data bytes equal their bus offsets, so an expected value names the bytes that were read. A
  // 4-byte read on a 16-bit bus takes in two bus words; size 2 at offset 3 is rounded down to 2
  // and gives 0x0302.
  const Case cases[] = {
      {16, 0, 4, 0x03020100}, {16, 2, 2, 0x0302},     {16, 3, 1, 0x03},
      {16, 6, 4, 0x07060504}, {32, 0, 4, 0x03020100}, {32, 2, 2, 0x0302},
      {32, 1, 1, 0x01},       {32, 7, 1, 0x07},       {32, 6, 2, 0x0706},
      {32, 3, 2, 0x0302},     // aligned down like the core's bus
  };
  for (const Case& c : cases) {
    FlashTestBus bus("AM29LV400BB", c.width);
    bus.bank->SetContents(0, std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(bus.bank->Read(c.offset, c.size, 0), c.expected)
        << "x" << c.width << " @" << c.offset << " size " << c.size;
  }
  FlashTestBus bus("AM29LV400BB", 32);
  bus.bank->SetContents(0, std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7});
  // Chip offset 2 is bus offset 4, since each chip supplies two of every four bus bytes: byte 7,
  // for instance, is chip 1's offset 3.
  EXPECT_EQ(bus.bank->Chip(0).Peek(2), 4) << "chip 0 holds bytes 0, 1, 4, 5";
  EXPECT_EQ(bus.bank->Chip(1).Peek(0), 2) << "chip 1 holds bytes 2, 3, 6, 7";
  EXPECT_EQ(bus.Read(bus.bank->WindowSize() + 4), bus.Read(4)) << "the window repeats";
}

TEST(FlashBank, HalfwordCommandsReachOneChip) {
  FlashTestBus bus("AM29LV800BB", 32);
  // Autoselect on chip 1 alone, through its upper lanes.
  bus.bank->Write(0x15556, 2, 0xAAAA, 0);
  // On 32 bits a chip word is the bus offset divided by 4, and remainder 2 picks chip 1: 0x15556
  // is word 0x5555 and 0xAAAA word 0x2AAA, the two unlock addresses.
  bus.bank->Write(0xAAAA, 2, 0x5555, 0);
  bus.bank->Write(0x15556, 2, 0x9090, 0);
  EXPECT_EQ(bus.Read(0), 0x0001FFFFu) << "chip 0 reads its array, chip 1 its maker id";
  EXPECT_TRUE(bus.bank->Chip(0).ReadsArray());
  EXPECT_FALSE(bus.bank->Chip(1).ReadsArray());
  // A byte store carries its byte on both lanes of the chip it reaches.
  bus.bank->Write(0x15557, 1, 0xAA, 0);
  // The byte at 0x15557 arrives on chip 1's high lane, yet the command is decoded from the low
  // byte, so the copy on both lanes is what makes it an unlock.
  bus.bank->Write(0xAAAA, 1, 0x55, 0);
  bus.bank->Write(0x15556, 1, 0xF0, 0);
  EXPECT_TRUE(bus.bank->Chip(1).ReadsArray());
}

// Renders events as text so a whole trace compares in one step and a mismatch prints readably.
// Numbers are hex, and an event without text ends in a space, as in the program line expected
// below. snprintf cuts a line at 95 characters.
std::vector<std::string> Lines(const std::vector<TraceEvent>& events) {
  std::vector<std::string> lines;
  for (const TraceEvent& e : events) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %X %X %X %s", TraceKindName(e.kind), e.address, e.value,
                  e.size, e.text.c_str());
    lines.emplace_back(line);
  }
  return lines;
}

TEST(FlashBank, TracesCommandsAndRangesInOrder) {
  FlashTestBus bus("AM29LV400BB", 32);
  bus.AmdProgram(0x100, 0x12345678);
  bus.Settle();
  bus.AmdSectorErase(0x8000);  // sector 1 of each chip: 0x2000 bytes at chip offset 0x4000
  bus.Settle();
  bus.bank->Write(0x202, 2, 0x0090, bus.now);  // chip 1 only, not a command in read array
  const std::string p = TraceKindName(TraceKind::FlashProgram);
  const std::string e = TraceKindName(TraceKind::FlashErase);
  const std::string c = TraceKindName(TraceKind::FlashCommand);
  // Equal effects on both chips merge into one event with bus addresses: 0x2000 bytes per chip
  // become 0x4000. The data cycle of a program appears as the range alone, a sector erase as a
  // command followed by its range.
  EXPECT_EQ(Lines(bus.trace.Take()),
            (std::vector<std::string>{
                c + " 15554 AAAAAAAA 4 unlock 1", c + " AAA8 55555555 4 unlock 2",
                c + " 15554 A0A0A0A0 4 program setup", p + " 100 12345678 4 ",
                c + " 15554 AAAAAAAA 4 unlock 1", c + " AAA8 55555555 4 unlock 2",
                c + " 15554 80808080 4 erase setup", c + " 15554 AAAAAAAA 4 unlock 1",
                c + " AAA8 55555555 4 unlock 2", c + " 8000 30303030 4 sector erase",
                e + " 8000 0 4000 ", c + " 202 90 2 chip 1: ignored"}));
}

TEST(FlashBank, ChipsFailOnTheirOwn) {
  FlashTestBus bus("AM29LV800BB", 32);
  bus.bank->FailProgramAt(0x102);  // chip 1's lanes of the word at 0x100
  bus.AmdProgram(0x100, 0x00000000);
  bus.Settle();
  const uint32_t status = bus.Read(0x100);
  EXPECT_EQ(status & 0x00200020u, 0x00200000u) << "DQ5 on chip 1 only";
  bus.AmdReset();
  EXPECT_EQ(bus.Read(0x100), 0xFFFF0000u) << "chip 0 programmed, chip 1 not";
  const auto events = bus.trace.Take();
  // Guards the indexing below. Events 0 to 2 are the two unlocks and the setup; the differing
  // outcomes then split the program into one event per chip.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[3].text, "chip 0");
  EXPECT_EQ(events[4].text, "chip 1 (fails)");
  EXPECT_EQ(events[4].address, 0x102u);
}

TEST(FlashBank, EraseFaults) {
  FlashTestBus bus("AM29LV400BB", 16);
  bus.bank->SetContents(0, std::vector<uint8_t>(0x4000, 0x00));
  bus.bank->StickBitsAtZero(0x10, 0x81);
  bus.bank->LeaveUnerased(0x20, 0x7F);
  bus.AmdSectorErase(0);
  bus.Settle();
  std::vector<uint8_t> expected(0x4000, 0xFF);
  // The stuck mask 0x81 takes its bits out of the erased value: 0xFF & ~0x81 = 0x7E.
  expected[0x10] = 0x7E;
  expected[0x20] = 0x7F;
  EXPECT_EQ(bus.bank->Contents(0, 0x4000), expected);

  // A stuck bit cannot be programmed back to 1: the chip reports it with DQ5.
  bus.AmdProgram(0x10, 0xFFFF);
  bus.Settle();
  EXPECT_EQ(bus.Read(0x10) & (AmdFlashChip::kDq5 | AmdFlashChip::kDq7), AmdFlashChip::kDq5);
  bus.AmdReset();

  // Offset 0x2100 lies in the same sector as 0x2000, so the fault catches an erase addressed
  // elsewhere in that sector.
  bus.bank->FailEraseAt(0x2100);  // sector 1
  bus.bank->SetContents(0x2000, std::vector<uint8_t>{0x00, 0x00});
  bus.AmdSectorErase(0x2000);
  bus.Settle();
  EXPECT_EQ(bus.Read(0x2000) & (AmdFlashChip::kDq5 | AmdFlashChip::kDq7), AmdFlashChip::kDq5);
  bus.AmdReset();
  EXPECT_EQ(bus.Read(0x2000), 0x0000u) << "a failed erase leaves the sector as it was";
}

TEST(FlashBank, SlowEraseAndResetPin) {
  FlashTestBus bus("28F800C3B", 16);
  bus.bank->SetEraseTime(2'500'000'000);
  // Blocks of this part power up locked, and a locked block would refuse the erase and never
  // become busy.
  bus.IntelSetLock(0, 0x00D0);
  bus.IntelErase(0);
  bus.now += 2'000'000'000;
  EXPECT_TRUE(bus.bank->Chip(0).Busy(bus.now));
  // 2.0 s plus 0.5 s reaches the 2.5 s deadline exactly, and the erase counts as over at that
  // instant.
  bus.now += 500'000'000;
  EXPECT_FALSE(bus.bank->Chip(0).Busy(bus.now));

  bus.IntelSetLock(0, 0x00D0);
  bus.IntelErase(0);
  bus.bank->Reset();
  EXPECT_FALSE(bus.bank->Chip(0).Busy(bus.now));
  EXPECT_TRUE(bus.bank->Chip(0).ReadsArray());
  EXPECT_EQ(bus.bank->Chip(0).LockBits(0), 1) << "locked again after reset";
}

// A program that takes as long as asked, on both command sets, until the faults are
// cleared.
TEST(FlashBank, SlowProgram) {
  for (const char* part : {"AM29LV800BB", "28F800B3B"}) {
    SCOPED_TRACE(part);
    FlashTestBus bus(part, 32);
    bus.bank->SetProgramTime(3'000'000'000);
    if (bus.bank->Part().command_set == kCommandSetAmd) {
      bus.AmdProgram(0x100, 0x12345678);
    } else {
      bus.IntelProgram(0x100, 0x12345678);
    }
    bus.now += 2'999'999'999;
    EXPECT_TRUE(bus.bank->Chip(0).Busy(bus.now));
    EXPECT_TRUE(bus.bank->Chip(1).Busy(bus.now));
    bus.now += 1;
    EXPECT_FALSE(bus.bank->Chip(0).Busy(bus.now));
    EXPECT_EQ(bus.bank->Contents(0x100, 4), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));

    bus.bank->ClearFaults();
    if (bus.bank->Part().command_set == kCommandSetAmd) {
      bus.AmdProgram(0x104, 0x12345678);
    } else {
      bus.IntelProgram(0x104, 0x12345678);
    }
    // 1 ms is ample for the 1 us program of the fast timing and far too short for the 3 s
    // override.
    bus.now += 1'000'000;
    EXPECT_FALSE(bus.bank->Chip(0).Busy(bus.now)) << "the timing model again";
  }
}

class FlashBankFile : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(path_.c_str()); }
  void WriteFile(const std::vector<uint8_t>& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anyone loads it.
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // One file per test and process: ctest runs the tests of this fixture side by side.
  std::string path_ = ::testing::TempDir() + "flash_bank_test_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                      std::to_string(getpid()) + ".bin";
};

TEST_F(FlashBankFile, SaveAndLoadTheWholeBank) {
  FlashTestBus bus("AM29LV400BB", 32);
  std::vector<uint8_t> image(bus.bank->WindowSize());
  // i * 7 repeats after 256 bytes; adding i >> 12 changes the pattern from one 4 KB page to the
  // next, so misplaced pages show.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  bus.bank->SetContents(0, image);
  std::string error;
  ASSERT_TRUE(bus.bank->SaveFile(path_, &error)) << error;

  FlashTestBus other("AM29LV400BB", 32);
  ASSERT_TRUE(other.bank->LoadFile(path_, &error)) << error;
  EXPECT_EQ(other.bank->Contents(0, other.bank->WindowSize()), image);
  EXPECT_EQ(other.Read(0x10), uint32_t{image[0x10]} | image[0x11] << 8 | image[0x12] << 16 |
                                  uint32_t{image[0x13]} << 24);
}

TEST_F(FlashBankFile, ShortFileLeavesTheRestErasedAndLongOrMissingFilesFail) {
  FlashTestBus bus("AM29LV400BB", 16);
  // Zeros under the short file: the 0xFF after its three bytes must then come from the load, not
  // from a blank array.
  bus.bank->SetContents(0, std::vector<uint8_t>(8, 0x00));
  WriteFile({1, 2, 3});
  std::string error;
  ASSERT_TRUE(bus.bank->LoadFile(path_, &error)) << error;
  EXPECT_EQ(bus.bank->Contents(0, 5), (std::vector<uint8_t>{1, 2, 3, 0xFF, 0xFF}));

  // One byte over the window: 512 KB is 524288, so the message must name 524289.
  WriteFile(std::vector<uint8_t>(bus.bank->WindowSize() + 1));
  EXPECT_FALSE(bus.bank->LoadFile(path_, &error));
  EXPECT_NE(error.find("524289 bytes"), std::string::npos) << error;
  EXPECT_EQ(bus.bank->Contents(0, 1), std::vector<uint8_t>{1}) << "contents unchanged";

  EXPECT_FALSE(bus.bank->LoadFile(path_ + ".missing", &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_FALSE(bus.bank->SaveFile("/nonexistent-dir/x.bin", &error));
}

}  // namespace
}  // namespace sim::testing
