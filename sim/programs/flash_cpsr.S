@ Writes the flash reset command (0xF0 at the flash window of chip select 0) three
@ times, in supervisor mode with interrupts enabled, with IRQ masked, then with IRQ and
@ FIQ masked; sends "D" and waits for input forever.
  .syntax unified
  .arm
  .section .text.start, "ax"
  .global _start
_start:
  ldr r4, =0x40000000
  mov r1, #0xF0
  msr cpsr_c, #0x13
  strh r1, [r4]
  msr cpsr_c, #0x93
  strh r1, [r4]
  msr cpsr_c, #0xD3
  strh r1, [r4]
  ldr r5, =0x80030000
  mov r0, #'D'
  strh r0, [r5, #4]
idle:
  ldrh r0, [r5, #2]
  b idle
  .ltorg
