// The path policy of extraction (the relative path under which a stored name
// may be written below the destination directory) and the stored form of a
// path being added: one normaliser serves both. Shared by zok and the
// self-extracting modules.
#pragma once
#include "base/limits.h"

namespace zok {

// How normalisePath reads a path.
struct PathRules {
  bool backslash_separates = false;  // '\' is a separator as '/' is
  bool drop_drive = false;           // leading drive prefixes ("C:") go
  bool last_component_only = false;  // only the last component stays
};

enum class NormalisedPath {
  Ok,       // `out` holds the path, not empty
  Empty,    // nothing is left
  TooLong,  // the components that fitted before the first that did not
};

// Writes the components of `path` to `out` joined by single '/': leading,
// repeated and trailing separators, empty components and "." and ".."
// components are dropped, and so is a drive prefix when the rules say so.
// `out` is NUL-terminated whatever the result.
NormalisedPath normalisePath(const char* path, PathRules rules, char (&out)[kPathBuffer]);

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
