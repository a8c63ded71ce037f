// Where extracted files go: the path policy for stored names, and opening
// the destination (directories, the overwrite question, links in the way).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "operations/engine.h"
#include "operations/extract.h"
#include "system/platform.h"
#include "unit/operations/engine_fixture.h"

namespace {

using enginetest::EngineTest;

TEST(SafeRelativePath, HostileAndOrdinaryNamesStayInsideTheDestination) {
  struct Case {
    const char* stored;
    bool strip;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"docs/readme.txt", false, "docs/readme.txt"},
      {"../../x", false, "x"},
      {"..\\..\\x", false, "x"},
      {"/etc/x", false, "etc/x"},
      {"\\etc\\x", false, "etc/x"},
      {"C:/x", false, "x"},
      {"C:\\x", false, "x"},
      {"c:x", false, "x"},
      {"C:C:/../x", false, "x"},
      {"a/./b/../c", false, "a/b/c"},
      {"a//b///c", false, "a/b/c"},
      {"...", false, "..."},
      {"..x/y..", false, "..x/y.."},
      {"a/b/c.txt", true, "c.txt"},
      {"../../x", true, "x"},
      {"dir/..", true, "dir"},
      {"..", false, nullptr},
      {"./../.", false, nullptr},
      {"", false, nullptr},
      {"C:", false, nullptr},
      {"//", true, nullptr},
  };
  for (const Case& c : cases) {
    char out[zok::kPathBuffer];
    const bool ok = zok::safeRelativePath(c.stored, c.strip, out);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.stored;
    } else {
      EXPECT_TRUE(ok) << c.stored;
      EXPECT_STREQ(out, c.expected) << c.stored;
    }
  }
}

TEST(SafeRelativePath, ANameTooLongForAPathIsRefused) {
  std::string name;
  for (int i = 0; i < 30; ++i) name += "directory/";
  name += "file";
  char out[zok::kPathBuffer];
  EXPECT_FALSE(zok::safeRelativePath(name.c_str(), false, out));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(zok::safeRelativePath(name.c_str(), true, out));
  EXPECT_STREQ(out, "file");
}

class OpenDestination : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    zok::setDirectoryPanel(zok::SecondPanel, scratch.path().c_str());
    zok::settings.Overwrite = 0;
    zok::settings.DeleteReadOnly = 0;
  }
  zok::DestinationResult open(const char* name, uint32_t attributes = 0x20) {
    handle = -1;
    return zok::openDestination(name, attributes, handle, path);
  }
  void closeHandle() {
    if (handle >= 0) zok::platform::CloseFile(handle);
    handle = -1;
  }
  void TearDown() override {
    closeHandle();
    EngineTest::TearDown();
  }
  int handle = -1;
  char path[zok::kPathBuffer] = {};
};

TEST_F(OpenDestination, CreatesTheFileAndTheDirectoriesAboveIt) {
  ASSERT_EQ(open("deep/er/file.txt"), zok::DestinationResult::Opened);
  EXPECT_EQ(std::string(path), scratch.at("deep/er/file.txt"));
  ASSERT_GE(handle, 0);
  EXPECT_EQ(zok::platform::WriteFile(handle, "abc", 3), 3);
  closeHandle();
  EXPECT_EQ(scratch.read("deep/er/file.txt"), "abc");
  EXPECT_EQ(zok::NotAllCopied, 0);
}

TEST_F(OpenDestination, AnswersToTheOverwriteQuestion) {
  struct Case {
    const char* key;
    zok::DestinationResult result;
    int32_t overwrite;
    int32_t state;
  } cases[] = {
      {"n", zok::DestinationResult::Skipped, 0, 0},
      {"y", zok::DestinationResult::Opened, 0, 0},
      {"a", zok::DestinationResult::Opened, 1, 0},
      {"c", zok::DestinationResult::Skipped, 0, zok::StateBreak},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    zok::settings.Overwrite = 0;
    zok::RunState = 0;
    zok::NotAllCopied = 0;
    scratch.write("old.txt", "old contents");
    type(c.key);
    EXPECT_EQ(open("old.txt"), c.result);
    closeHandle();
    const bool kept = c.result == zok::DestinationResult::Skipped;
    EXPECT_EQ(scratch.read("old.txt"), kept ? "old contents" : "");
    EXPECT_EQ(zok::NotAllCopied, kept ? 1 : 0);
    EXPECT_EQ(zok::settings.Overwrite, c.overwrite);
    EXPECT_EQ(zok::RunState, c.state);
  }
  EXPECT_NE(output().find("File already exists: old.txt"), std::string::npos);
}

TEST_F(OpenDestination, WithOverwriteSetNoQuestionIsAsked) {
  zok::settings.Overwrite = 1;
  scratch.write("old.txt", "old");
  ASSERT_EQ(open("old.txt"), zok::DestinationResult::Opened);
  EXPECT_EQ(output().find("File already exists"), std::string::npos);
}

TEST_F(OpenDestination, AReadOnlyFileIsReplacedOnlyAfterItsOwnQuestion) {
  zok::settings.Overwrite = 1;
  const std::string file = scratch.write("ro.txt", "protected");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  type("n");
  EXPECT_EQ(open("ro.txt"), zok::DestinationResult::Skipped);
  EXPECT_EQ(zok::NotAllCopied, 1);
  EXPECT_EQ(scratch.read("ro.txt"), "protected");
  type("y");
  EXPECT_EQ(open("ro.txt"), zok::DestinationResult::Opened);
  EXPECT_EQ(scratch.read("ro.txt"), "");
}

TEST_F(OpenDestination, ALinkInTheWayIsReplacedNotFollowed) {
  zoktest::ScratchDir outside;
  const std::string target = outside.write("victim.txt", "must stay");
  ASSERT_EQ(symlink(target.c_str(), scratch.at("link.txt").c_str()), 0);
  zok::settings.Overwrite = 1;
  ASSERT_EQ(open("link.txt"), zok::DestinationResult::Opened);
  EXPECT_EQ(zok::platform::WriteFile(handle, "new", 3), 3);
  closeHandle();
  EXPECT_EQ(outside.read("victim.txt"), "must stay");
  struct stat st;
  ASSERT_EQ(lstat(scratch.at("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(scratch.read("link.txt"), "new");
}

TEST_F(OpenDestination, DirectoryEntries) {
  EXPECT_EQ(open("made/here", 0x10), zok::DestinationResult::DirectoryDone);
  struct stat st;
  ASSERT_EQ(stat(scratch.at("made/here").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Again: it exists already.
  EXPECT_EQ(open("made/here", 0x10), zok::DestinationResult::DirectoryDone);
  // A read-only directory keeps its write permission so its files can follow.
  EXPECT_EQ(open("made/ro", 0x11), zok::DestinationResult::DirectoryDone);
  ASSERT_EQ(stat(scratch.at("made/ro").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  // A file of that name is in the way.
  scratch.write("made/file", "x");
  EXPECT_EQ(open("made/file", 0x10), zok::DestinationResult::Failed);
  EXPECT_NE(output().find("Name is used by a file."), std::string::npos);
  EXPECT_EQ(scratch.read("made/file"), "x");
}

TEST_F(OpenDestination, CreationErrorsFail) {
  scratch.write("plain", "x");
  // A directory level that is a file.
  EXPECT_EQ(open("plain/below.txt"), zok::DestinationResult::Failed);
  EXPECT_EQ(zok::RunState, zok::StateOpenError);
  zok::RunState = 0;
  // A dangling link where the file goes: it is not followed.
  ASSERT_EQ(symlink(scratch.at("nowhere/target").c_str(), scratch.at("dangling").c_str()), 0);
  EXPECT_EQ(open("dangling"), zok::DestinationResult::Failed);
  EXPECT_NE(output().find("Could not create destination file."), std::string::npos);
  EXPECT_FALSE(scratch.exists("nowhere"));
}

}  // namespace
