// Moving bytes between files with the console watching: the reads and writes
// that count in the progress field, and the file copy that moves a finished
// archive to its place (it shows a line and polls CheckBreak).
#pragma once
#include <cstddef>
#include <cstdint>

namespace zok {

struct SaveStep;


// Reads up to `count` bytes. Returns the bytes read, or -1 and sets RunState
// to 6 (read error). A nonzero result is reported to Progress as read bytes,
// and also as done bytes when `counts` is set.
int64_t ReadCounted(int handle, void* buffer, size_t count, bool counts);

// Reports `count` to Progress as written bytes (and done bytes when `counts`
// is set), then writes all of it. Returns `count` or -1 (errno ENOSPC when
// space ran out; platform::isDiskFull).
int64_t WriteCounted(int handle, const void* buffer, size_t count, bool counts);

// CopyOrMoveFile result when the destination's file system cannot hold the
// source; nothing was touched.
constexpr int kCopyNoSpace = 12;

// Copies `source` to `destination`, or moves it when `move` is set, after
// showing the per-file line "copying <source> to <destination>". A move on
// one file system is a rename (an existing destination is replaced at once).
// Otherwise the free space plus an existing destination's size must hold the
// source (else kCopyNoSpace); the copy keeps the source's modification time.
// Returns 0, kCopyNoSpace, or the errno value of the failure (EINTR when
// stopped by CheckBreak). On failure the destination is deleted and the
// source kept; the source is deleted only after a complete copy. A source
// and destination that are the same file give 0 and change nothing.
int CopyOrMoveFile(const char* destination, const char* source, bool move);

// Puts the file `source` in the place of `destination` so that at every
// instant the name leads to a whole file: the old one until the new one
// stands complete. On one file system that is a rename; across file systems
// the source is copied into a new file beside the destination (created
// exclusively, for its owner only), written through to the disk and renamed
// over the destination, and the source is deleted. The new file gets the
// permission bits of the file it replaces, and its owner and group where
// this process may give them (a file that did not exist: those of a new
// file). A destination that is a symbolic link is followed: the file it
// leads to is replaced and the link stays. With ReplaceMode::NewName the
// destination must be a free name: nothing standing there is replaced or
// followed (EEXIST), and the new file gets the permission bits of
// `access_of` (when given). Shows the per-file line "copying <source> to
// <destination>". The final rename is the step that saves the change
// (archive/save_step.h): it is not made after a break, and a break after it
// does not undo it. Returns 0, kCopyNoSpace (the destination's file
// system cannot hold the copy), or the errno value of the failure (EINTR when
// stopped by a break); after a failure the destination is as it was, the
// source is kept and no copy is left behind.
enum class ReplaceMode { Replace, NewName };
int replaceFile(SaveStep& step, const char* destination, const char* source, ReplaceMode mode = ReplaceMode::Replace,
                const char* access_of = nullptr);

}  // namespace zok
