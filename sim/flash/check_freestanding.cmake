# Compiles the flash part table as the burner will (ARM, freestanding C++17) and fails
# when the object needs anything from outside (undefined symbols) or static
# constructors. Run by ctest with -DCXX=... -DNM=... -DOBJDUMP=... -DSOURCE=...
# -DOBJECT=... -DFLAGS=...
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${CXX} ${flags} -Werror -c ${SOURCE} -o ${OBJECT}
                RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "ARM compile of ${SOURCE} failed:\n${errors}")
endif()
execute_process(COMMAND ${NM} -u ${OBJECT} OUTPUT_VARIABLE undefined)
if(NOT undefined STREQUAL "")
  message(FATAL_ERROR "${SOURCE} needs symbols from outside:\n${undefined}")
endif()
execute_process(COMMAND ${OBJDUMP} -h ${OBJECT} OUTPUT_VARIABLE sections)
if(sections MATCHES "init_array|\\.ctors")
  message(FATAL_ERROR "${SOURCE} has static constructors:\n${sections}")
endif()
