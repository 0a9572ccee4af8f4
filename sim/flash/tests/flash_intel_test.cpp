// Intel-style chips driven through the bank with the burner's cycles, on both bus widths.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "flash_test_bus.h"
#include "intel_flash_chip.h"

namespace sim::testing {
namespace {

constexpr uint16_t kReady = IntelFlashChip::kReady;
constexpr uint16_t kEraseSuspended = IntelFlashChip::kEraseSuspended;
constexpr uint16_t kEraseError = IntelFlashChip::kEraseError;
constexpr uint16_t kProgramError = IntelFlashChip::kProgramError;
constexpr uint16_t kVppError = IntelFlashChip::kVppError;
constexpr uint16_t kLockError = IntelFlashChip::kLockError;

// Each test gets its own bus, with a clock that starts at 0 and moves only when the test moves it.
// Lockable keeps apart the two kinds of part the tests cover.
class IntelFlash : public FlashBusTest {
 protected:
  bool Lockable() const { return (bus.bank->Part().options & kOptionBlockLock) != 0; }
  // Valid for blocks of the first region only, since it multiplies by that region's size. On
  // LH28F800BJE, with 0x10000-byte blocks, Block(1) is 0x10000 on a 16-bit bus and 0x20000 on a
  // 32-bit one.
  uint32_t Block(unsigned index) const { return FirstRegionSector(index); }
  void Unlock(uint32_t block) {
    if (Lockable()) bus.IntelSetLock(block, 0x00D0);
  }
  void ReadArray() { bus.Write(0, bus.Cmd(0x00FF)); }
};

TEST_P(IntelFlash, ReadIdentifierPerBlock) {
  const FlashDescriptor& part = bus.bank->Part();
  const uint32_t locked = Lockable() ? 1 : 0;
  const uint32_t w = bus.Bytes();
  bus.Write(0, bus.Cmd(0x0090));
  EXPECT_EQ(bus.Read(0), bus.Cmd(part.maker_id));
  EXPECT_EQ(bus.Read(w), bus.Cmd(part.device_id));
  EXPECT_EQ(bus.Read(2 * w), bus.Cmd(locked));
  EXPECT_EQ(bus.Read(Block(1) + 2 * w), bus.Cmd(locked));
  ReadArray();
  EXPECT_EQ(bus.Read(0), bus.Cmd(0xFFFF));
}

TEST_P(IntelFlash, ProgramShowsStatusUntilReadArray) {
  Unlock(0);
  bus.IntelProgram(0x10, bus.Cmd(0x1234));
  // The clock has not moved since the program command, so the chips are still busy and every
  // status bit reads 0.
  EXPECT_EQ(bus.Read(0x10), 0u) << "busy: SR.7 clear";
  bus.Settle();
  EXPECT_EQ(bus.Read(0x10), bus.Cmd(kReady));
  ReadArray();
  EXPECT_EQ(bus.Read(0x10), bus.Cmd(0x1234));
  // A 1 over a 0 stays 0, and the part does not call that an error.
  bus.IntelProgram(0x10, bus.Cmd(0xFF00));
  bus.Settle();
  EXPECT_EQ(bus.Read(0x10), bus.Cmd(kReady));
  ReadArray();
  // Programming can only clear bits: 0x1234 & 0xFF00 leaves 0x1200.
  EXPECT_EQ(bus.Read(0x10), bus.Cmd(0x1200));
}

TEST_P(IntelFlash, BlockEraseThenErased) {
  Unlock(0);
  Unlock(Block(1));
  bus.IntelProgram(0, bus.Cmd(0x0000));
  bus.IntelProgram(Block(1), bus.Cmd(0x0000));  // ignored: still busy with the first
  bus.Settle();
  // Sent again because the first attempt was dropped; without it Block(1) would read 0xFFFF even
  // if the erase did nothing.
  bus.IntelProgram(Block(1), bus.Cmd(0x0000));
  bus.Settle();
  bus.IntelErase(Block(1));
  EXPECT_EQ(bus.IntelStatus(Block(1)), 0u);
  bus.Settle();
  EXPECT_EQ(bus.IntelStatus(Block(1)), bus.Cmd(kReady));
  ReadArray();
  EXPECT_EQ(bus.Read(Block(1)), bus.Cmd(0xFFFF));
  EXPECT_EQ(bus.Read(0), 0u);
}

TEST_P(IntelFlash, EraseSuspendAndResume) {
  Unlock(0);
  Unlock(Block(1));
  bus.IntelProgram(0, bus.Cmd(0x4321));
  bus.Settle();
  bus.IntelErase(Block(1));
  bus.now += 10'000;
  bus.Write(Block(1), bus.Cmd(0x00B0));
  EXPECT_EQ(bus.IntelStatus(Block(1)), 0u) << "not yet suspended: within the latency";
  bus.now += 2'000;
  EXPECT_EQ(bus.IntelStatus(Block(1)), bus.Cmd(kReady | kEraseSuspended));
  ReadArray();
  EXPECT_EQ(bus.Read(0), bus.Cmd(0x4321));
  // Programming another block while the erase is suspended.
  bus.IntelProgram(0x20, bus.Cmd(0x0F0F));
  bus.now += 2'000;
  // No status command is needed, as programming leaves the chips showing status. SR.6 stays set
  // because the erase is still waiting.
  EXPECT_EQ(bus.Read(0x20), bus.Cmd(kReady | kEraseSuspended));
  bus.Write(Block(1), bus.Cmd(0x00D0));
  EXPECT_EQ(bus.IntelStatus(Block(1)), 0u) << "erasing again";
  // The erase ran for 10'000 ns before the suspend command and for up to 2'000 more until it took
  // hold. These two steps bracket what is left of it: more than 38'000 ns, at most 40'000. Time
  // spent suspended does not count.
  bus.now += 38'000;
  EXPECT_EQ(bus.IntelStatus(Block(1)), 0u) << "the remaining time is still to run";
  bus.now += 2'000;
  EXPECT_EQ(bus.IntelStatus(Block(1)), bus.Cmd(kReady));
  ReadArray();
  EXPECT_EQ(bus.Read(0x20), bus.Cmd(0x0F0F));
  EXPECT_EQ(bus.Read(Block(1)), bus.Cmd(0xFFFF));
}

TEST_P(IntelFlash, SuspendAfterTheEraseEndedLeavesSr6Clear) {
  Unlock(0);
  bus.IntelErase(0);
  bus.now += 49'500;
  // The suspend comes so late that the erase finishes within the suspend latency, so there is
  // nothing left to suspend and the status is plain ready.
  bus.Write(0, bus.Cmd(0x00B0));
  bus.now += 2'000;
  EXPECT_EQ(bus.IntelStatus(0), bus.Cmd(kReady));
}

TEST_P(IntelFlash, LockBitsGuardProgramAndErase) {
  if (!Lockable()) {
    bus.IntelProgram(0, bus.Cmd(0x0000));
    bus.Settle();
    EXPECT_EQ(bus.IntelStatus(0), bus.Cmd(kReady)) << "no lock bits: never locked";
    EXPECT_EQ(bus.IntelLockBits(0), 0u);
    return;
  }
  EXPECT_EQ(bus.IntelLockBits(0), bus.Cmd(1)) << "locked at power-up";
  bus.IntelProgram(0, bus.Cmd(0x0000));
  // No Settle here: a locked block is refused at once, so the status is ready with no time passed.
  EXPECT_EQ(bus.IntelStatus(0), bus.Cmd(kReady | kProgramError | kLockError));
  // Error bits stay until 0x50 clears them; otherwise the program error would still show in the
  // erase check below.
  bus.Write(0, bus.Cmd(0x0050));
  bus.IntelErase(0);
  EXPECT_EQ(bus.IntelStatus(0), bus.Cmd(kReady | kEraseError | kLockError));
  bus.Write(0, bus.Cmd(0x0050));
  EXPECT_EQ(bus.IntelStatus(0), bus.Cmd(kReady)) << "clear status";
  ReadArray();
  EXPECT_EQ(bus.Read(0), bus.Cmd(0xFFFF)) << "nothing programmed";

  bus.IntelSetLock(0, 0x00D0);
  EXPECT_EQ(bus.IntelLockBits(0), 0u);
  EXPECT_EQ(bus.IntelLockBits(Block(1)), bus.Cmd(1)) << "only that block";
  bus.IntelProgram(0, bus.Cmd(0x00FF));
  bus.Settle();
  EXPECT_EQ(bus.IntelStatus(0), bus.Cmd(kReady));
  bus.IntelSetLock(0, 0x0001);
  EXPECT_EQ(bus.IntelLockBits(0), bus.Cmd(1));

  bus.IntelSetLock(Block(1), 0x002F);
  bus.IntelSetLock(Block(1), 0x00D0);
  EXPECT_EQ(bus.IntelLockBits(Block(1)), bus.Cmd(3)) << "locked down: unlock refused";
  bus.bank->Reset();
  EXPECT_EQ(bus.IntelLockBits(Block(1)), bus.Cmd(1)) << "reset ends the lock-down";
}

TEST_P(IntelFlash, CommandSequenceErrorAndFaults) {
  bus.Write(0, bus.Cmd(0x0020));
  bus.Write(0, bus.Cmd(0x00FF));  // not a confirm
  // The 0xFF is taken as the second erase cycle, not as read array, so this read still returns
  // status, with both error bits set for a bad sequence.
  EXPECT_EQ(bus.Read(0), bus.Cmd(kReady | kEraseError | kProgramError));
  bus.Write(0, bus.Cmd(0x0050));
  Unlock(0);

  // Offset 0x40 lies in chip 0's lanes: on a 32-bit bus only chip 0 fails.
  bus.bank->FailProgramAt(0x40);
  bus.IntelProgram(0x40, bus.Cmd(0x0000));
  bus.Settle();
  EXPECT_EQ(bus.IntelStatus(0x40), bus.Chip0(kReady | kProgramError, kReady));
  bus.Write(0, bus.Cmd(0x0050));

  // The faulty offset need only lie inside the erased block for that erase to fail, and again only
  // in chip 0.
  bus.bank->FailEraseAt(0x40);
  bus.IntelErase(0);
  bus.Settle();
  EXPECT_EQ(bus.IntelStatus(0), bus.Chip0(kReady | kEraseError, kReady));
  bus.Write(0, bus.Cmd(0x0050));

  bus.bank->ClearFaults();
  bus.bank->SetVppLow(true);
  bus.IntelProgram(0x80, bus.Cmd(0x0000));
  bus.Settle();
  EXPECT_EQ(bus.IntelStatus(0x80), bus.Cmd(kReady | kProgramError | kVppError));
  ReadArray();
  EXPECT_EQ(bus.Read(0x80), bus.Cmd(0xFFFF));
}

TEST(IntelFlashSuspend, ProgramSuspendShowsSr2UntilResume) {
  FlashTiming timing = FlashTiming::Fast();
  timing.intel_program_ns = 100'000;
  FlashTestBus bus("28F800B3T", 16, timing);
  bus.IntelProgram(0x10, 0x0000);
  bus.now += 10'000;
  bus.Write(0x10, 0x00B0);
  bus.now += 2'000;
  EXPECT_EQ(bus.IntelStatus(0x10), uint32_t{kReady | IntelFlashChip::kProgramSuspended});
  bus.Write(0x10, 0x00D0);
  EXPECT_EQ(bus.IntelStatus(0x10), 0u);
  // 10'000 ns before the suspend and 89'000 after the resume make 99'000 of the 100'000 needed, so
  // the program must also run on for at least 1'000 ns of the suspend latency.
  bus.now += 89'000;
  EXPECT_EQ(bus.IntelStatus(0x10), uint32_t{kReady});
}

INSTANTIATE_TEST_SUITE_P(
    Parts, IntelFlash,
    ::testing::Combine(::testing::Values("28F800B3B", "28F800C3T", "28F160C3B", "LH28F800BJE"),
                       ::testing::Values(16u, 32u)),
    PartAndWidthName);

}  // namespace
}  // namespace sim::testing
