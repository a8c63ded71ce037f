# Embeds the two self-extracting modules into zok as byte arrays, and fails
# the build when one is missing or too large to be found in front of an
# archive (the reader searches the first 64 KB; each module must stay below
# 60 KB).
# Usage: cmake -DJUNIOR=<file> -DSENIOR=<file> -DOUTPUT=<sfx_module_bytes.cpp> -P embed_modules.cmake
cmake_minimum_required(VERSION 3.20)
set(limit 61440)
set(body "")
foreach(kind Junior Senior)
  string(TOUPPER ${kind} upper)
  set(file "${${upper}}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the ${kind} self-extracting module ${file} was not built")
  endif()
  file(SIZE "${file}" size)
  if(size GREATER_EQUAL limit)
    message(FATAL_ERROR "the ${kind} self-extracting module is ${size} bytes: it must stay below ${limit}")
  endif()
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "const uint8_t k${kind}SfxModule[] = {\n    ${bytes}\n};\nconst size_t k${kind}SfxModuleSize = ${size};\n\n")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated at build time from the built modules; do not edit.
#include \"archive/sfx_modules.h\"

namespace zok {

${body}}  // namespace zok
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
