// AMD-style chips driven through the bank with the burner's cycles, on both bus widths.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "amd_flash_chip.h"
#include "flash_test_bus.h"

namespace sim::testing {
namespace {

constexpr uint32_t kDq7 = AmdFlashChip::kDq7;
constexpr uint32_t kDq6 = AmdFlashChip::kDq6;
constexpr uint32_t kDq5 = AmdFlashChip::kDq5;
constexpr uint32_t kDq2 = AmdFlashChip::kDq2;

class AmdFlash : public FlashBusTest {
 protected:
  // The status bit in every chip's half.
  uint32_t Both(uint32_t bit) const { return bus.Cmd(static_cast<uint16_t>(bit)); }
  // The option bit marks the absence of DQ5, so a set bit means false here.
  bool HasDq5() const { return (bus.bank->Part().options & kOptionNoDq5) == 0; }
  uint32_t Sector1() const { return FirstRegionSector(1); }
};

TEST_P(AmdFlash, AutoselectGivesIdsUntilReset) {
  const FlashDescriptor& part = bus.bank->Part();
  bus.AmdCommand(0x9090);
  // Ids sit at consecutive chip words, so the offset is scaled by the bus width: words 0, 1 and 2
  // are bytes 0, 2, 4 on 16 bits and 0, 4, 8 on 32 bits.
  EXPECT_EQ(bus.Read(0), bus.Cmd(part.maker_id));
  EXPECT_EQ(bus.Read(bus.Bytes()), bus.Cmd(part.device_id));
  EXPECT_EQ(bus.Read(2 * bus.Bytes()), 0u) << "no sector is protected";
  bus.AmdReset();
  EXPECT_EQ(bus.Read(0), bus.Cmd(0xFFFF));
  EXPECT_TRUE(bus.bank->Chip(0).ReadsArray());
}

TEST_P(AmdFlash, ProgramPollsDq7AndDq6ThenReadsData) {
  const uint32_t data = bus.Cmd(0x1234);  // bit 7 is 0: DQ7 reads 1 while busy
  bus.AmdProgram(0x100, data);
  // DQ6 changes from one read to the next, so the two status reads must follow each other
  // directly; their XOR isolates the toggling bit.
  const uint32_t first = bus.Read(0x100);
  const uint32_t second = bus.Read(0x100);
  EXPECT_EQ(first & Both(kDq7), Both(kDq7));
  EXPECT_EQ((first ^ second) & Both(kDq6), Both(kDq6)) << "DQ6 toggles on every read";
  EXPECT_EQ(first & Both(kDq5), 0u);
  bus.Settle();
  EXPECT_EQ(bus.Read(0x100), data);
  EXPECT_EQ(bus.Read(0x100), data);
}

TEST_P(AmdFlash, ProgramOnlyClearsBits) {
  bus.AmdProgram(0x40, bus.Cmd(0xF0F0));
  bus.Settle();
  // 0x3030 has no 1 where 0xF0F0 has a 0, so the word ends as 0xF0F0 & 0x3030 = 0x3030.
  bus.AmdProgram(0x40, bus.Cmd(0x3030));  // clears more bits only: fine
  bus.Settle();
  EXPECT_EQ(bus.Read(0x40), bus.Cmd(0x3030));
  EXPECT_EQ(bus.Read(0x40), bus.Cmd(0x3030));
}

TEST_P(AmdFlash, ProgrammingAZeroBackToOneFails) {
  bus.AmdProgram(0x40, bus.Cmd(0x0000));
  bus.Settle();
  bus.AmdProgram(0x40, bus.Cmd(0x00FF));  // DQ7 of the data is 1 and can never match
  bus.Settle();
  const uint32_t status = bus.Read(0x40);
  if (HasDq5()) {
    // A failed program holds the chip in status: DQ5 is 1 and DQ7 still shows the complement of
    // the data's 1.
    EXPECT_EQ(status & Both(kDq5), Both(kDq5));
    EXPECT_EQ(status & Both(kDq7), 0u);
    EXPECT_EQ(bus.Read(0x40) & Both(kDq7), 0u) << "stays failed until reset";
    bus.AmdReset();
  } else {
    EXPECT_EQ(status, 0u) << "a part without DQ5 just ends, the bits still 0";
  }
  EXPECT_EQ(bus.Read(0x40), 0u);
}

TEST_P(AmdFlash, SectorEraseStatusThenErased) {
  const uint32_t s1 = Sector1();
  // Both sectors start out programmed to 0; otherwise an erase that did nothing, or one that
  // spilled into sector 0, would go unnoticed.
  bus.AmdProgram(0, bus.Cmd(0x0000));
  bus.Settle();
  bus.AmdProgram(s1, bus.Cmd(0x0000));
  bus.Settle();
  bus.AmdSectorErase(s1);
  const uint32_t a = bus.Read(s1);
  const uint32_t b = bus.Read(s1);
  EXPECT_EQ(a & Both(kDq7), 0u);
  EXPECT_EQ((a ^ b) & Both(kDq6), Both(kDq6));
  EXPECT_EQ((a ^ b) & Both(kDq2), Both(kDq2)) << "DQ2 toggles within the erasing sector";
  const uint32_t c = bus.Read(0);
  const uint32_t d = bus.Read(0);
  EXPECT_EQ((c ^ d) & Both(kDq2), 0u) << "DQ2 stands still outside it";
  EXPECT_EQ((c ^ d) & Both(kDq6), Both(kDq6));
  bus.Settle();
  EXPECT_EQ(bus.Read(s1), bus.Cmd(0xFFFF));
  EXPECT_EQ(bus.Read(0), 0u) << "sector 0 untouched";
}

TEST_P(AmdFlash, EraseSuspendReadsOtherSectorsAndResumes) {
  const bool suspendable = (bus.bank->Part().options & kOptionEraseSuspend) != 0;
  const uint32_t s1 = Sector1();
  bus.AmdProgram(0, bus.Cmd(0x1234));
  bus.Settle();
  bus.AmdSectorErase(s1);
  // About 10 us of the erase pass before the suspend command and 1 us more until it parks, which
  // leaves roughly 39 us to run after the resume.
  bus.now += 10'000;  // part of the 50 us erase
  bus.Write(s1, bus.Cmd(0x00B0));
  bus.now += 2'000;  // past the suspend latency
  if (!suspendable) {
    EXPECT_EQ(bus.Read(s1) & Both(kDq7), 0u) << "a part without suspend keeps erasing";
    return;
  }
  EXPECT_EQ(bus.Read(0), bus.Cmd(0x1234)) << "other sectors read their array";
  const uint32_t a = bus.Read(s1);
  const uint32_t b = bus.Read(s1);
  // While suspended, DQ7 at 1 and a still DQ6 say nothing is running, and DQ2 still marks the
  // suspended sector.
  EXPECT_EQ(a & Both(kDq7), Both(kDq7));
  EXPECT_EQ((a ^ b) & Both(kDq2), Both(kDq2));
  EXPECT_EQ((a ^ b) & Both(kDq6), 0u);
  EXPECT_TRUE(bus.bank->Chip(0).Suspended(bus.now));

  bus.now += 1'000'000;  // a suspended erase does not run on
  bus.Write(s1, bus.Cmd(0x0030));
  EXPECT_EQ(bus.Read(s1) & Both(kDq7), 0u) << "erasing again";
  // 30 us is short of the 39 us left, while the next 20 us bring the total to 50 us and past it.
  // Had the suspended millisecond counted, the erase would already be over.
  bus.now += 30'000;
  EXPECT_EQ(bus.Read(s1) & Both(kDq7), 0u) << "the remaining time is still to run";
  bus.now += 20'000;
  EXPECT_EQ(bus.Read(s1), bus.Cmd(0xFFFF));
}

TEST_P(AmdFlash, SuspendAfterTheEraseEndedShowsNoToggle) {
  const uint32_t s1 = Sector1();
  bus.AmdSectorErase(s1);
  // The suspend asked for at 49.5 us would park the erase at 50.5 us, after its 50 us end, so it
  // completes first and no sector is left to show status.
  bus.now += 49'500;  // the erase ends within the suspend latency
  bus.Write(s1, bus.Cmd(0x00B0));
  bus.now += 2'000;
  EXPECT_EQ(bus.Read(s1), bus.Cmd(0xFFFF));
  EXPECT_EQ(bus.Read(s1), bus.Cmd(0xFFFF));
}

TEST_P(AmdFlash, ProgramDuringEraseSuspendInAnotherSector) {
  if ((bus.bank->Part().options & kOptionEraseSuspend) == 0) {
    GTEST_SKIP() << "part cannot suspend";
  }
  const uint32_t s1 = Sector1();
  bus.AmdSectorErase(s1);
  bus.Write(s1, bus.Cmd(0x00B0));
  bus.now += 2'000;
  bus.AmdProgram(0x10, bus.Cmd(0x5A5A));
  bus.now += 2'000;
  EXPECT_EQ(bus.Read(0x10), bus.Cmd(0x5A5A));
  EXPECT_TRUE(bus.bank->Chip(0).Suspended(bus.now));
  bus.Write(s1, bus.Cmd(0x0030));
  bus.Settle();
  EXPECT_EQ(bus.Read(s1), bus.Cmd(0xFFFF));
  EXPECT_FALSE(bus.bank->Chip(0).Suspended(bus.now));
}

TEST_P(AmdFlash, BusyChipIgnoresNewCommands) {
  bus.AmdSectorErase(0);
  // Aimed at the sector being erased: had the program been taken, this word would read 0 instead
  // of the erased value.
  bus.AmdProgram(0x20, bus.Cmd(0x0000));
  bus.Settle();
  EXPECT_EQ(bus.Read(0x20), bus.Cmd(0xFFFF));
}

TEST_P(AmdFlash, SpuriousDq5WhileBusyStillCompletes) {
  bus.bank->SetSpuriousDq5(true);
  bus.AmdSectorErase(0);
  // DQ5 set with DQ7 still 0 looks like an expired operation; here the erase goes on and ends
  // normally.
  EXPECT_EQ(bus.Read(0) & Both(kDq5 | kDq7), Both(kDq5));
  bus.Settle();
  EXPECT_EQ(bus.Read(0), bus.Cmd(0xFFFF));
}

// Five parts on two bus widths give ten runs of each AmdFlash test.
INSTANTIATE_TEST_SUITE_P(
    Parts, AmdFlash,
    ::testing::Combine(::testing::Values("AM29LV400BB", "AM29LV800BT", "MX29LV400B",
                                         "SST39VF400A", "LE28FV4101T"),
                       ::testing::Values(16u, 32u)),
    PartAndWidthName);

// The unlock decode: an x16 part looks at the low 11 word-address bits only.
TEST(AmdFlashDecode, UnlockAddresses) {
  struct Case {
    uint32_t unlock1;  // bus offsets on a 16-bit bus
    uint32_t unlock2;
    bool takes;
  };
  // Halve the bus offset to get the word, then keep 11 bits: 0xAAAA is word 0x5555, & 0x7FF =
  // 0x555, and 0x1AAA is word 0xD55, & 0x7FF = 0x555 as well.
  const Case cases[] = {
      {0xAAAA, 0x5554, true},    // the burner's addresses (words 0x5555, 0x2AAA)
      {0x0AAA, 0x0554, true},    // words 0x555, 0x2AA
      {0x1AAA, 0x0554, true},    // word 0xD55: bit 11 is not decoded
      {0xAAAC, 0x5554, false},   // word 0x5556
      {0xAAAA, 0x5556, false},   // word 0x2AAB
      {0x5554, 0xAAAA, false},   // swapped
  };
  for (const Case& c : cases) {
    FlashTestBus bus("AM29LV400BB", 16);
    bus.Write(c.unlock1, 0xAAAA);
    bus.Write(c.unlock2, 0x5555);
    bus.Write(c.unlock1, 0xA0A0);
    bus.Write(0x200, 0x0000);
    bus.Settle();
    EXPECT_EQ(bus.Read(0x200), c.takes ? 0x0000u : 0xFFFFu)
        << std::hex << c.unlock1 << " " << c.unlock2;
  }
}

TEST(AmdFlashDecode, CommandByteIsTheLowByte) {
  FlashTestBus bus("AM29LV800BB", 16);
  bus.Write(0xAAAA, 0x00AA);
  bus.Write(0x5554, 0x0055);
  bus.Write(0xAAAA, 0x0090);
  // Offset 2 is word 1, the device id; the unlock cycles left the high byte 0, so only the low
  // byte can have matched.
  EXPECT_EQ(bus.Read(2), 0x225Bu);
}

TEST(AmdFlashDecode, BrokenSequenceReturnsToReadArray) {
  FlashTestBus bus("AM29LV800BB", 16);
  bus.AmdUnlock();
  bus.Write(0xAAAA, 0x1234);  // not a command
  bus.Write(0x300, 0x0000);   // so this is no program data
  bus.Settle();
  EXPECT_EQ(bus.Read(0x300), 0xFFFFu);
  EXPECT_TRUE(bus.bank->Chip(0).ReadsArray());
}

}  // namespace
}  // namespace sim::testing
