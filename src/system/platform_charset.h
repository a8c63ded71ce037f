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

// utf8ToCp437 and toStoredName (base/code_page.h): the conversions that
// the self-extracting programs share.
using zok::utf8ToCp437;
using zok::toStoredName;
using zok::cp437FromCodePoint;

using zok::fromStoredName;
using zok::isValidUtf8;
using zok::looksLikeUtf8;

using zok::maskControls;

}  // namespace zok::platform
