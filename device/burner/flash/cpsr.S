@ Processor status access for the flash access bracket. Thumb code cannot reach the
@ CPSR, so these run in ARM state; callers come through the interworking veneers.

  .syntax unified
  .arm

@ uint32_t ReadCpsr()
  .section .text.ReadCpsr, "ax", %progbits
  .global ReadCpsr
  .type ReadCpsr, %function
ReadCpsr:
  mrs   r0, cpsr
  bx    lr
  .size ReadCpsr, . - ReadCpsr

@ void WriteCpsr(uint32_t cpsr): mode and interrupt masks (the control field).
  .section .text.WriteCpsr, "ax", %progbits
  .global WriteCpsr
  .type WriteCpsr, %function
WriteCpsr:
  msr   cpsr_c, r0
  bx    lr
  .size WriteCpsr, . - WriteCpsr
