@ Start-up of the sample firmware: stack, initial data copied from the flash, zeroed
@ data, then the application's Thumb main loop, which never returns.
  .syntax unified
  .arm
  .section .text.start, "ax"
  .global _start
_start:
  ldr   sp, =__stack_top
  ldr   r0, =__data_load
  ldr   r1, =__data_start
  ldr   r2, =__data_end
1:
  cmp   r1, r2
  ldrlo r3, [r0], #4
  strlo r3, [r1], #4
  blo   1b
  ldr   r1, =__bss_start
  ldr   r2, =__bss_end
  mov   r3, #0
2:
  cmp   r1, r2
  strlo r3, [r1], #4
  blo   2b
  ldr   r0, =FirmwareMain
  mov   lr, pc
  bx    r0
3:
  b     3b
  .ltorg
