// The platform's directories: the search of a directory's entries by mask,
// and the work on single names inside a directory handle that never follows
// a symbolic link. Conventions as in system/platform.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// closed with closeFile.

// Opens the directory `relative` below the directory `base` (followed as
// given: the user chose it) and returns its handle, or -1. `relative` holds
// names separated by '/' ("" is `base` itself); each is opened from the one
// before it without following a link, and with `create` a missing one is
// made (0777 less umask). Fails with ELOOP when a name on the way is a
// symbolic link, ENOTDIR when it is something else than a directory, EINVAL
// for a "." or ".." name.
int openDirBelow(const char* base, const char* relative, bool create);

// The directories of one path below a base directory, kept open from one
// call to the next, so that a walk of many names in few directories (an
// extraction, in the archive's order) opens each directory once instead of
// every directory on the path of every name. Each is opened from the one
// above it without following a link, as openDirBelow opens them, and a
// handle once open stays that very directory: a link planted later in the
// place of a directory already open is never gone through (what is made
// there goes into the directory itself, wherever it has been moved), and
// one planted on a part of the path not open yet is found as openDirBelow
// finds it. Only the directories of the path last asked for stay open, so
// a directory the caller removes inside the one returned (the only place
// it works in) is never one of them. Not copyable; closes what it holds
// when it goes.
class DirectoryChain {
 public:
  DirectoryChain() = default;
  DirectoryChain(const DirectoryChain&) = delete;
  DirectoryChain& operator=(const DirectoryChain&) = delete;
  ~DirectoryChain() { forget(); }

  // The handle of the directory `relative` below `base`, opened (and with
  // `create` made) as openDirBelow does, or -1 with errno as openDirBelow
  // sets it. The chain owns the handle: it stays open until the next call
  // of open or forget, and the caller never closes it. Another `base` than
  // the one held starts the chain anew.
  int open(const char* base, const char* relative, bool create);

  // True when the chain holds `base` open (the same text as given to open).
  bool holdsBase(const char* base) const;

  // Closes every handle; the next open starts from the base again.
  void forget();

 private:
  // Closes the directories from `depth` on (0: all below the base).
  void dropFrom(size_t depth);

  struct Level {
    std::string name;  // the directory's name inside the one above it
    int handle;        // open on that directory
  };
  std::string base_;           // the base as given to open
  int base_handle_ = -1;       // open on the base, or -1
  std::vector<Level> levels_;  // the path last asked for, outermost first
};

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
// the name exists in any form, a link included. Counts as an openFile call
// for FaultPlan::open_fail_after.
int createFileAt(int dir, const char* name);

// As createFileAt, the new file taking at once the permission bits that
// setHandleAttributes gives for `attributes` (the stored ones less the
// umask, or the read-only bit applied to 0666 less the umask), so that no
// call is needed for them once it is written. Its handle still writes a
// file whose bits deny writing.
int createFileAt(int dir, const char* name, uint32_t attributes);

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
