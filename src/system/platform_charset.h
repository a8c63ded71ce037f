// The platform's character sets: UTF-8 (file system, terminal) and code page
// 437 (console texts, names stored in archives). Every routine writes a
// NUL-terminated result into `out` of `size` bytes (size >= 1) and never past
// it; a result that does not fit is cut at a character boundary. `in` and
// `out` must not overlap.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/code_page.h"

namespace zok::platform {

// cp437ToUtf8, fromStoredName and looksLikeUtf8 (base/code_page.h) are used
// here as well.
using zok::cp437ToUtf8;

// The code page 437 byte of a code point, or -1 when the code page lacks it.
int cp437FromCodePoint(uint32_t cp);

// UTF-8 text to code page 437. Characters the code page lacks, and bytes that
// are not valid UTF-8, become '?'. Returns true when nothing was replaced.
bool utf8ToCp437(const char* in, char* out, size_t size);

// The form of a name stored in an archive: code page 437 when every character
// exists there, otherwise the UTF-8 bytes unchanged (so nothing is lost).
void toStoredName(const char* utf8_name, char* out, size_t size);

using zok::fromStoredName;
using zok::isValidUtf8;
using zok::looksLikeUtf8;

using zok::maskControls;

}  // namespace zok::platform
