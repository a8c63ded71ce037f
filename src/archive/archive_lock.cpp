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

int lockHandle = -1;
// The hold of the driver over one command, and its kind.
int holdHandle = -1;
bool holdExclusive = false;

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
bool holdCovers(const char* name, bool exclusive, bool& refused) {
  refused = false;
  if (holdHandle < 0 || !platform::handleIsName(holdHandle, name)) return false;
  if (!exclusive || holdExclusive) return true;
  int waited = 0;
  switch (waitForLock(holdHandle, true, waited)) {
    case LockWait::Locked: holdExclusive = true; return true;
    case LockWait::NoLocks: return true;
    case LockWait::Refused: break;
  }
  refused = true;
  return false;
}

}  // namespace

bool lockArchive(const char* name, bool exclusive) {
  releaseArchiveLock();
  bool refused = false;
  if (holdCovers(name, exclusive, refused)) return true;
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
      lockHandle = handle;
      return true;
    }
    platform::closeFile(handle);
  }
  return refuse(name);
}

CreateResult createLockedArchive(const char* name, platform::TakenName taken) {
  // The old file's readers and writer finish with it first.
  if (taken == platform::TakenName::Replace && !lockArchive(name, true)) return CreateResult::Refused;
  releaseArchiveLock();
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
  lockHandle = handle;
  return CreateResult::Created;
}

bool handleIsLockedArchive(int handle) {
  return lockHandle >= 0 && platform::sameOpenFile(handle, lockHandle);
}

void releaseArchiveLock() {
  if (lockHandle < 0) return;
  platform::closeFile(lockHandle);
  lockHandle = -1;
}

bool archiveLockHeld() { return lockHandle >= 0 || holdHandle >= 0; }

bool holdArchive(const char* name, bool exclusive) {
  endArchiveHold();
  const bool locked = lockArchive(name, exclusive);
  // The lock just taken becomes the hold.
  holdHandle = lockHandle;
  holdExclusive = exclusive;
  lockHandle = -1;
  return locked;
}

void endArchiveHold() {
  if (holdHandle < 0) return;
  platform::closeFile(holdHandle);
  holdHandle = -1;
}

}  // namespace zok
