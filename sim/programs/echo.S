@ Echo: every byte received goes straight back, in a polling loop in ARM state.
  .syntax unified
  .arm
  .section .text.start, "ax"
  .global _start
_start:
  ldr r4, =0x80030000
wait_rx:
  ldrh r0, [r4, #2]
  tst r0, #0x10            @ a received byte is waiting
  beq wait_rx
  ldrh r1, [r4, #6]
wait_tx:
  ldrh r0, [r4, #2]
  tst r0, #0x40            @ transmitter busy
  bne wait_tx
  strh r1, [r4, #4]
  b wait_rx
  .ltorg
