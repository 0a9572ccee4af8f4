@ Echo: every byte received goes straight back, in a polling loop in ARM state. The two
@ words after the first instruction are settings that tests may change in the image:
@ the UART divisor (the boot ROM's 38400 bit/s by default) and how many rounds of the
@ delay loop (four cycles each) the program counts after each byte before it looks for
@ the next one (none by default).
  .syntax unified
  .arm
  .section .text.start, "ax"
  .global _start
_start:
  b start
divisor:
  .word 1280
rounds:
  .word 0
start:
  ldr r4, =0x80030000
  ldr r0, divisor
  strh r0, [r4, #8]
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
  ldr r2, rounds
  cmp r2, #0
  beq wait_rx
delay:
  subs r2, r2, #1
  bne delay
  b wait_rx
  .ltorg
