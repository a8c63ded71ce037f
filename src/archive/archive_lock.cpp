#include "archive/archive_lock.h"

#include <cerrno>

#include "console/catalog.h"
#include "console/console.h"
#include "base/run_state.h"
#include "system/platform.h"

namespace zok {
namespace {

constexpr size_t kInUseNameColumns = 26;
// A name that leads to a different file after each lock means other
// processes keep replacing the archive; after this many rounds the wait is
// over as well.
constexpr int kMaxRounds = 100;

// Shows that the archive is in use and sets RunState 5.
bool refuse(const char* name) {
  if (RunState == 0) {
    ErrorBox(Msg(MsgId::ArchiveIsInUseByAnother), ShownName(name, kInUseNameColumns).text);
    RunState = StateOpenError;
  }
  return false;
}

enum class LockWait { Locked, NoLocks, Refused };

// Takes the lock of `exclusive` kind on `handle`, waiting up to
// kArchiveLockWaitMs in all (counted in `waited`) while another process
// holds one that conflicts.
LockWait waitForLock(int handle, bool exclusive, int& waited) {
  while (platform::tryLockFile(handle, exclusive) != 0) {
    // This file system keeps no locks: go on without one.
    if (!platform::isLockBusy(errno)) return LockWait::NoLocks;
    if (waited >= kArchiveLockWaitMs || CheckBreak() != 0) return LockWait::Refused;
    platform::sleepMs(kArchiveLockPollMs);
    waited += kArchiveLockPollMs;
  }
  return LockWait::Locked;
}

// True when the hold covers a lock of `exclusive` kind on the file `name`
// leads to; a shared hold asked for more is made exclusive (false when that
// cannot be had: RunState says why).
bool holdCovers(ArchiveLocks& lock, const char* name, bool exclusive, bool& refused) {
  refused = false;
  if (lock.hold_handle < 0 || !platform::handleIsName(lock.hold_handle, name)) return false;
  if (!exclusive || lock.hold_exclusive) return true;
  int waited = 0;
  switch (waitForLock(lock.hold_handle, true, waited)) {
    case LockWait::Locked: lock.hold_exclusive = true; return true;
    case LockWait::NoLocks: return true;
    case LockWait::Refused: break;
  }
  refused = true;
  return false;
}

}  // namespace

ArchiveLocks::~ArchiveLocks() {
  if (lock_handle >= 0) platform::closeFile(lock_handle);
  if (hold_handle >= 0) platform::closeFile(hold_handle);
}

bool lockArchive(ArchiveLocks& lock, const char* name, bool exclusive) {
  releaseArchiveLock(lock);
  bool refused = false;
  if (holdCovers(lock, name, exclusive, refused)) return true;
  if (refused) return refuse(name);
  int waited = 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    const int handle = platform::openFile(name, platform::kRead);
    if (handle < 0) return true;
    const LockWait wait = waitForLock(handle, exclusive, waited);
    if (wait != LockWait::Locked) {
      platform::closeFile(handle);
      return wait == LockWait::NoLocks ? true : refuse(name);
    }
    // The process that held the lock may have saved a new archive under the
    // name meanwhile: the file locked is then no longer the archive.
    if (platform::handleIsName(handle, name)) {
      lock.lock_handle = handle;
      return true;
    }
    platform::closeFile(handle);
  }
  return refuse(name);
}

CreateResult createLockedArchive(ArchiveLocks& lock, const char* name, platform::TakenName taken) {
  // The old file's readers and writer finish with it first.
  if (taken == platform::TakenName::Replace && !lockArchive(lock, name, true)) return CreateResult::Refused;
  releaseArchiveLock(lock);
  const int handle = platform::createFile(name, platform::kWrite, taken);
  if (handle < 0) {
    if (errno != EEXIST) return CreateResult::Failed;
    // Another process made a file of that name meanwhile.
    refuse(name);
    return CreateResult::Refused;
  }
  if (platform::tryLockFile(handle, true) != 0 && platform::isLockBusy(errno)) {
    platform::closeFile(handle);
    refuse(name);
    return CreateResult::Refused;
  }
  // Kept open also where the file system keeps no locks: the handle tells
  // which file was created.
  lock.lock_handle = handle;
  return CreateResult::Created;
}

bool handleIsLockedArchive(const ArchiveLocks& lock, int handle) {
  return lock.lock_handle >= 0 && platform::sameOpenFile(handle, lock.lock_handle);
}

void releaseArchiveLock(ArchiveLocks& lock) {
  if (lock.lock_handle < 0) return;
  platform::closeFile(lock.lock_handle);
  lock.lock_handle = -1;
}

bool archiveLockHeld(const ArchiveLocks& lock) { return lock.lock_handle >= 0 || lock.hold_handle >= 0; }

bool holdArchive(ArchiveLocks& lock, const char* name, bool exclusive) {
  endArchiveHold(lock);
  const bool locked = lockArchive(lock, name, exclusive);
  // The lock just taken becomes the hold.
  lock.hold_handle = lock.lock_handle;
  lock.hold_exclusive = exclusive;
  lock.lock_handle = -1;
  return locked;
}

void endArchiveHold(ArchiveLocks& lock) {
  if (lock.hold_handle < 0) return;
  platform::closeFile(lock.hold_handle);
  lock.hold_handle = -1;
}

}  // namespace zok
