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

bool lockArchive(const char* name, bool exclusive, bool create) {
  releaseArchiveLock();
  int waited = 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    unsigned flags = platform::kRead;
    if (create) flags |= platform::kCreate;
    const int handle = platform::openFile(name, flags);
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

void releaseArchiveLock() {
  if (lockHandle < 0) return;
  platform::closeFile(lockHandle);
  lockHandle = -1;
}

bool archiveLockHeld() { return lockHandle >= 0; }

}  // namespace zok
