// Names below a directory handle: the chain of directories kept open from
// one name to the next, and new files that get their permission bits as
// they are created.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/scratch_dir.h"
#include "system/platform.h"

namespace zok::platform {
namespace {

// The number of descriptors this process has open.
int openDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// True when `handle` is open on the directory `path` itself.
bool isDirectory(int handle, const std::string& path) {
  struct stat a {};
  struct stat b {};
  return fstat(handle, &a) == 0 && lstat(path.c_str(), &b) == 0 && S_ISDIR(b.st_mode) && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// One chain asked for one path after another, up, down and across, with
// and without making what is missing; each answer is the directory named,
// or the failure openDirBelow gives.
TEST(DirectoryChain, EachPathIsItsDirectoryWhateverCameBefore) {
  zoktest::ScratchDir dir;
  zoktest::ScratchDir outside;
  dir.write("a/b/c/file", "x");
  dir.write("a/plain", "x");
  ASSERT_EQ(symlink(outside.path().c_str(), dir.at("a/link").c_str()), 0);
  struct Case {
    const char* relative;
    bool create;
    int error;  // 0: opened
  } cases[] = {
      {"a/b/c", false, 0},
      {"a/b", false, 0},      // back up: the deeper one is let go
      {"a/b/c", false, 0},    // and down again
      {"", false, 0},         // the base itself
      {"a//b/", false, 0},    // empty names are passed over
      {"a/new/deeper", false, ENOENT},
      {"a/new/deeper", true, 0},
      {"a/b/c", false, 0},    // across to another branch
      {"a/link", false, ELOOP},
      {"a/link/made", true, ELOOP},
      {"a/plain/below", true, ENOTDIR},
      {"a/../a", false, EINVAL},
      {"a/./b", false, EINVAL},
      {"a/b", false, 0},      // a failure leaves the chain usable
  };
  const int before = openDescriptors();
  {
    DirectoryChain chain;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.relative);
      errno = 1234;
      const int handle = chain.open(dir.path().c_str(), c.relative, c.create);
      if (c.error != 0) {
        EXPECT_EQ(handle, -1);
        EXPECT_EQ(errno, c.error);
        continue;
      }
      EXPECT_EQ(errno, 1234);
      std::string path = dir.path() + "/" + c.relative;
      EXPECT_TRUE(isDirectory(handle, path));
      EXPECT_TRUE(chain.holdsBase(dir.path().c_str()));
    }
    // One handle for the base and one for each directory of the last path.
    EXPECT_EQ(openDescriptors(), before + 3);
    // Another base starts anew.
    EXPECT_TRUE(isDirectory(chain.open(outside.path().c_str(), "", false), outside.path()));
    EXPECT_FALSE(chain.holdsBase(dir.path().c_str()));
    EXPECT_EQ(openDescriptors(), before + 1);
  }
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(zoktest::treeOf(outside.path()), std::vector<std::string>{});
}

// A directory the chain holds open stays that directory: a link planted in
// its place later is never gone through; what is made goes into the
// directory itself, where it has been moved to.
TEST(DirectoryChain, ALinkPlantedInPlaceOfAnOpenDirectoryIsNotGoneThrough) {
  zoktest::ScratchDir dir;
  zoktest::ScratchDir outside;
  DirectoryChain chain;
  ASSERT_GE(chain.open(dir.path().c_str(), "d/e", true), 0);
  ASSERT_EQ(rename(dir.at("d").c_str(), dir.at("moved").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), dir.at("d").c_str()), 0);
  ASSERT_EQ(mkdir(outside.at("e").c_str(), 0777), 0);
  const int handle = chain.open(dir.path().c_str(), "d/e", true);
  ASSERT_GE(handle, 0);
  const int file = createFileAt(handle, "new", kAttrArchive);
  ASSERT_GE(file, 0);
  closeFile(file);
  EXPECT_TRUE(dir.exists("moved/e/new"));
  EXPECT_EQ(zoktest::treeOf(outside.path()), std::vector<std::string>{"e/"});
  // A new chain walks the names as they are now, and stops at the link.
  DirectoryChain fresh;
  EXPECT_EQ(fresh.open(dir.path().c_str(), "d/e", true), -1);
  EXPECT_EQ(errno, ELOOP);
}

// A file created with the attributes of its entry has at once the bits
// that setHandleAttributes gives a file created plain, whatever the umask.
TEST(BelowADirectory, NewFilesTakeTheirPermissionBitsAsTheyAreCreated) {
  constexpr uint32_t kRegular = 0100000u;
  const uint32_t attributes[] = {
      kAttrArchive,                                                       // no stored mode
      kAttrArchive | kAttrReadOnly,                                       // no stored mode, read-only
      kAttrArchive | ((kRegular | 0640u) << kAttrModeShift),              // stored
      kAttrArchive | kAttrReadOnly | ((kRegular | 0444u) << kAttrModeShift),
      kAttrArchive | ((kRegular | 0777u) << kAttrModeShift),
      kAttrArchive | kAttrReadOnly | (kRegular << kAttrModeShift),        // stored, no bits at all
      kAttrArchive | ((kRegular | 04755u) << kAttrModeShift),             // never set-user-ID
  };
  const mode_t masks[] = {022, 077, 0277, 0};
  zoktest::ScratchDir dir;
  const int handle = openDirBelow(dir.path().c_str(), "", false);
  ASSERT_GE(handle, 0);
  const mode_t old_mask = umask(022);
  int n = 0;
  for (const mode_t mask : masks) {
    umask(mask);
    for (const uint32_t a : attributes) {
      SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << ", attributes " << std::hex << a);
      const std::string made = "made" + std::to_string(n);
      const std::string given = "given" + std::to_string(n++);
      const int plain = createFileAt(handle, given.c_str());
      ASSERT_GE(plain, 0);
      EXPECT_EQ(setHandleAttributes(plain, a), 0);
      closeFile(plain);
      const int file = createFileAt(handle, made.c_str(), a);
      ASSERT_GE(file, 0);
      // The handle writes whatever the bits say.
      EXPECT_EQ(writeFile(file, "abc", 3), 3);
      closeFile(file);
      struct stat want {};
      struct stat got {};
      ASSERT_EQ(stat(dir.at(given).c_str(), &want), 0);
      ASSERT_EQ(stat(dir.at(made).c_str(), &got), 0);
      EXPECT_EQ(got.st_mode & 07777, want.st_mode & 07777);
      EXPECT_EQ(dir.read(made), "abc");
    }
  }
  umask(old_mask);
  EXPECT_EQ(createFileAt(handle, "made0", kAttrArchive), -1);
  EXPECT_EQ(errno, EEXIST);
  closeFile(handle);
}

}  // namespace
}  // namespace zok::platform
