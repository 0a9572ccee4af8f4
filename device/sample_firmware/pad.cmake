# Extracts the raw image from ELF into OUT, padded with 0xFF to the next multiple of
# SECTOR bytes, as firmware images are laid out in flash sectors.
execute_process(COMMAND ${OBJCOPY} -O binary ${ELF} ${OUT}.unpadded RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objcopy failed on ${ELF}")
endif()
file(SIZE ${OUT}.unpadded length)
math(EXPR padded "(${length} + ${SECTOR} - 1) / ${SECTOR} * ${SECTOR}")
execute_process(COMMAND ${OBJCOPY} -O binary --gap-fill 0xFF --pad-to ${padded} ${ELF} ${OUT}
                RESULT_VARIABLE failed)
file(REMOVE ${OUT}.unpadded)
if(failed)
  message(FATAL_ERROR "objcopy failed to pad ${ELF}")
endif()
file(SIZE ${OUT} written)
if(NOT written EQUAL padded)
  message(FATAL_ERROR "${OUT} is ${written} bytes, expected ${padded}")
endif()
message(STATUS "firmware-like image: ${length} bytes of program, ${written} bytes padded")
