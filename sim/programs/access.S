@ Device accesses in bulk, for the benchmark of what each costs the emulation: four
@ phases of 2,000,000 rounds each, every phase followed by its letter on the UART:
@ "A" an empty round (subs, bne), "B" a chip register read in it, "C" a flash read,
@ "D" a flash write (the read/reset command 0xF0 at the window's first word). Then it
@ waits for input forever. The flash is on chip select 0, its window at 0x40000000.
  .syntax unified
  .arm
  .section .text.start, "ax"
  .global _start
_start:
  ldr r4, =0x80030000
  ldr r5, =0x80010020       @ the chip id register
  ldr r6, =0x40000000
  mov r7, #0xF0
  ldr r1, =2000000
empty:
  subs r1, r1, #1
  bne empty
  mov r0, #'A'
  bl send
  ldr r1, =2000000
register:
  ldr r0, [r5]
  subs r1, r1, #1
  bne register
  mov r0, #'B'
  bl send
  ldr r1, =2000000
flash_read:
  ldrh r0, [r6]
  subs r1, r1, #1
  bne flash_read
  mov r0, #'C'
  bl send
  ldr r1, =2000000
flash_write:
  strh r7, [r6]
  subs r1, r1, #1
  bne flash_write
  mov r0, #'D'
  bl send
idle:
  ldrh r0, [r4, #2]
  b idle
send:
  ldrh r2, [r4, #2]
  tst r2, #0x40             @ transmitter busy
  bne send
  strh r0, [r4, #4]
  mov r3, #64               @ status reads that find no input: the module passes its
flush:                      @ output to the host after a few of them
  ldrh r2, [r4, #2]
  subs r3, r3, #1
  bne flush
  bx lr
  .ltorg
