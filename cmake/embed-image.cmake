# Turns a raw image (BIN) into a C++ source (OUT) with SYMBOL and SYMBOL_length.
file(READ ${BIN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR length "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${BIN}; do not edit.\n#include <cstddef>\n\n"
  "extern const unsigned char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}_length;\n\n"
  "const unsigned char ${SYMBOL}[${length} + 1] = {\n  ${bytes}0};\n"
  "const std::size_t ${SYMBOL}_length = ${length};\n")
