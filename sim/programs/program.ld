/* Small test programs for the simulated module: linked and started at 0, stack below 0x10000. */
ENTRY(_start)

MEMORY {
  RAM (rwx) : ORIGIN = 0, LENGTH = 0x8000
}

SECTIONS {
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
  } > RAM

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
