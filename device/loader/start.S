@ First-stage loader start-up, ARM state.
@
@ The module's resident loader places this image at address 0 and enters its first
@ byte, but the image is linked to run at 0x7400, out of the way of the burner that
@ will be loaded from 0 upwards. So the code up to the branch into the copy uses
@ nothing but pc-relative addressing.

#include "startup.inc"

  START_CODE
  adr   r0, _start              @ where the image runs now (0)
  ldr   r1, image_base          @ where it is linked to run
  ldr   r2, image_end
relocate:                       @ 32-byte blocks; the last one may run past the end
  ldmia r0!, {r3-r10}
  stmia r1!, {r3-r10}
  cmp   r1, r2
  blo   relocate
  ldr   pc, continuation

relocated:
  mov   sp, #0x8000
  ZERO_AND_CALL image_end, zero_end, main_routine   @ the data begins where the image ends
  bx    r0                      @ start the loaded program in the state bit 0 asks for

  .align 2
image_base:   .word __image_start
image_end:    .word __image_end
zero_end:     .word __zero_end
continuation: .word relocated
main_routine: .word LoaderMain
  .size _start, . - _start
