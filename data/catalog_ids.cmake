# Generates the MsgId enumeration from the built-in message catalog
# (data/catalog.txt): one enumerator per non-empty line, named from its text,
# whose value is the line's number.
#
# A name is the first words of the line in upper camel case, at most six
# words, after the '&' key marks and the printf conversions are removed and
# every character that is not an ASCII letter or digit is taken as a space.
# A name that is taken already grows by a word at a time; when the words run
# out the line number is added. Empty lines get no name (nothing shows them).
# Usage: cmake -DINPUT=<catalog.txt> -DOUTPUT=<msg_id.h> -P catalog_ids.cmake
cmake_minimum_required(VERSION 3.20)
file(READ "${INPUT}" text)
string(REPLACE "\r" "" text "${text}")
string(REPLACE "&" "" text "${text}")
string(REGEX REPLACE "%[-+ #0-9.]*[a-zA-Z]" " " text "${text}")
string(REGEX REPLACE "[^A-Za-z0-9\n]" " " text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(max_words 6)
set(taken "")
set(body "")
set(number 0)
foreach(line IN LISTS lines)
  # Lines past kCatalogLines (console/catalog.h) could never be shown.
  if(number GREATER_EQUAL 760)
    break()
  endif()
  string(STRIP "${line}" line)
  if(NOT line STREQUAL "")
    string(REGEX REPLACE " +" ";" words "${line}")
    set(parts "")
    foreach(word IN LISTS words)
      string(SUBSTRING "${word}" 0 1 head)
      string(SUBSTRING "${word}" 1 -1 tail)
      string(TOUPPER "${head}" head)
      string(TOLOWER "${tail}" tail)
      list(APPEND parts "${head}${tail}")
    endforeach()
    list(LENGTH parts word_count)
    set(count ${max_words})
    if(word_count LESS count)
      set(count ${word_count})
    endif()
    while(TRUE)
      list(SUBLIST parts 0 ${count} chosen)
      string(JOIN "" name ${chosen})
      if(name MATCHES "^[0-9]")
        set(name "N${name}")
      endif()
      list(FIND taken "${name}" at)
      if(at EQUAL -1)
        break()
      endif()
      if(count LESS word_count)
        math(EXPR count "${count} + 1")
      else()
        set(name "${name}${number}")
        break()
      endif()
    endwhile()
    list(APPEND taken "${name}")
    string(APPEND body "  ${name} = ${number},\n")
  endif()
  math(EXPR number "${number} + 1")
endforeach()

set(header "// Generated from data/catalog.txt at build time; do not edit.
// Each enumerator names a line of the built-in message catalog by its text;
// its value is the line's number.
#pragma once

namespace zok {

enum class MsgId : int {
${body}};

}  // namespace zok
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old_header)
  if(old_header STREQUAL header)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${header}")
