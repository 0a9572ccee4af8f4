@ Burner start-up and exit sequence, ARM state. Entered at address 0 in ARM state by
@ the first-stage loader; never returns.

#include "startup.inc"

  START_CODE
  mov   sp, #0x10000
  ZERO_AND_CALL zero_start, zero_end, command_loop

@ The session has ended: hand the module back. Chip 0x23 is stopped here for good;
@ the others get their clock control back and re-enter the boot ROM in ARM state.
  ldr   r0, chip_registers
  ldrh  r1, [r0, #0x20]         @ chip identification (0x80010020), read directly
  cmp   r1, #0x23
  bne   restart
  ldr   r2, stop_code
  strh  r2, [r0, #0x70]         @ 0x80010070
  mov   r2, #1
  strh  r2, [r0, #0x74]         @ 0x80010074
stop:
  b     stop

restart:
  add   r3, r0, #0x200
  mov   r2, #0
  strh  r2, [r3, #0x20]         @ 0x80010220
  ldrh  r1, [r0]                @ clock register A (0x80010000), bits 9..8
  and   r1, r1, #0x300
  cmp   r1, #0x100
  moveq r2, #0x14
  movne r2, #0x24
  strh  r2, [r3, #0x08]         @ 0x80010208
  mov   r0, #0x20000000
  bx    r0

  .align 2
zero_start:     .word __zero_start
zero_end:       .word __zero_end
command_loop:   .word CommandLoop
chip_registers: .word 0x80010000
stop_code:      .word 0x0CCC
  .size _start, . - _start
