// The platform's directories: the search of a directory's entries by mask,
// and the work on single names inside a directory handle that never follows
// a symbolic link. Conventions as in system/platform.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "system/platform_files.h"

namespace zok::platform {

// One directory search: the entries of a directory that match a pattern,
// one at a time. The search releases what it holds when it ends, at the
// latest when the object goes out of scope. Move-only.
class DirectorySearch {
 public:
  DirectorySearch() = default;
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;
  DirectorySearch(DirectorySearch&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  DirectorySearch& operator=(DirectorySearch&& other) noexcept;
  ~DirectorySearch() { end(); }

  // Starts a search (ending one that runs). `pattern` is a directory part
  // (up to the last '/', none means the current directory) followed by a
  // shell pattern that each name must match whole, with regard to case, as
  // names inside an archive do (matchPattern, base/mask_match.h): "*.*" and
  // "*" match every name. `attributes` selects which hidden, system and
  // directory entries are wanted (an entry carrying one of these bits not
  // in `attributes` is skipped); plain files are always wanted. With
  // kSearchNodes in `attributes` every entry is described as itself (a link
  // is not followed; platform_files.h). "." and ".." are
  // never returned. Matches come in byte order of their names. Returns 0 and
  // the first match, or -1 (ENOENT when nothing matches).
  int first(const char* pattern, uint32_t attributes, FoundFile& found);
  // As first, for a pattern whose mask is a plain name (no wildcards) that
  // names an entry exactly: that entry alone is looked at, without reading
  // the directory, so that many plain names in one directory (a list file)
  // cost one lookup each. When no entry has exactly that name it is first.
  int firstExact(const char* pattern, uint32_t attributes, FoundFile& found);

  // Next match: 0, or -1 with ENOENT when there is none.
  int next(FoundFile& found);

  // Ends the search and releases its state. Harmless when none runs.
  void end();

 private:
  void* state_ = nullptr;  // the names found, owned
};

// ---------------------------------------------------------------------------
// Files below a directory, never through a symbolic link
//
// Extraction writes only below its destination: these routines work on a
// directory handle and a single name inside it, and never follow a link for
// a lookup, a removal, a new file or its permissions. A directory handle is
// closed with CloseFile.

// Opens the directory `relative` below the directory `base` (followed as
// given: the user chose it) and returns its handle, or -1. `relative` holds
// names separated by '/' ("" is `base` itself); each is opened from the one
// before it without following a link, and with `create` a missing one is
// made (0777 less umask). Fails with ELOOP when a name on the way is a
// symbolic link, ENOTDIR when it is something else than a directory, EINVAL
// for a "." or ".." name.
int openDirBelow(const char* base, const char* relative, bool create);

// What a name inside a directory is, the name itself looked at.
enum class NodeKind { None, File, Directory, Link, Other };

// The kind of `name` inside the directory `dir` and its attributes (kAttr*,
// 0 for a link: a link's own permissions mean nothing). A missing name gives
// NodeKind::None and 0. -1 when it cannot be looked at.
int nodeAt(int dir, const char* name, NodeKind& kind, uint32_t& attributes);

// Creates the directory `name` inside `dir` (0777 less umask). 0 / -1.
int makeDirAt(int dir, const char* name);

// Removes `name` inside `dir`: the directory (it must be empty) with
// `directory`, otherwise the name itself (a link, not what it points to).
// 0 / -1.
int removeAt(int dir, const char* name, bool directory);

// Creates `name` inside `dir` as a new, empty file open for writing
// (permissions 0666 less umask) and returns its handle, or -1: EEXIST when
// the name exists in any form, a link included. Counts as an OpenFile call
// for FaultPlan::open_fail_after.
int createFileAt(int dir, const char* name);

// Creates the symbolic link `name` inside `dir` holding `target` (taken as
// it is, relative or absolute: it is never followed here). 0 / -1 (EEXIST
// when the name exists in any form).
int makeLinkAt(int dir, const char* name, const char* target);

// Creates the FIFO `name` inside `dir` with the permission bits stored in
// `attributes` (0777 of them, less the umask; 0666 less the umask without
// stored bits). 0 / -1 (EEXIST when the name exists in any form).
int makeFifoAt(int dir, const char* name, uint32_t attributes);

// Sets the modification (and access) time of `name` inside `dir` from a DOS
// date/time; a link gets its own time, what it points to is not touched.
// 0 / -1.
int setNodeTimeAt(int dir, const char* name, uint32_t dos_date_time);

// Gives the open file or directory `handle` the permission bits stored in
// `attributes` (0777 of them, less the umask: never set-user-ID, set-group-ID
// or sticky); without stored bits, applies the read-only bit as
// SetAttributes does to a name. 0 / -1.
int setHandleAttributes(int handle, uint32_t attributes);

}  // namespace zok::platform
