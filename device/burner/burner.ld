/* Burner: runs from address 0. The image must end below the first-stage loader at
   0x7400, which is still running while the image is loaded. The zero-initialised data
   follows the image; the stack grows down from 0x10000. */
ENTRY(_start)

MEMORY {
  RAM (rwx) : ORIGIN = 0, LENGTH = 0x10000
}

__stack_top = 0x10000;

SECTIONS {
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __image_end = .;
  } > RAM

  .bss (NOLOAD) : {
    __zero_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __zero_end = .;
  } > RAM

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
