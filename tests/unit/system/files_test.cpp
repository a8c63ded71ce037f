/*
 * Checks path handling, file queries by name, pattern search and counted reads against real files
 * made in scratch directories. Path cases run through tables of input and expected text, some with
 * the process moved into a chosen directory for the time of the test. The search calls are used
 * through a small listing record that lives in budget-tracked memory and goes through open, next
 * and close in that order. The current directory, the run state, the memory budget and the fault
 * plan belong to the whole process, so a test that depends on one sets it first.
 */
#include "archive/file_transfer.h"
#include "system/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/run_state.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"
#include "system/memory.h"

namespace zok {
namespace {

// Runs the test body inside `dir` and returns to the old directory after.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    // The old directory is stored before the change, as the destructor has nothing else to return
    // by. ASSERT cannot be used in a constructor, so after a failed change the test body still
    // runs.
    CurrentDir(old_, sizeof old_);
    EXPECT_EQ(platform::ChangeDir(dir.c_str()), 0);
  }
  ~InDirectory() { platform::ChangeDir(old_); }

 private:
  char old_[kPathBuffer];
};

TEST(Paths, MakeAbsolute) {
  zoktest::ScratchDir dir;
  // Declared after dir and so destroyed before it: the process has left the scratch directory by
  // the time that goes.
  InDirectory in(dir.path());
  char cwd[kPathBuffer];
  // The expected names start from what CurrentDir reports, because dir.path() may spell the same
  // place differently when a link lies on the way.
  CurrentDir(cwd, sizeof cwd);
  const std::string here = cwd;
  const struct {
    const char* path;
    std::string expected;
  } cases[] = {
      {"/doc", "/doc"},
      {"arc.zok", here + "/arc.zok"},
      {"sub/arc", here + "/sub/arc"},
      {"", here},
      {"./x", here + "/./x"},  // only made absolute, not tidied
  };
  for (const auto& c : cases) {
    char buf[kPathBuffer];
    // MakeAbsolute rewrites its argument in place, so it gets a full-sized buffer and not the
    // literal.
    std::strcpy(buf, c.path);
    EXPECT_TRUE(MakeAbsolute(buf));
    EXPECT_EQ(std::string(buf), c.expected) << c.path;
  }
  // Too long to fit with the directory in front: unchanged, and reported.
  char long_name[kPathBuffer];
  std::memset(long_name, 'n', kPathBuffer - 1);
  // The name and its terminator fill the buffer to the last byte, so not even one '/' fits in
  // front.
  long_name[kPathBuffer - 1] = '\0';
  EXPECT_FALSE(MakeAbsolute(long_name));
  EXPECT_EQ(std::strlen(long_name), kPathBuffer - 1);
  EXPECT_EQ(long_name[0], 'n');
}

TEST(Paths, MakeAbsoluteAtTheRoot) {
  InDirectory in("/");
  char buf[kPathBuffer] = "etc";
  // The root already ends in '/', so joining with another one would give "//etc".
  EXPECT_TRUE(MakeAbsolute(buf));
  EXPECT_STREQ(buf, "/etc");
}

// A ".." at the root stays there: in "/a/b/../../.." the first drops b, the second a, and the
// third finds nothing left to drop.
TEST(Paths, FullPathNameTidiesComponents) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/a/b/../c", "/a/c"},  {"/a/./b//c/", "/a/b/c"}, {"/..", "/"},
      {"/a/..", "/"},         {"/", "/"},                {"/a/b/../../..", "/"},
      {"/Mixed/Case", "/Mixed/Case"},
  };
  for (const auto& c : cases) EXPECT_EQ(FullPathName(c.path), c.expected) << c.path;
}

TEST(Paths, SplitPathAndWithTrailingSlash) {
  const struct {
    const char* path;
    const char* directory;
    const char* rest;
  } splits[] = {
      {"/dir/file", "/dir", "file"},
      {"/file", "/", "file"},
      {"file", "", "file"},
      {"a/b/c.txt", "a/b", "c.txt"},
      {"/dir/", "/dir", ""},
  };
  for (const auto& c : splits) {
    // The junk shows that SplitPath writes an empty directory for "file" and does not just leave
    // the buffer alone.
    char dir[kPathBuffer] = "junk";
    char path[kPathBuffer];
    std::strcpy(path, c.path);
    SplitPath(dir, path);
    EXPECT_STREQ(dir, c.directory) << c.path;
    EXPECT_STREQ(path, c.rest) << c.path;
  }
  const struct {
    const char* in;
    const char* out;
  } slashes[] = {{"/", "/"}, {"", ""}, {"/dir", "/dir/"}, {"rel", "rel/"}, {"out/", "out/"}};
  for (const auto& c : slashes) EXPECT_EQ(withTrailingSlash(c.in), c.out) << c.in;
  // A name is cut to what a path buffer holds; the '/' comes only where it
  // still fits.
  const struct {
    size_t in;
    size_t out;
    bool slash;
  } lengths[] = {{kPathBuffer - 3, kPathBuffer - 2, true},
                 {kPathBuffer - 2, kPathBuffer - 1, true},
                 {kPathBuffer - 1, kPathBuffer - 1, false},
                 {kPathBuffer + 10, kPathBuffer - 1, false}};
  for (const auto& c : lengths) {
    // With kPathBuffer - 2 letters the '/' takes the last place before the terminator; one letter
    // more and there is no place for it.
    const std::string result = withTrailingSlash(std::string(c.in, 'a').c_str());
    EXPECT_EQ(result.size(), c.out) << c.in;
    EXPECT_EQ(result.back() == '/', c.slash) << c.in;
  }
}

TEST(Files, ExistenceAndTheWriteBit) {
  zoktest::ScratchDir dir;
  std::string f = dir.write("f.txt", "data");
  EXPECT_EQ(FileExists(f.c_str(), 0), 0);
  EXPECT_EQ(FileExists(f.c_str(), kExistsWrite), 0);
  EXPECT_EQ(FileExists(dir.path().c_str(), 0), 0);
  ASSERT_EQ(platform::SetAttributes(f.c_str(), kAttrReadOnly), 0);
  // Cleared so that the EACCES checked below comes from this call.
  errno = 0;
  EXPECT_EQ(FileExists(f.c_str(), kExistsWrite), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(FileExists(f.c_str(), 0), 0);
  EXPECT_EQ(FileExists("", 0), -1);
  EXPECT_EQ(FileExists(dir.at("none").c_str(), 0), -1);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_TRUE(UsableName(f.c_str()));
  EXPECT_FALSE(UsableName(""));
  // Both patterns match f.txt, so a search would find it, yet a pattern is not a usable name.
  EXPECT_FALSE(UsableName(dir.at("*.txt").c_str()));
  EXPECT_FALSE(UsableName(dir.at("f.tx?").c_str()));
  EXPECT_FALSE(UsableName(dir.at("none").c_str()));
}

TEST(Files, SizeTimeAndAttributesByNameAlsoForDirectories) {
  zoktest::ScratchDir dir;
  std::string f = dir.write("f", std::string(1234, 'x'));
  EXPECT_EQ(FileSize(f.c_str()), 1234);
  ASSERT_EQ(platform::setNameTime(f.c_str(), 0x2C215A6Bu), 0);
  EXPECT_EQ(platform::getNameTime(f.c_str()), 0x2C215A6Bu);
  // Starts at 99 so that the 0 expected for a directory must have been stored by the call.
  uint64_t size = 99;
  uint32_t attr = 0;
  ASSERT_EQ(FileSizeAttr(dir.path().c_str(), size, attr), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(attr & 0xFFFFu, kAttrDirectory);
  EXPECT_TRUE(S_ISDIR(platform::storedMode(attr)));
  EXPECT_EQ(FileSize(dir.at("none").c_str()), -1);
  EXPECT_EQ(platform::getNameTime(dir.at("none").c_str()), 0u);
}

// A directory listing built on the search calls, the way a caller that
// lists one directory uses them: a tracked record, the first match kept
// until it is asked for.
struct DirList {
  FindEntry entry;
  bool first_pending = false;
};

DirList* OpenDirList(const char* directory) {
  void* block = TrackedAlloc(sizeof(DirList));
  if (block == nullptr) return nullptr;
  // TrackedAlloc gives raw storage, so the record is constructed in place, and CloseDirList has to
  // run its destructor by hand.
  auto* list = new (block) DirList;
  char pattern[kPathBuffer];
  // An empty name lists the current directory. The pattern "*.*" also takes names without a dot,
  // such as "b" and "sub" below.
  if (directory[0] == '\0') std::strcpy(pattern, "*.*");
  else std::snprintf(pattern, sizeof pattern, "%s*.*", withTrailingSlash(directory).c_str());
  // A search that finds nothing still returns a list: the flag stays false and the first
  // NextDirEntry goes on to NextMatch, which reports the end.
  list->first_pending = StartSearch(pattern, kAttrAllEntries, list->entry) == 0;
  return list;
}

int NextDirEntry(DirList* list) {
  if (list->first_pending) {
    list->first_pending = false;
    return 0;
  }
  return NextMatch(list->entry);
}

// Ends the search while the entry still exists, then destroys the record and frees its block. The
// pointer is passed by reference so that TrackedFree can null the caller's copy.
void CloseDirList(DirList*& list) {
  if (list == nullptr) return;
  EndSearch(list->entry);
  list->~DirList();
  TrackedFree(list);
}

TEST(Search, DirListHandsOutEveryEntryOnce) {
  setupMemoryBudget();
  zoktest::ScratchDir dir;
  dir.write("b", "1");
  dir.write("a.TXT", "22");
  dir.write("sub/c", "333");
  DirList* list = OpenDirList(dir.path().c_str());
  ASSERT_NE(list, nullptr);
  std::string seen;
  while (NextDirEntry(list) == 0) {
    seen += list->entry.name;
    seen += (list->entry.attributes & kAttrDirectory) ? "/ " : " ";
  }
  EXPECT_EQ(seen, "a.TXT b sub/ ");
  CloseDirList(list);
  EXPECT_EQ(list, nullptr);
  // The full budget is back, so the listing has returned all it was charged for.
  EXPECT_EQ(memoryAccount.MemoryBudget, kMemoryBudgetBytes);

  zoktest::ScratchDir empty;
  list = OpenDirList(empty.path().c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(NextDirEntry(list), -1);
  CloseDirList(list);

  FindEntry entry;
  EXPECT_EQ(StartSearch(dir.at("*.txt").c_str(), 0, entry), -1);  // patterns regard case
  ASSERT_EQ(StartSearch(dir.at("*.TXT").c_str(), 0, entry), 0);
  EXPECT_STREQ(entry.name, "a.TXT");
  EXPECT_EQ(entry.size, 2u);
  EXPECT_NE(entry.date, 0);
  EXPECT_EQ(NextMatch(entry), -1);
  EXPECT_EQ(EndSearch(entry), 0);
}

TEST(Files, ReadCountedSetsTheReadErrorState) {
  zoktest::ScratchDir dir;
  RunState = StateOk;
  std::string f = dir.write("f", "abcdef");
  int fd = platform::openFile(f.c_str(), platform::kRead);
  ASSERT_GE(fd, 0);
  char buf[8];
  EXPECT_EQ(ReadCounted(fd, buf, 3, true), 3);
  EXPECT_EQ(RunState, StateOk);
  platform::FaultPlan plan;
  // The next read fails at once although 3 of the 6 bytes are still unread, so the -1 cannot be an
  // end of file.
  plan.read_bytes = 0;
  platform::setFaults(plan);
  EXPECT_EQ(ReadCounted(fd, buf, 3, false), -1);
  EXPECT_EQ(RunState, StateReadError);
  platform::clearFaults();
  // RunState outlives the test, so the error is not left for the next one.
  RunState = StateOk;
  platform::closeFile(fd);
}

}  // namespace
}  // namespace zok
