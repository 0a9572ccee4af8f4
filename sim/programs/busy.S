@ A busy program that never waits: every round reads a chip register, reads the flash
@ and writes it (the read/reset command 0xF0), loads and stores RAM, and counts down a
@ short delay loop. For the benchmark of the realtime module's clock against the wall
@ clock. The flash is on chip select 0, its window at 0x40000000.
  .syntax unified
  .arm
  .section .text.start, "ax"
  .global _start
_start:
  ldr r5, =0x80010020       @ the chip id register
  ldr r6, =0x40000000
  mov r7, #0xF0
round:
  ldr r0, [r5]
  ldrh r0, [r6]
  strh r7, [r6]
  str r0, [sp, #-4]
  ldr r0, [sp, #-4]
  mov r1, #16
delay:
  subs r1, r1, #1
  bne delay
  b round
  .ltorg
