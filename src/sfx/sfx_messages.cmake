# Generates the message table of the self-extracting modules: the catalog
# lines (data/catalog.txt) that the modules show, looked up by their MsgId
# names in the generated enumeration, as one function Msg(MsgId).
# Usage: cmake -DCATALOG=<catalog.txt> -DIDS=<msg_id.h> -DNAMES=<a;b;...>
#              -DOUTPUT=<sfx_messages.cpp> -P sfx_messages.cmake
cmake_minimum_required(VERSION 3.20)
file(READ "${CATALOG}" text)
string(REPLACE "\r" "" text "${text}")
string(REPLACE ";" "@SEMICOLON@" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
file(READ "${IDS}" ids)
set(body "")
foreach(name IN LISTS NAMES)
  if(NOT ids MATCHES "[ \n]${name} = ([0-9]+),")
    message(FATAL_ERROR "the catalog has no message named ${name}")
  endif()
  set(number ${CMAKE_MATCH_1})
  list(GET lines ${number} line)
  string(REPLACE "@SEMICOLON@" ";" line "${line}")
  string(REPLACE "&" "" line "${line}")
  string(REPLACE "\\" "\\\\" line "${line}")
  string(REPLACE "\"" "\\\"" line "${line}")
  string(APPEND body "    case MsgId::${name}: return \"${line}\";\n")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from data/catalog.txt at build time; do not edit.
#include \"sfx/sfx_messages.h\"

namespace zok::sfx {

const char* Msg(MsgId id) {
  switch (id) {
${body}    default: return \"\";
  }
}

}  // namespace zok::sfx
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
