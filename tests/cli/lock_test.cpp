// The k command: an archive locked in place refuses every change while it can
// still be listed, tested and extracted; -tk keeps its time and -rr adds a
// recovery record behind the locked header.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"

namespace {

using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::runZokIn;
using zoktest::ScratchDir;

class Lock : public ::testing::Test {
 protected:
  RunResult zok(const std::vector<std::string>& args, int code) {
    SCOPED_TRACE(args[0]);
    return runZokIn(dir, args, code);
  }
  time_t mtime(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(dir.at(name).c_str(), &st), 0);
    return st.st_mtime;
  }
  ScratchDir dir;
};

TEST_F(Lock, ALockedArchiveRefusesChangesButCanBeRead) {
  dir.write("a.txt", "alpha text");
  dir.write("b.txt", "beta text");
  zok({"a", "-y", "arc.zok", "*.txt"}, 0);
  EXPECT_NE(zok({"k", "arc.zok"}, 0).out.find("locking archive"), std::string::npos);
  EXPECT_NE(zok({"l", "arc.zok"}, 0).out.find("*LOCKED*"), std::string::npos);
  const std::string locked = dir.read("arc.zok");
  const RunResult d = zok({"d", "arc.zok", "a.txt"}, 10);
  EXPECT_NE(d.out.find("Modify of locked archives impossible."), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("Create new archive to do so."), std::string::npos) << d.out;
  zok({"a", "-y", "arc.zok", "a.txt"}, 10);
  EXPECT_EQ(dir.read("arc.zok"), locked);
  zok({"t", "arc.zok"}, 0);
  zok({"x", "-y", "arc.zok", dir.at("out") + "/"}, 0);
  EXPECT_EQ(dir.read("out/a.txt"), "alpha text");
  EXPECT_EQ(dir.read("out/b.txt"), "beta text");
  // Locking again changes nothing.
  zok({"k", "arc.zok"}, 0);
  EXPECT_EQ(dir.read("arc.zok"), locked);
}

TEST_F(Lock, KeepsTheArchiveTimeAndAddsARecoveryRecord) {
  dir.write("a.txt", std::string(5000, 'x'));
  zok({"a", "-y", "arc.zok", "a.txt"}, 0);
  const std::string plain = dir.read("arc.zok");
  struct utimbuf old_time {1000000000, 1000000000};
  ASSERT_EQ(utime(dir.at("arc.zok").c_str(), &old_time), 0);
  zok({"k", "-tk", "-rr", "arc.zok"}, 0);
  EXPECT_EQ(mtime("arc.zok"), 1000000000);
  const std::string locked = dir.read("arc.zok");
  EXPECT_GT(locked.size(), plain.size());
  // The record covers the locked archive: a damaged byte is mended.
  std::string damaged = locked;
  damaged[plain.size() / 2] ^= 0x55;
  dir.write("arc.zok", damaged);
  zok({"r", "arc.zok"}, 0);
  EXPECT_EQ(dir.read("REPAIRED.ZOK"), locked);
  // Without -tk the lock stamps the file anew.
  zok({"a", "-y", "new.zok", "a.txt"}, 0);
  ASSERT_EQ(utime(dir.at("new.zok").c_str(), &old_time), 0);
  zok({"k", "new.zok"}, 0);
  EXPECT_NE(mtime("new.zok"), 1000000000);
}

// Locking an archive that has a recovery record, or with -rr, leaves a
// record that covers the locked header: damage where the lock flag stands is
// repaired into the locked archive, not into an unlocked copy.
TEST_F(Lock, TheRecordIsRenewedWithTheLock) {
  const struct {
    const char* what;
    std::vector<std::string> make;  // the archive before locking
    std::vector<std::string> lock;
  } cases[] = {
      {"k on an archive with a record", {"a", "-rr", "arc.zok", "a.txt"}, {"k", "arc.zok"}},
      {"k -rr on an archive without one", {"a", "arc.zok", "a.txt"}, {"k", "-rr", "arc.zok"}},
      {"k -rr on an archive with one", {"a", "-rr", "arc.zok", "a.txt"}, {"k", "-rr", "arc.zok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(dir.at("arc.zok").c_str());
    std::remove(dir.at("REPAIRED.ZOK").c_str());
    dir.write("a.txt", std::string(30000, 'x') + "end");
    zok(c.make, 0);
    zok(c.lock, 0);
    const std::string locked = dir.read("arc.zok");
    EXPECT_NE(zok({"l", "arc.zok"}, 0).out.find("*LOCKED*"), std::string::npos);
    // Not damaged: the record matches the locked archive.
    zok({"r", "arc.zok"}, 10);
    EXPECT_FALSE(dir.exists("REPAIRED.ZOK"));
    // The flags of the MainHeader, damaged.
    std::string damaged = locked;
    damaged[5] = static_cast<char>(damaged[5] ^ 0x5A);
    dir.write("arc.zok", damaged);
    zok({"r", "arc.zok"}, 0);
    EXPECT_TRUE(dir.read("REPAIRED.ZOK") == locked);
    zok({"t", "REPAIRED.ZOK"}, 0);
  }
}

}  // namespace
