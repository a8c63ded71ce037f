// File selection: the ordered list of names an operation works through.
//
// The selection is built in memory from the file masks of the command line
// (settings.FileMaskList), minus the exclusions (settings.ExcludeList), from
// the disk (the current directory) or from inside an archive; it is then
// saved to the temporary list file (TempFile of archive/temp_files.h) as CR LF
// lines and read back name by name (nextListName) or as a whole
// (loadSelection). Names are in their in-memory form (UTF-8, '/').
//
// Here: the list itself, its building and the checks of every name found,
// the stored form of a path (storedName) and the mask checks. The walk over
// the disk is in operations/disk_walk.h; finding and removing entries of a
// loaded selection in operations/selection_lookup.h; the temporary list
// file (saving, loading, the solid order, passes over the saved list, the
// -ep name-collision check) and the reader of the user's list files in
// operations/selection_file.h. The mask matcher is base/mask_match.h.
//
// Failure convention: a routine that fails shows its message, sets RunState
// and returns false.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/limits.h"
#include "base/mask_match.h"
#include "system/platform_files.h"

namespace zok {

// Date filters: the OperationMode values for a destination directory.
enum : int {
  kNoDateFilter = 0,
  kDateFresh = 2,   // only files whose destination exists and is older
  kDateUpdate = 3,  // only files whose destination is missing or older
};

// What addName compares a name with, besides the masks. Empty texts switch
// a check off. Given to buildSelection for the one build.
struct SelectionChecks {
  // Adding to an archive: its absolute name. That file, the temporary
  // archive and the temporary list file are never selected, whatever path
  // or link leads to them (they are recognised by device and inode).
  char own_archive[kPathBuffer] = {};
  // The name of the archive's temporary archive as its session holds it
  // (ArchiveSession::temp_archive_name, read as it stands at each name).
  const char* temp_archive = "";
  // Date filter: the destination directory the names are compared in.
  char destination_dir[kPathBuffer] = {};
  // A move's delete phase: the full path of the destination. A selected
  // directory that holds it refuses the deletion (RunState 10).
  char move_destination[kPathBuffer] = {};
  // The names are an archive's entries: each stands for itself, also when
  // nothing of it is left as a path (".", a lone separator), so that the
  // operation can name it rather than pass it over in silence.
  bool entry_names = false;
};

// A hash index over the names of the list, for the duplicate check of a
// build: without it every name of the second and later masks would be
// compared with every name before it. Built when the check is switched on,
// kept up to date by addName, dropped at the end of the build. Slots hold an
// entry's offset in the buffer plus 1 (0: empty); offsets stay valid because
// a build only appends.
struct SelectionNameIndex {
  uint32_t* slots = nullptr;  // ListAlloc block of `size` slots
  size_t size = 0;            // a power of two
  size_t used = 0;
  bool active = false;        // false: the check compares with every entry
};

// A file the build must never select (the archive's own file, the temporary
// archive, the temporary list file), recognised by what it is on disk
// (device and inode): its identity is looked up again only when its name
// changed or it did not exist yet.
struct SelectionOwnFile {
  char path[kPathBuffer] = {};
  platform::FileIdentity identity;
};

// A lookup of the loaded list by stored form, for a walk over an archive's
// entries that takes names out of the list as it goes (beginStoredLookup).
// Entries are numbered in list order. Lookups search sorted tables instead
// of comparing with every entry, and removals only mark an entry: the gaps
// are closed in one pass at the end, so that neither costs a walk over the
// whole list. Every table is a ListAlloc block of `count` elements.
struct SelectionStoredLookup {
  bool active = false;
  size_t count = 0;
  uint32_t* offsets = nullptr;    // entry i begins at buffer + offsets[i] (rising)
  char* forms = nullptr;          // the stored forms, each ending in a zero byte
  uint32_t* form_at = nullptr;    // entry i's stored form begins at forms + form_at[i]
  uint32_t* by_form = nullptr;    // entry numbers ordered by stored form, then number
  uint32_t* by_name = nullptr;    // entry numbers ordered by name, then number
  uint8_t* removed = nullptr;     // 1: entry i has been taken out
};

// The selection. Entries lie one after the other in `buffer`, each a name
// followed by two zero bytes (which become CR LF in the list file).
struct SelectionList {
  char* buffer = nullptr;  // ListAlloc block of `capacity` bytes (outside the budget)
  size_t capacity = 0;
  size_t end = 0;          // bytes in use
  int count = 0;           // entries
  bool modified = false;   // entries were added or removed since loading
  uint64_t total_size = 0; // bytes of the selected files (for the progress)
  // Set after the first mask has been walked: a name already in the list is
  // not added again.
  bool duplicate_check = false;
  int date_filter = kNoDateFilter;
  SelectionChecks checks;
  // The build in progress takes settings.ExcludeList into account (not so
  // for the whole-tree selections).
  bool with_exclusions = true;
  // The build's index for the duplicate check, and the identities of the
  // files it must not select (looked up afresh for each build: replacing the
  // archive gives it a new inode).
  SelectionNameIndex name_index;
  SelectionOwnFile own_files[3];
  // The batch lookup of a walk over an archive's entries (beginStoredLookup).
  SelectionStoredLookup stored_lookup;

  // The first entry, or nullptr when the list is empty or not loaded.
  const char* first() const { return end != 0 ? buffer : nullptr; }
  // The entry after `entry`, or nullptr.
  const char* next(const char* entry) const;
  // The entry equal to `name` (bytes compared), or nullptr.
  const char* find(const char* name) const;
  // Makes room for `bytes` more at the end, growing the buffer (entries may
  // move). False when the machine cannot deliver it (nothing shown, nothing
  // changed).
  bool reserve(size_t bytes);
  // Appends `name` without any check, growing the buffer as needed; adds
  // `size` to the total. False when memory ran out (nothing shown, nothing
  // changed).
  bool append(const char* name, uint64_t size);
  // Removes the entry `entry` (a pointer returned by first/next/find) and
  // closes the gap.
  void remove(const char* entry);
};

// The one selection of the process.
extern SelectionList selection;

// ---------------------------------------------------------------------------
// Building

// Builds the selection from settings.FileMaskList on the disk (masks
// relative to the current directory) and saves it (unsorted). Names
// beginning with '.' are ordinary (hidden) files here and are selected like
// any other; only "." and ".." are never names of their own. With
// `directories_first` a directory comes before its contents, else after.
// `checks` (nullptr: none) are copied into selection.checks for this build.
// Returns true unless RunState was set (out of memory, a move into itself, a
// break).
bool buildSelection(bool directories_first, int date_filter,
                    const SelectionChecks* checks = nullptr);

// The same from inside the archive `archive_name`: every entry whose name
// matches a mask goes through addName. An archive that cannot be read shows
// "Is no ZOK archive:" with its name and sets RunState 10.
bool buildSelectionInArchive(const char* archive_name, int date_filter,
                             const SelectionChecks* checks = nullptr);

// Selects everything below the current directory (files and directories)
// and saves it. No masks, exclusions or checks apply. For a temporary
// directory that is added to an archive and for archive recreation.
bool buildSelectionOfTree(bool directories_first);

// A build step by step, for builders of their own (the archive walk):
// startSelection drops the old list and its file and takes an empty buffer
// (false: no memory, "Not enough memory to handle file names.", RunState 1); addName for each name; finishSelection
// saves the list, or drops it when RunState is set, and returns success.
bool startSelection(int date_filter, const SelectionChecks* checks);
bool finishSelection();

// The checks and the append of one name found by a walk, in this order:
// duplicate (only with duplicate_check; exact bytes, a leading '/' ignored),
// exclusion (settings.ExcludeList), own files (checks.own_archive), move into
// itself (checks.move_destination: "Second directory is part of first
// directory." / "Delete would effect copied files.", RunState 10), date
// filter, then the append ("Not enough memory to handle file names.",
// RunState 1, when it does not fit). A name that cannot come back as it
// was (it holds CR or LF, which the list file cannot hold, or '\\', the
// separator of stored names, or it is not valid UTF-8) is named in an error
// line and left out (leftOutState() 10); one whose stored form is empty is
// not added, unless checks.entry_names.
// Returns true when the name was added.
bool addName(const char* name, uint64_t size, uint32_t dos_time);

// ---------------------------------------------------------------------------
// Names

// The form in which a path is stored in an archive (in-memory form): "." and
// ".." components and empty components are removed; with settings.ExcludePaths
// only the last component is kept, else leading separators are dropped.
// `out` receives the result (possibly empty).
void storedName(const char* path, char (&out)[kPathBuffer]);

// True when `name` matches a mask of settings.FileMaskList (with
// settings.FullPathMatch) and none of settings.ExcludeList. For walks over an
// archive's entries (listing, comments).
bool masksAccept(const char* name);

// True when `name` matches a mask of settings.FileMaskList (with
// settings.FullPathMatch); exclusions play no part.
bool masksSelect(const char* name);

// True when `name` matches a mask of settings.ExcludeList (each taken without
// a leading '/').
bool isExcluded(const char* name);

}  // namespace zok
