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

// Shows that the archive is in use and sets RunState 5.
bool refuse(const char* name) {
  if (RunState == 0) {
    ErrorBox(Msg(MsgId::ArchiveIsInUseByAnother), ShownName(name, kInUseNameColumns).text);
    RunState = StateOpenError;
  }
  return false;
}

}  // namespace

bool lockArchive(const char* name, bool exclusive) {
  releaseArchiveLock();
  int waited = 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    const int handle = platform::openFile(name, platform::kRead);
    if (handle < 0) return true;
    while (platform::tryLockFile(handle, exclusive) != 0) {
      if (!platform::isLockBusy(errno)) {
        // This file system keeps no locks: go on without one.
        platform::closeFile(handle);
        return true;
      }
      if (waited >= kArchiveLockWaitMs || CheckBreak() != 0) {
        platform::closeFile(handle);
        return refuse(name);
      }
      platform::sleepMs(kArchiveLockPollMs);
      waited += kArchiveLockPollMs;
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

bool archiveLockHeld() { return lockHandle >= 0; }

}  // namespace zok
