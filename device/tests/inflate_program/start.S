@ Start-up of the decoder test program: the Thumb routine, then a jump into the boot
@ ROM page, which ends the simulator's run (Stop::RomEntry). The stack is the one that
@ the test starts the core with.
  .syntax unified
  .arm
  .section .text.start, "ax"
  .global _start
_start:
  ldr r0, =RunInflateJob
  mov lr, pc
  bx r0
  mov r0, #0x20000000
  bx r0
  .ltorg
