@ Writes a chip register (clock control 0x80010100), counts r1 down from 1,000,000 in
@ the same decrement-and-branch loop as the device programs' delay, writes the register
@ again and then polls the UART forever. The two writes' times in the trace show how
@ long the count lasted on the module's clock.
  .syntax unified
  .arm
  .section .text.start, "ax"
  .global _start
_start:
  ldr r4, =0x80030000
  ldr r5, =0x80010100
  ldr r1, =1000000
  str r1, [r5]
count:
  subs r1, r1, #1
  bne count
  str r1, [r5]
idle:
  ldrh r0, [r4, #2]
  b idle
  .ltorg
