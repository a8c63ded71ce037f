// What the console's modules share and nothing outside them uses: the
// device in use and the writers of the console output (console.cpp), and
// the display units of a text (console_text.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "console/console.h"

namespace zok::console_internal {

// The device the console reads keys from and writes to (setConsoleDevice).
const ConsoleDevice& activeDevice();

// The console output stream; nullptr once its reader has gone, and for a
// bare listing, whose lines go there through printBareLine only.
std::FILE* out();

// Writes code page 437 text to a stream as UTF-8 (a character behind a
// mark as its own bytes); nothing for a null stream.
void writeText(std::FILE* stream, const char* text);
// Writes `c` `count` times; nothing for a null stream.
void writeRepeated(std::FILE* stream, char c, int count);
// Flushes a stream (nothing for a null one), noting a reader that has gone.
void flushStream(std::FILE* stream);

// The console's text is code page 437. A character of a name that the code
// page lacks travels inside it as kExtendedMark followed by the character's
// UTF-8 bytes (displayName makes these), and leaves the program as those
// bytes: so a name is shown as it is, while every routine that measures or
// cuts the text (ShortenPath, the padding of PrintLine, the error box)
// counts such a unit as the cells it takes on a terminal. The mark is a
// control code that no program text holds and that names never carry
// (their control characters are masked first).
constexpr char kExtendedMark = '\x1A';

// The length in bytes of the display unit at `p` (not at the end): a mark
// with its character, else one byte. A mark without a whole character
// behind it (a text cut by a buffer) is a unit of its own.
size_t unitLength(const char* p, uint32_t& cp);
// The cells of the unit of `length` bytes at `p`: a code page 437 byte takes
// one (as it always has here), a character behind a mark what it takes on a
// terminal, a lone mark none.
size_t unitCells(const char* p, size_t length, uint32_t cp);

}  // namespace zok::console_internal
