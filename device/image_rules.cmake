# Helpers for the placement checks of the device images; included by the CHECK scripts
# that add_arm_image runs after each link with ELF, BIN, MAP and NM set.

# Fails the build and removes the image, so that no stale image gets embedded and the
# next build runs the check again.
function(reject_image text)
  file(REMOVE ${BIN} ${ELF})
  message(FATAL_ERROR "${ELF}: ${text}")
endfunction()

# Sets <name>_ADDRESS (and <name>_SIZE where nm knows it) in the caller for every symbol
# of the ELF whose demangled name ends with one of the names given.
function(read_symbols)
  execute_process(COMMAND ${NM} -S -C ${ELF} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    reject_image("nm failed")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(name ${ARGN})
    set(found FALSE)
    foreach(line ${lines})
      if(line MATCHES "^([0-9a-f]+) ([0-9a-f]+ )?[A-Za-z] (.*::)?${name}$")
        math(EXPR address "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
        set(${name}_ADDRESS ${address} PARENT_SCOPE)
        if(CMAKE_MATCH_2)
          string(STRIP "${CMAKE_MATCH_2}" size)
          math(EXPR size "0x${size}")
          set(${name}_SIZE ${size} PARENT_SCOPE)
        endif()
        set(found TRUE)
        break()
      endif()
    endforeach()
    if(NOT found)
      reject_image("symbol ${name} is missing")
    endif()
  endforeach()
endfunction()

# The raw image must be exactly what the linker placed from start to end.
function(require_image_length start end)
  file(SIZE ${BIN} length)
  math(EXPR expected "${end} - ${start}")
  if(NOT length EQUAL expected)
    reject_image("raw image is ${length} bytes, the linker placed ${expected}")
  endif()
endfunction()

function(require_word_aligned name value)
  math(EXPR rest "${value} % 4")
  if(NOT rest EQUAL 0)
    reject_image("${name} (${value}) is not word-aligned")
  endif()
endfunction()

# Only block copy, string copy, string length and unsigned division may come from the
# toolchain's libraries.
function(require_allowed_library_code)
  file(STRINGS ${MAP} members REGEX "^[^ ]*lib(c|gcc|stdc\\+\\+|m)\\.a\\([^)]+\\)")
  foreach(line ${members})
    string(REGEX MATCH "lib[a-z+]*\\.a\\(([^)]+)\\)" member "${line}")
    set(member "${CMAKE_MATCH_1}")
    if(NOT member MATCHES "(memcpy|memmove|strcpy|strlen|_udivsi3|_dvmd_tls)")
      reject_image("library code ${member} is pulled in; only memcpy, memmove, strcpy, strlen and unsigned division are allowed")
    endif()
  endforeach()
endfunction()
