// The advisory lock that keeps two processes from changing one archive at
// the same time. A process that changes an archive holds an exclusive lock
// on it from opening to closing; a process that only reads it holds a
// shared one, so it never reads an archive that is half appended to. The
// lock is taken on the archive file itself (through a symbolic link, on the
// file it leads to) with a handle of its own, so the writer may close and
// open its own handles while it works.
//
// The handles live in ArchiveLocks: the driver owns those of a command
// (it takes the hold before anything of the archive is read and hands the
// locks to the archive's session); a session made without them (a test, a
// fuzz harness) has locks of its own.
#pragma once
#include "system/platform.h"

namespace zok {

// How long a process waits for another one to release the archive before
// it gives up, in milliseconds, and how often it looks again.
constexpr int kArchiveLockWaitMs = 2000;
constexpr int kArchiveLockPollMs = 100;

// The lock handles of one command: the lock of the archive that is open and
// the hold of the command over it. Both are closed when the lock goes.
struct ArchiveLocks {
  ArchiveLocks() = default;
  ~ArchiveLocks();
  ArchiveLocks(const ArchiveLocks&) = delete;
  ArchiveLocks& operator=(const ArchiveLocks&) = delete;

  int lock_handle = -1;
  int hold_handle = -1;
  bool hold_exclusive = false;
};

// Takes the lock of the archive `name` (absolute): exclusive when the
// archive is to be changed, shared when it is only read; a lock held from an
// earlier archive is released first. When another process holds a lock that
// conflicts, waits up to kArchiveLockWaitMs (a break ends the wait); when
// the archive was replaced by another process meanwhile, the new file is
// locked instead. Returns true once the lock is held, and also when there is
// nothing to lock (the file cannot be opened: opening the archive then says
// why) or the file system keeps no locks. Returns false after a break during
// the wait, or after showing "Archive is in use by another process:" with
// the name and setting RunState to 5 when the wait ran out.
bool lockArchive(ArchiveLocks& lock, const char* name, bool exclusive);

// What createLockedArchive found.
enum class CreateResult {
  Created,  // the new, empty file stands at the name and is locked
  Refused,  // shown: in use by another process (RunState 5), or a break
  Failed,   // not shown: the name could not be created (errno tells why)
};

// Creates the new archive `name` (absolute) as an empty file of its own and
// holds the exclusive lock on it, so that it is locked before it is
// written. With TakenName::Replace what stands at the name is the old file
// the user agreed to replace: the processes using it are waited for as by
// lockArchive, then it is removed (a symbolic link itself, never the file
// it leads to). Nothing is ever created or written through a link. A name
// that another process takes meanwhile is an archive in use by another.
CreateResult createLockedArchive(ArchiveLocks& lock, const char* name, platform::TakenName taken);

// True when `handle` is open on the file createLockedArchive created and
// locked (the same device and inode), so a name swapped meanwhile is seen.
bool handleIsLockedArchive(const ArchiveLocks& lock, int handle);

// Releases the lock taken by lockArchive. Harmless when none is held. A
// hold (below) stays.
void releaseArchiveLock(ArchiveLocks& lock);

// True while this process holds an archive lock (taken by lockArchive or
// held by holdArchive).
bool archiveLockHeld(const ArchiveLocks& lock);

// Locks the archive `name` for the whole of one command, before anything of
// it is read (the look at what the file is, its directory, the selection):
// exclusive for a command that changes it, shared for one that only reads
// it, so that a reader never sees an archive half appended to. Waits and
// refuses as lockArchive does. While the hold lasts, lockArchive on the same
// file asks for nothing more (a shared hold is made exclusive when a change
// asks for it) and releaseArchiveLock leaves the hold alone. Returns what
// lockArchive returns.
bool holdArchive(ArchiveLocks& lock, const char* name, bool exclusive);

// Ends the hold; the lock goes unless lockArchive took one of its own.
void endArchiveHold(ArchiveLocks& lock);

}  // namespace zok
