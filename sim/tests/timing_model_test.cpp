// The timing model's instruction cycles, by instruction class in both states, and a
// block's cycles as the sum of its instructions'.
#include "sim/timing_model.h"

#include <gtest/gtest.h>

namespace sim::timing {
namespace {

struct Case {
  // Wide enough for an ARM word; Thumb rows use the low 16 bits.
  uint32_t instruction;
  uint32_t cycles;
  const char* text;
};

// Loads of two registers cost 4 cycles and stores 3. Writing pc adds 2 to a load, so ldr goes from
// 3 to 5 and ldmfd from 4 to 6. A shift by register adds 1 to a mov.
constexpr Case kArm[] = {
    {0xE2511001, 1, "subs r1, r1, #1"},
    {0xE3500000, 1, "cmp r0, #0"},
    {0xE1A00110, 2, "mov r0, r0, lsl r1"},
    {0x1AFFFFFD, 3, "bne"},
    {0xEB000000, 3, "bl"},
    {0xE12FFF1E, 3, "bx lr"},
    {0xE1A0F00E, 3, "mov pc, lr"},
    {0xE08FF000, 3, "add pc, pc, r0"},
    {0xE5950000, 3, "ldr r0, [r5]"},
    {0xE59FF000, 5, "ldr pc, [pc]"},
    {0xE5850000, 2, "str r0, [r5]"},
    {0xE1D600B0, 3, "ldrh r0, [r6]"},
    {0xE1C670B0, 2, "strh r7, [r6]"},
    {0xE8BD8010, 6, "ldmfd sp!, {r4, pc}"},
    {0xE8BD0030, 4, "ldmfd sp!, {r4, r5}"},
    {0xE92D4010, 3, "stmfd sp!, {r4, lr}"},
    {0xE0000190, 3, "mul r0, r0, r1"},
    {0xE0810392, 4, "umull r0, r1, r2, r3"},
    {0xE1010092, 4, "swp r0, r2, [r1]"},
    {0xEF000000, 3, "swi"},
};

// The destination decides the cost of a high-register mov: 3 cycles into pc, 1 into r8. A bl is
// timed as two separate halfwords, 1 + 3 = 4 cycles for the pair.
constexpr Case kThumb[] = {
    {0x3901, 1, "subs r1, #1"},
    {0x4088, 2, "lsls r0, r1"},
    {0xD1FD, 3, "bne"},
    {0xE7FE, 3, "b ."},
    {0x4770, 3, "bx lr"},
    {0x46F7, 3, "mov pc, lr"},
    {0x4680, 1, "mov r8, r0"},
    {0x4801, 3, "ldr r0, [pc, #4]"},
    {0x6828, 3, "ldr r0, [r5]"},
    {0x6028, 2, "str r0, [r5]"},
    {0x8830, 3, "ldrh r0, [r6]"},
    {0x5C08, 3, "ldrb r0, [r1, r0]"},
    {0x5008, 2, "str r0, [r1, r0]"},
    {0x9801, 3, "ldr r0, [sp, #4]"},
    {0xB510, 3, "push {r4, lr}"},
    {0xBD10, 6, "pop {r4, pc}"},
    {0xC90C, 4, "ldmia r1!, {r2, r3}"},
    {0x4348, 3, "muls r0, r1"},
    {0xF000, 1, "bl, first half"},
    {0xF800, 3, "bl, second half"},
};

TEST(TimingModel, ArmInstructionCycles) {
  for (const Case& c : kArm) EXPECT_EQ(ArmInstructionCycles(c.instruction), c.cycles) << c.text;
}

TEST(TimingModel, ThumbInstructionCycles) {
  for (const Case& c : kThumb) {
    EXPECT_EQ(ThumbInstructionCycles(static_cast<uint16_t>(c.instruction)), c.cycles) << c.text;
  }
}

// The device programs' delay loop: four cycles a round in ARM state, in one block.
TEST(TimingModel, BlockCyclesAddTheInstructions) {
  // Little-endian bytes of 0xE2511001 and 0x1AFFFFFD, both also in kArm: 1 + 3 = 4.
  const uint8_t arm_loop[] = {0x01, 0x10, 0x51, 0xE2, 0xFD, 0xFF, 0xFF, 0x1A};  // subs; bne
  EXPECT_EQ(BlockCycles(arm_loop, sizeof arm_loop, false), 4u);
  // Halfwords 0x3901 and 0xD1FD, again 1 + 3; the last argument selects Thumb decoding.
  const uint8_t thumb_loop[] = {0x01, 0x39, 0xFD, 0xD1};  // subs; bne
  EXPECT_EQ(BlockCycles(thumb_loop, sizeof thumb_loop, true), 4u);
}

TEST(TimingModel, FlashAccessesTakeTheirBusCycles) {
  EXPECT_EQ(FlashAccessExtraCycles(2, 16), kFlashWaitStates);
  EXPECT_EQ(FlashAccessExtraCycles(4, 32), kFlashWaitStates);
  // Each bus cycle lasts 1 + kFlashWaitStates, and the result leaves out one cycle as not extra.
  // An access that fits the bus therefore costs just the wait states.
  EXPECT_EQ(FlashAccessExtraCycles(4, 16), 2 * (1 + kFlashWaitStates) - 1);  // two halfword cycles
  // Ten bit times per byte: 10 / 115200 s is 86805.55 ns, with the fraction dropped.
  EXPECT_EQ(UartByteNs(115200), 86'805u);
}

}  // namespace
}  // namespace sim::timing
