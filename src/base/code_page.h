// Names and texts between code page 437 and UTF-8, and names made safe to
// show: what the platform layer and the self-extracting modules share.
// Pure: no I/O, no allocation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/utf8.h"

namespace zok {

// Unicode code points of the code page 437 bytes 0x80 to 0xFF.
extern const uint16_t kCp437High[128];

// Copies `in` into `out`, cut at a UTF-8 character boundary when too long.
void copyCut(const char* in, char* out, size_t size);

// Code page 437 text to UTF-8. With `console` set, the control codes 0x00 to
// 0x1F stay control codes except 0x10 and 0x11 (shown as arrow heads); without
// it every byte above 0x7F is converted and bytes below 0x80 stay.
// Returns the length written; text that does not fit is cut at a character
// boundary. `in` and `out` must not overlap.
size_t cp437ToUtf8(const char* in, char* out, size_t size, bool console = false);

// True when `text` is valid UTF-8 and holds at least one multi-byte sequence.
bool looksLikeUtf8(const char* text);

// The code page 437 byte of the code point `cp`, or -1 when the code page
// lacks it. Below 0x80 the byte is the code point.
int cp437FromCodePoint(uint32_t cp);

// UTF-8 text to code page 437. Characters the code page lacks, and bytes that
// are not valid UTF-8, become '?'. Returns true when nothing was replaced.
// `in` and `out` must not overlap.
bool utf8ToCp437(const char* in, char* out, size_t size);

// The form of a name stored in an archive: code page 437 when every character
// exists there, otherwise the UTF-8 bytes unchanged (so nothing is lost).
// Passwords take the same form whichever way they arrive, so one typed, one
// given with -p and one given to a self-extracting program make one key.
void toStoredName(const char* utf8_name, char* out, size_t size);

// True when `text` is valid UTF-8 (shortest forms, no surrogates), ASCII
// included.
bool isValidUtf8(const char* text);

// The UTF-8 form of a stored name: bytes that are valid UTF-8 with at least
// one multi-byte sequence are taken as they are; anything else is code page
// 437 and is converted.
void fromStoredName(const char* stored, char* out, size_t size);

// UTF-8 text with every control character (U+0000 to U+001F, U+007F, and the
// C1 controls U+0080 to U+009F) and every byte that is not valid UTF-8
// replaced by one '?'; every other character is copied unchanged. For names
// on their way to the screen or a log: a name comes from the disk or from an
// archive, and must not be able to move the cursor, clear the screen or
// change the terminal's state. Returns true when nothing was replaced.
bool maskControls(const char* in, char* out, size_t size);

// How many cells of a terminal the character `cp` takes: 0 for a combining
// mark, a zero-width character or a variation selector (they join the
// character before them), 2 for the wide characters of East Asian scripts,
// their punctuation and full-width forms, and for emoji, else 1. Control
// characters are not asked about (names have them masked as '?').
int terminalCells(uint32_t cp);

}  // namespace zok
