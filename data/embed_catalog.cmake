# Turns the built-in message catalog (data/catalog.txt, CP437 with CR LF line
# ends) into a C++ source file that holds its bytes unchanged.
# Usage: cmake -DINPUT=<catalog.txt> -DOUTPUT=<file.cpp> -P embed_catalog.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One source line per catalog line: break after every LF byte.
string(REPLACE "0x0a," "0x0a,\n" bytes "${bytes}")
set(text "// Generated from data/catalog.txt at build time; do not edit.
#include \"console/builtin_catalog.h\"

namespace zok {

const unsigned char kBuiltinCatalog[] = {
${bytes}
};
const size_t kBuiltinCatalogSize = ${byte_count};

}  // namespace zok
")
# Only touch the output when it changes, so an unchanged catalog rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old_text)
  if(old_text STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
