// What the selection's modules share and nothing outside them uses: the end
// of an entry, the width of names in notices, and small helpers of the list
// (selection.cpp), its lookup (selection_lookup.cpp) and its list files
// (selection_file.cpp).
#pragma once
#include <cstddef>

#include "base/limits.h"

namespace zok {

// Each entry ends in two zero bytes; in the list file they are CR LF.
constexpr size_t kEntryEndBytes = 2;
// The first block of a selection being built; it doubles as names come.
constexpr size_t kFirstSelectionBytes = 64 * 1024;
// Names shown in notices are cut to this many columns.
constexpr size_t kShownNameColumns = 46;

// Shows `line1` with a name (in-memory form) shortened to `columns`.
void errorWithName(const char* line1, const char* name, size_t columns);

// `directory_part` followed by `name` into `out`; false when that does not fit.
bool joinPath(char (&out)[kPathBuffer], const char* directory_part, const char* name);

// True when `path` is a directory (links followed).
bool isDirectory(const char* path);

// Releases the buffer and empties the list (the counters stay).
void freeBuffer();

// Releases the tables of the stored lookup without touching the list.
void dropStoredLookup();

}  // namespace zok
