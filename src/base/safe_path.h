// The path policy of extraction: the relative path under which a stored name
// may be written below the destination directory. Shared by zok's extraction
// and the self-extracting modules.
#pragma once
#include "base/limits.h"

namespace zok {

// The relative path under which a stored name (in-memory form, '/'
// separators) is written: a drive prefix ("C:"), leading separators, empty
// components and "." and ".." components are removed, and a '\' that a
// name may still hold counts as a separator too. With `strip_paths` only the
// last component is kept. Returns false when nothing is left (the entry
// cannot be written) or the result does not fit `out`.
bool safeRelativePath(const char* stored, bool strip_paths, char (&out)[kPathBuffer]);

// True when `name` holds a line end (CR or LF). Such a name cannot stand in
// a list of names, one a line, nor be named back from one: zok leaves it out
// of every selection (adding and extracting) and the self-extracting
// programs do not extract it, each with a line naming it.
bool nameHasLineEnd(const char* name);

}  // namespace zok
