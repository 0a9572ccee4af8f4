@ Counts r1 down from 50,000,000 (two instructions a round), sends "D" and then waits
@ for input forever.
  .syntax unified
  .arm
  .section .text.start, "ax"
  .global _start
_start:
  ldr r1, =50000000
count:
  subs r1, r1, #1
  bne count
  ldr r4, =0x80030000
  mov r0, #'D'
  strh r0, [r4, #4]
idle:
  ldrh r0, [r4, #2]
  b idle
  .ltorg
