#include "archive/archive_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/run_state.h"
#include "support/fresh_state.h"
#include "support/scratch_dir.h"
#include "system/platform.h"

namespace zok {
namespace {

class ArchiveLock : public ::testing::Test {
 protected:
  void TearDown() override {
    releaseArchiveLock(locks);
    endArchiveHold(locks);
  }
  // A lock that another process would hold: a handle of its own.
  int holdLock(const std::string& path, int how) {
    const int handle = open(path.c_str(), O_RDONLY);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(flock(handle, how), 0);
    return handle;
  }
  // Whether another process could take an exclusive lock on the name now.
  bool freeForAWriter(const std::string& path) {
    const int handle = open(path.c_str(), O_RDONLY);
    const bool free = flock(handle, LOCK_EX | LOCK_NB) == 0;
    close(handle);
    return free;
  }
  zoktest::FreshState fresh;
  zoktest::ScratchDir dir;
  ArchiveLocks locks;
};

TEST_F(ArchiveLock, IsHeldUntilReleasedAndSharedByReaders) {
  const std::string arc = dir.write("arc.zok", "archive");
  ASSERT_TRUE(lockArchive(locks, arc.c_str(), true));
  EXPECT_TRUE(archiveLockHeld(locks));
  EXPECT_FALSE(freeForAWriter(arc));
  releaseArchiveLock(locks);
  EXPECT_FALSE(archiveLockHeld(locks));
  EXPECT_TRUE(freeForAWriter(arc));

  const int reader = holdLock(arc, LOCK_SH);
  EXPECT_TRUE(lockArchive(locks, arc.c_str(), false));
  EXPECT_EQ(RunState, StateOk);
  close(reader);
}

TEST_F(ArchiveLock, ASecondWriterIsRefusedAfterTheWait) {
  const std::string arc = dir.write("arc.zok", "archive");
  const int writer = holdLock(arc, LOCK_EX);
  for (const bool exclusive : {true, false}) {
    RunState = StateOk;
    EXPECT_FALSE(lockArchive(locks, arc.c_str(), exclusive));
    EXPECT_EQ(RunState, StateOpenError);
    EXPECT_FALSE(archiveLockHeld(locks));
  }
  close(writer);
}

// Nothing to lock: the archive's own opening reports what is wrong.
TEST_F(ArchiveLock, AMissingFileIsLeftToTheOpening) {
  EXPECT_TRUE(lockArchive(locks, dir.at("none.zok").c_str(), true));
  EXPECT_FALSE(archiveLockHeld(locks));
  EXPECT_FALSE(dir.exists("none.zok"));
}

// An archive about to be made is created empty and locked at once, in place
// of whatever stood at its name: a link is replaced, never followed.
TEST_F(ArchiveLock, ANewArchiveIsCreatedFreshAndLocked) {
  const std::string victim = dir.write("outside/victim", "victim");
  symlink(victim.c_str(), dir.at("linked.zok").c_str());
  symlink(dir.at("outside/absent").c_str(), dir.at("dangling.zok").c_str());
  dir.write("old.zok", "old archive");
  for (const char* name : {"new.zok", "linked.zok", "dangling.zok", "old.zok"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(createLockedArchive(locks, dir.at(name).c_str(), platform::TakenName::Replace), CreateResult::Created);
    EXPECT_TRUE(archiveLockHeld(locks));
    EXPECT_FALSE(freeForAWriter(dir.at(name)));
    struct stat st {};
    ASSERT_EQ(lstat(dir.at(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.read(name), "");
    releaseArchiveLock(locks);
  }
  EXPECT_EQ(dir.read("outside/victim"), "victim");
  EXPECT_FALSE(dir.exists("outside/absent"));
}

// A name taken meanwhile is another process's archive; an old file still in
// use is waited for and then left alone.
TEST_F(ArchiveLock, ANewArchiveTakesNoNameInUse) {
  symlink(dir.at("absent").c_str(), dir.at("dangling.zok").c_str());
  EXPECT_EQ(createLockedArchive(locks, dir.at("dangling.zok").c_str(), platform::TakenName::Refuse), CreateResult::Refused);
  EXPECT_EQ(RunState, StateOpenError);
  EXPECT_FALSE(dir.exists("absent"));

  RunState = StateOk;
  const std::string arc = dir.write("arc.zok", "in use");
  const int reader = holdLock(arc, LOCK_SH);
  EXPECT_EQ(createLockedArchive(locks, arc.c_str(), platform::TakenName::Replace), CreateResult::Refused);
  EXPECT_EQ(RunState, StateOpenError);
  EXPECT_EQ(dir.read("arc.zok"), "in use");
  close(reader);
}

// The writer that held the lock saved a new archive under the name while
// this one waited: the new file is the one locked in the end.
TEST_F(ArchiveLock, AnArchiveReplacedDuringTheWaitIsLockedAnew) {
  const std::string arc = dir.write("arc.zok", "old");
  const int writer = holdLock(arc, LOCK_EX);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string replacement = dir.write("fresh.tmp", "new");
    std::rename(replacement.c_str(), arc.c_str());
    close(writer);
  });
  EXPECT_TRUE(lockArchive(locks, arc.c_str(), true));
  other.join();
  EXPECT_EQ(RunState, StateOk);
  EXPECT_FALSE(freeForAWriter(arc));
}

// The driver's hold over a command: the opening's own lock calls on the
// same file take nothing more and give nothing back; a shared hold becomes
// exclusive when a change asks for it; only the end of the hold frees it.
TEST_F(ArchiveLock, AHoldLastsTheWholeCommand) {
  const std::string arc = dir.write("arc.zok", "archive");
  const std::string other = dir.write("other.zok", "archive");
  ASSERT_TRUE(holdArchive(locks, arc.c_str(), false));
  EXPECT_TRUE(archiveLockHeld(locks));
  EXPECT_FALSE(freeForAWriter(arc));
  EXPECT_TRUE(lockArchive(locks, arc.c_str(), false));
  releaseArchiveLock(locks);
  EXPECT_TRUE(archiveLockHeld(locks));
  EXPECT_FALSE(freeForAWriter(arc));
  // Made exclusive: another reader now has to wait.
  EXPECT_TRUE(lockArchive(locks, arc.c_str(), true));
  releaseArchiveLock(locks);
  const int reader = open(arc.c_str(), O_RDONLY);
  EXPECT_NE(flock(reader, LOCK_SH | LOCK_NB), 0);
  close(reader);
  // Another file is locked on its own, beside the hold.
  EXPECT_TRUE(lockArchive(locks, other.c_str(), true));
  EXPECT_FALSE(freeForAWriter(other));
  releaseArchiveLock(locks);
  EXPECT_TRUE(freeForAWriter(other));
  EXPECT_FALSE(freeForAWriter(arc));
  endArchiveHold(locks);
  EXPECT_FALSE(archiveLockHeld(locks));
  EXPECT_TRUE(freeForAWriter(arc));
  EXPECT_EQ(RunState, StateOk);

  // A hold waits for a writer and is refused like any lock.
  const int writer = holdLock(arc, LOCK_EX);
  EXPECT_FALSE(holdArchive(locks, arc.c_str(), false));
  EXPECT_EQ(RunState, StateOpenError);
  EXPECT_FALSE(archiveLockHeld(locks));
  close(writer);
}

}  // namespace
}  // namespace zok
