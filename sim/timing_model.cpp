/*
 * Estimates processor cycles from instruction encodings alone, without executing anything.
 * BlockCycles cuts a byte range into instructions and sums what the ARM or Thumb decoder returns
 * for each. The decoders test narrow bit patterns before the broader ones that would swallow them,
 * and small helpers turn a match into a cost. Conditions are not evaluated, so an instruction
 * costs what it would if it were executed.
 */
#include "sim/timing_model.h"

#include <bit>

namespace sim::timing {
namespace {

constexpr uint32_t kPcRegister = 15;

constexpr uint32_t Load(bool to_pc) { return kInstructionCycles + kLoadExtraCycles + (to_pc ? kBranchExtraCycles : 0); }
constexpr uint32_t Store() { return kInstructionCycles + kStoreExtraCycles; }
// STM of 4 registers takes 4 + 1 + 0 = 5 cycles; LDM of 4 that include pc takes 4 + 1 + 1 + 2 = 8.
constexpr uint32_t Multiple(bool load, uint32_t registers, bool to_pc) {
  if (!load) return registers + kInstructionCycles + kMultipleStoreExtraCycles;
  return registers + kInstructionCycles + kMultipleLoadExtraCycles + (to_pc ? kBranchExtraCycles : 0);
}
constexpr uint32_t Branch() { return kInstructionCycles + kBranchExtraCycles; }

}  // namespace

uint32_t ArmInstructionCycles(uint32_t insn) {
  const bool load = (insn >> 20) & 1;
  const uint32_t rd = (insn >> 12) & 0xF;
  // Must precede the switch: BX lies among the compares of case 0 with bit 4 set, and would count
  // there as a register shift, 2 cycles instead of 3.
  if ((insn & 0x0FFFFFF0) == 0x012FFF10) return Branch();  // BX
  switch ((insn >> 25) & 7) {
    case 0: {
      if ((insn & 0x0FC000F0) == 0x00000090) return kInstructionCycles + kMultiplyExtraCycles;
      if ((insn & 0x0F8000F0) == 0x00800090) return kInstructionCycles + kLongMultiplyExtraCycles;
      if ((insn & 0x0FB00FF0) == 0x01000090) return kInstructionCycles + kSwapExtraCycles;
      // The multiplies and SWP also have bits 7 and 4 set, so this broader match has to follow
      // them. Past it, bit 4 alone marks a shift by a register.
      if ((insn & 0x0E000090) == 0x00000090) return load ? Load(rd == kPcRegister) : Store();  // halfword, signed
      const uint32_t shift = (insn & 0x10) ? kRegisterShiftExtraCycles : 0;
      return shift + (rd == kPcRegister && ((insn >> 23) & 3) != 2 ? Branch() : kInstructionCycles);
    }
    case 1: {
      // Data processing with an immediate; the compares (opcodes 8-11) write no register.
      const bool compare = ((insn >> 23) & 3) == 2;
      return rd == kPcRegister && !compare ? Branch() : kInstructionCycles;
    }
    case 2:
    case 3: return load ? Load(rd == kPcRegister) : Store();
    case 4: return Multiple(load, static_cast<uint32_t>(std::popcount(insn & 0xFFFF)), (insn >> 15) & 1);
    case 5: return Branch();  // B, BL
    default: return (insn & 0x0F000000) == 0x0F000000 ? Branch() : kInstructionCycles;  // SWI; coprocessor
  }
}

uint32_t ThumbInstructionCycles(uint16_t insn) {
  const bool load = (insn >> 11) & 1;
  if ((insn & 0xFF00) == 0x4700) return Branch();  // BX
  if ((insn & 0xFC00) == 0x4400) {                 // hi register ADD, CMP, MOV
    // Bit 7 is the top bit of rd: MOV pc, lr (0x46F7) gives 8 | 7 = 15 and costs 3 cycles.
    const uint32_t rd = ((insn >> 4) & 8) | (insn & 7);
    const bool compare = ((insn >> 8) & 3) == 1;
    return rd == kPcRegister && !compare ? Branch() : kInstructionCycles;
  }
  if ((insn & 0xFFC0) == 0x4340) return kInstructionCycles + kMultiplyExtraCycles;  // MUL
  switch (insn >> 12) {
    case 4: {
      if ((insn & 0xF800) == 0x4800) return Load(false);  // LDR pc-relative
      const uint32_t op = (insn >> 6) & 0xF;                 // ALU operations: LSL, LSR, ASR, ROR by a register
      const bool register_shift = op == 2 || op == 3 || op == 4 || op == 7;
      return kInstructionCycles + (register_shift ? kRegisterShiftExtraCycles : 0);
    }
    // Bit 11 does not tell loads here: LDRSB is operation 3, which has it clear.
    case 5: return ((insn >> 9) & 7) >= 3 ? Load(false) : Store();  // register offset: LDRSB and up load
    case 6:
    case 7:
    case 8:
    case 9: return load ? Load(false) : Store();  // immediate offset, halfword, SP-relative
    case 11:
      if ((insn & 0x0600) == 0x0400) {  // PUSH, POP
        // Bit 8 adds lr to a PUSH or pc to a POP: POP {r4, pc} takes 2 + 1 + 1 + 2 = 6 cycles.
        const uint32_t registers = static_cast<uint32_t>(std::popcount(insn & 0x1FFu));
        return Multiple(load, registers, load && (insn & 0x100));
      }
      return kInstructionCycles;
    case 12: return Multiple(load, static_cast<uint32_t>(std::popcount(insn & 0xFFu)), false);  // LDMIA, STMIA
    case 13: return Branch();  // conditional branch, SWI
    case 14: return Branch();  // B
    case 15: return load ? Branch() : kInstructionCycles;  // BL: prefix 1, suffix 3
    default: return kInstructionCycles;
  }
}

uint32_t BlockCycles(const uint8_t* code, size_t size, bool thumb) {
  uint32_t cycles = 0;
  if (thumb) {
    // An incomplete instruction at the end is not counted. Adding to at, rather than subtracting
    // from size, keeps an empty block from wrapping around.
    for (size_t at = 0; at + 2 <= size; at += 2) {
      cycles += ThumbInstructionCycles(static_cast<uint16_t>(code[at] | code[at + 1] << 8));
    }
  } else {
    for (size_t at = 0; at + 4 <= size; at += 4) {
      // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would
      // reach the sign bit.
      cycles += ArmInstructionCycles(static_cast<uint32_t>(code[at]) | static_cast<uint32_t>(code[at + 1]) << 8 |
                                     static_cast<uint32_t>(code[at + 2]) << 16 |
                                     static_cast<uint32_t>(code[at + 3]) << 24);
    }
  }
  return cycles;
}

}  // namespace sim::timing
