// Finding and removing entries of the loaded selection (the list of
// operations/selection.h): by stored form, by entry and by tree, and the
// batch index that keeps a walk over an archive's entries near-linear.
#pragma once

namespace zok {

// Removes one entry and closes the gap; the size of the file it names (looked
// up on disk) leaves the total. (While a stored lookup is active, see
// beginStoredLookup, these two only mark the entries.)
void removeName(const char* entry);
// Removes every entry equal to `name` or below it (`name` followed by '/'),
// taking the sizes of the removed files off the total.
void removeTree(const char* name);

// The selection entry whose stored form equals `stored` (bytes compared: the
// file system is case-sensitive), or nullptr. The selection must be loaded.
// Among entries of the same stored form the first in list order is found.
const char* findSelected(const char* stored);

// A batch lookup for a walk over an archive's entries against the loaded
// selection. beginStoredLookup indexes the stored forms and names of the
// list once; while it is active, findSelected searches the index, and
// removeName and removeTree take entries out by marking them (count, total
// and `modified` change at once) instead of closing each gap, so that the
// walk stays near-linear for long lists. first/next/find still see the
// marked entries meanwhile. endStoredLookup closes the gaps in one pass,
// keeping the order of the rest; saveSelection does so too, and releasing
// the list drops the index. When memory for the index cannot be had the
// routines work entry by entry as without it.
void beginStoredLookup();
void endStoredLookup();

}  // namespace zok
