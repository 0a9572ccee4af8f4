/* The firmware-like sample image: code, tables and initial data in the flash from
   offset 0; the data live in RAM, which the image never reaches on the bench (it is
   written and verified, not run). */
ENTRY(_start)

MEMORY {
  FLASH (rx) : ORIGIN = 0, LENGTH = 0x100000
  RAM (rwx) : ORIGIN = 0x00200000, LENGTH = 0x40000
}

SECTIONS {
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .data : {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
    __heap_start = .;
  } > RAM
  __heap_end = ORIGIN(RAM) + LENGTH(RAM) - 0x2000;
  __stack_top = ORIGIN(RAM) + LENGTH(RAM);

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
