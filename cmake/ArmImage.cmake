# Building raw images for the module's ARMv4T core with the arm-none-eabi toolchain,
# and embedding such images into host programs as generated C++ sources.
#
#   add_arm_image(NAME
#                 LINKER_SCRIPT script.ld
#                 SOURCES a.S b.cpp ...
#                 [INCLUDES dir ...] [DEFINES X=1 ...] [LIBRARIES m ...] [CHECK cmake-script])
#     builds NAME.elf and NAME.bin in the current binary dir, and a custom target NAME
#     whose properties ARM_IMAGE_BIN and ARM_IMAGE_ELF name the two files. CHECK names a
#     CMake script run with -DELF=... -DBIN=... -DMAP=... -DNM=... after the link; it
#     fails the build with message(FATAL_ERROR) when the image breaks a placement rule
#     (the image files are then removed, so the next build checks again). LIBRARIES are
#     toolchain libraries linked beside the C library and libgcc (-lNAME).
#
#   arm_image_symbols_header(TARGET IMAGE_TARGET HEADER CONSTANT=SYMBOL ...)
#     generates HEADER in the current binary dir with `inline constexpr uint32_t
#     CONSTANT` = the address of SYMBOL in the image, and adds it to TARGET (whose
#     sources then find it on the include path of the current binary dir).
#
#   add_embedded_image(LIBRARY IMAGE_TARGET SYMBOL)
#     generates SYMBOL.cpp holding `extern const unsigned char SYMBOL[]` and
#     `extern const std::size_t SYMBOL_length` from the image's .bin and adds it to
#     the static library LIBRARY (created if missing).

find_program(ARM_CXX arm-none-eabi-g++ REQUIRED)
find_program(ARM_OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(ARM_NM arm-none-eabi-nm REQUIRED)

set(ARM_COMMON_FLAGS -mcpu=arm7tdmi -mthumb -mthumb-interwork -Os -ffreestanding
    -fno-exceptions -fno-rtti -fno-unwind-tables -fno-asynchronous-unwind-tables
    -ffunction-sections -fdata-sections -Wall -Wextra
    # RAM starts at address 0 on the module, so a null pointer is a valid address; and
    # loops and switches must not become calls into the C library or libgcc.
    -fno-delete-null-pointer-checks -fno-tree-loop-distribute-patterns -fno-jump-tables)
set(ARM_CXX_FLAGS -std=c++17 -fno-threadsafe-statics -fno-use-cxa-atexit)

function(add_arm_image name)
  cmake_parse_arguments(ARG "ARM_STATE" "LINKER_SCRIPT;CHECK" "SOURCES;INCLUDES;DEFINES;LIBRARIES" ${ARGN})
  # ARM_STATE: the code in ARM state rather than Thumb, as time-critical firmware is.
  set(commonflags ${ARM_COMMON_FLAGS})
  if(ARG_ARM_STATE)
    list(TRANSFORM commonflags REPLACE "^-mthumb$" "-marm")
  endif()
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.objs)
  set(objects)
  set(incflags)
  foreach(inc ${ARG_INCLUDES})
    list(APPEND incflags -I${inc})
  endforeach()
  set(libflags)
  foreach(lib ${ARG_LIBRARIES})
    list(APPEND libflags -l${lib})
  endforeach()
  set(defflags)
  foreach(def ${ARG_DEFINES})
    list(APPEND defflags -D${def})
  endforeach()
  if(MAROVALE_WERROR)
    list(APPEND defflags -Werror)
  endif()
  foreach(src ${ARG_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME)
    set(obj ${objdir}/${base}.o)
    if(abs MATCHES "\\.(S|s)$")
      set(langflags -x assembler-with-cpp)
    else()
      set(langflags ${ARM_CXX_FLAGS})
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${ARM_CXX} ${commonflags} ${langflags} ${incflags} ${defflags}
              -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "ARM ${name}: ${base}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  get_filename_component(ld ${ARG_LINKER_SCRIPT} ABSOLUTE)
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  set(check_cmd)
  if(ARG_CHECK)
    get_filename_component(check ${ARG_CHECK} ABSOLUTE)
    set(check_cmd COMMAND ${CMAKE_COMMAND} -DELF=${elf} -DBIN=${bin} -DMAP=${map} -DNM=${ARM_NM}
                  -P ${check})
  endif()
  add_custom_command(OUTPUT ${elf} ${bin}
    COMMAND ${ARM_CXX} ${commonflags} -nostdlib -Wl,--gc-sections -Wl,-T,${ld}
            -Wl,-Map,${map} ${objects} -Wl,--start-group ${libflags} -lc -lgcc -Wl,--end-group -o ${elf}
    COMMAND ${ARM_OBJCOPY} -O binary ${elf} ${bin}
    ${check_cmd}
    DEPENDS ${objects} ${ld} ${check}
    COMMENT "ARM ${name}: link and extract raw image"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${bin})
  set_target_properties(${name} PROPERTIES ARM_IMAGE_BIN ${bin} ARM_IMAGE_ELF ${elf})
endfunction()

function(add_embedded_image library image_target symbol)
  get_target_property(bin ${image_target} ARM_IMAGE_BIN)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DBIN=${bin} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed-image.cmake
    DEPENDS ${bin} ${image_target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed-image.cmake
    COMMENT "Embedding ${image_target} as ${symbol}"
    VERBATIM)
  if(NOT TARGET ${library})
    add_library(${library} STATIC)
  endif()
  target_sources(${library} PRIVATE ${out})
endfunction()

function(arm_image_symbols_header target image header)
  get_target_property(elf ${image} ARM_IMAGE_ELF)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${header})
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/symbol-header.cmake)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DELF=${elf} -DOUT=${out} -DNM=${ARM_NM} "-DSYMBOLS=${ARGN}" -P ${script}
    DEPENDS ${image} ${elf} ${script}
    COMMENT "Symbols of ${image} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
