/* First-stage loader: runs from 0x7400, its data follows the image, the stack grows
   down from 0x8000. The resident loader first places the image at address 0. */
ENTRY(_start)

MEMORY {
  LOADER (rwx) : ORIGIN = 0x7400, LENGTH = 0x0C00
}

__resident_load_address = 0;
__stack_top = 0x8000;

SECTIONS {
  .text : {
    __image_start = .;
    KEEP(*(.text.start))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __image_end = .;
  } > LOADER

  .bss (NOLOAD) : {
    __zero_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __zero_end = .;
  } > LOADER

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
