@ Probe start-up: stack at 0x10000, then the Thumb command loop, which never returns.
  .syntax unified
  .arm
  .section .text.start, "ax"
  .global _start
_start:
  ldr sp, =0x10000
  ldr r0, =ProbeMain
  mov lr, pc
  bx r0
halt:
  b halt
  .ltorg
