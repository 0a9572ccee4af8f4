@ DelayCycles(n): n / 4 rounds of a decrement-and-branch loop in ARM state. On the
@ module's core one round (subs, taken bne) takes 4 cycles, so the wait is about
@ n processor cycles whatever state the caller runs in.

  .syntax unified
  .arm
  .section .text.DelayCycles, "ax", %progbits
  .global DelayCycles
  .type DelayCycles, %function
DelayCycles:
  movs  r0, r0, lsr #2
  bxeq  lr
1:
  subs  r0, r0, #1
  bne   1b
  bx    lr
  .size DelayCycles, . - DelayCycles
