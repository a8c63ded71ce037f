// Where extracted files go: opening the destination (directories, the
// overwrite question, links in the way and on the path). The path policy for
// stored names is tested in unit/base/safe_path_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "operations/engine.h"
#include "archive/archive_session.h"
#include "operations/extract.h"
#include "system/platform.h"
#include "unit/operations/engine_fixture.h"

namespace {

using enginetest::EngineTest;

class OpenDestination : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    zok::setDirectoryPanel(zok::SecondPanel, scratch.path().c_str());
    session.answers().overwrite = false;
    session.answers().delete_read_only = false;
  }
  zok::DestinationResult open(const char* name, uint32_t attributes = 0x20) {
    zok::closeDestination(file, false);
    return zok::openDestination(session.answers(), name, attributes, place, file);
  }
  void TearDown() override {
    zok::closeDestination(file, false);
    zok::platform::clearFaults();
    EngineTest::TearDown();
  }
  bool isLink(const std::string& relative) {
    struct stat st;
    return lstat(scratch.at(relative).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  zok::ExtractionDestination place;
  zok::DestinationFile file;
};

TEST_F(OpenDestination, CreatesTheFileAndTheDirectoriesAboveIt) {
  ASSERT_EQ(open("deep/er/file.txt"), zok::DestinationResult::Opened);
  EXPECT_EQ(std::string(file.path), scratch.at("deep/er/file.txt"));
  EXPECT_STREQ(file.leaf, "file.txt");
  ASSERT_GE(file.handle, 0);
  EXPECT_EQ(zok::platform::writeFile(file.handle, "abc", 3), 3);
  zok::closeDestination(file, false);
  EXPECT_EQ(scratch.read("deep/er/file.txt"), "abc");
  // Closed with removal, the file goes again.
  ASSERT_EQ(open("deep/er/gone.txt"), zok::DestinationResult::Opened);
  zok::closeDestination(file, true);
  EXPECT_FALSE(scratch.exists("deep/er/gone.txt"));
  EXPECT_TRUE(scratch.exists("deep/er/file.txt"));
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
    session.answers().overwrite = false;
    zok::RunState = 0;
    scratch.write("old.txt", "old contents");
    type(c.key);
    EXPECT_EQ(open("old.txt"), c.result);
    zok::closeDestination(file, false);
    const bool kept = c.result == zok::DestinationResult::Skipped;
    EXPECT_EQ(scratch.read("old.txt"), kept ? "old contents" : "");
    EXPECT_EQ(session.answers().overwrite, c.overwrite);
    EXPECT_EQ(zok::RunState, c.state);
  }
  EXPECT_NE(output().find("File already exists: old.txt"), std::string::npos);
  // The user's own choice: not a file left out.
  EXPECT_EQ(zok::leftOutState(), 0);
}

TEST_F(OpenDestination, WithOverwriteSetNoQuestionIsAsked) {
  session.answers().overwrite = true;
  scratch.write("old.txt", "old");
  ASSERT_EQ(open("old.txt"), zok::DestinationResult::Opened);
  EXPECT_EQ(output().find("File already exists"), std::string::npos);
}

TEST_F(OpenDestination, AReadOnlyFileIsReplacedOnlyAfterItsOwnQuestion) {
  session.answers().overwrite = true;
  const std::string path = scratch.write("ro.txt", "protected");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  type("n");
  EXPECT_EQ(open("ro.txt"), zok::DestinationResult::Skipped);
  EXPECT_EQ(scratch.read("ro.txt"), "protected");
  type("y");
  EXPECT_EQ(open("ro.txt"), zok::DestinationResult::Opened);
  EXPECT_EQ(scratch.read("ro.txt"), "");
}

TEST_F(OpenDestination, ALinkInTheWayIsReplacedNeverFollowed) {
  zoktest::ScratchDir outside;
  const std::string victim = outside.write("victim.txt", "must stay");
  ASSERT_EQ(chmod(victim.c_str(), 0444), 0);
  struct Case {
    const char* name;
    std::string target;
  } cases[] = {
      {"to-file.txt", victim},
      // Not even a missing target is created through it.
      {"dangling.txt", outside.at("nowhere/target")},
  };
  session.answers().overwrite = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(symlink(c.target.c_str(), scratch.at(c.name).c_str()), 0);
    // A link has no read-only bit of its own: no question about what it points to.
    ASSERT_EQ(open(c.name), zok::DestinationResult::Opened);
    EXPECT_EQ(zok::platform::writeFile(file.handle, "new", 3), 3);
    zok::closeDestination(file, false);
    EXPECT_FALSE(isLink(c.name));
    EXPECT_EQ(scratch.read(c.name), "new");
  }
  EXPECT_EQ(output().find("Delete it anyway?"), std::string::npos) << output();
  EXPECT_EQ(outside.read("victim.txt"), "must stay");
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_FALSE(outside.exists("nowhere"));
}

TEST_F(OpenDestination, ALinkOnThePathLeavesTheEntryOut) {
  zoktest::ScratchDir outside;
  outside.write("dir/evil.txt", "outside");
  ASSERT_EQ(symlink(outside.at("dir").c_str(), scratch.at("link").c_str()), 0);
  ASSERT_EQ(mkdir(scratch.at("real").c_str(), 0777), 0);
  ASSERT_EQ(symlink(outside.at("dir").c_str(), scratch.at("real/deeper").c_str()), 0);
  struct Case {
    const char* name;
    uint32_t attributes;
  } cases[] = {
      {"link/evil.txt", 0x20},        // the first directory
      {"real/deeper/evil.txt", 0x20}, // one further down
      {"link/new/file.txt", 0x20},    // nothing is made beyond it
      {"link", 0x10},                 // a directory entry in the link's place
  };
  session.answers().overwrite = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zok::RunState.reset();
    EXPECT_EQ(open(c.name, c.attributes), zok::DestinationResult::LeftOut);
    EXPECT_LT(file.directory, 0);
    EXPECT_EQ(zok::RunState, 0);
    EXPECT_EQ(zok::leftOutState(), zok::StateRefused);
    EXPECT_NE(output().find(std::string(c.name) + ": not extracted, a symbolic link stands in its path"),
              std::string::npos)
        << output();
  }
  EXPECT_EQ(zoktest::treeOf(outside.path()), (std::vector<std::string>{"dir/", "dir/evil.txt"}));
  EXPECT_EQ(outside.read("dir/evil.txt"), "outside");
}

// The walk keeps the destination's directories open from entry to entry.
// One that the entries themselves replace (a directory emptied, removed for
// a link entry of its name, then a file entry under that name) is walked
// again, and the link stops the entry as a link planted before the run does.
TEST_F(OpenDestination, ADirectoryReplacedByALinkEntryIsNotWrittenInto) {
  zoktest::ScratchDir outside;
  constexpr uint32_t kLinkEntry = 0x20u | (0120777u << zok::platform::kAttrModeShift);
  session.answers().overwrite = true;
  ASSERT_EQ(open("a/f.txt"), zok::DestinationResult::Opened);
  zok::closeDestination(file, true);  // as an entry that failed its check
  ASSERT_EQ(open("a", kLinkEntry), zok::DestinationResult::NodeReady);
  ASSERT_EQ(zok::platform::makeLinkAt(file.directory, file.leaf, outside.path().c_str()), 0);
  zok::closeDestination(file, false);
  EXPECT_EQ(open("a/evil.txt"), zok::DestinationResult::LeftOut);
  EXPECT_NE(output().find("a/evil.txt: not extracted, a symbolic link stands in its path"), std::string::npos)
      << output();
  EXPECT_TRUE(isLink("a"));
  EXPECT_EQ(zoktest::treeOf(outside.path()), std::vector<std::string>{});
}

TEST_F(OpenDestination, DirectoryEntries) {
  EXPECT_EQ(open("made/here", 0x10), zok::DestinationResult::DirectoryDone);
  // A directory entry is complete once it is made, so nothing is left open for the caller to
  // close.
  EXPECT_LT(file.directory, 0);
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
  // A failed directory level sets RunState, unlike an entry left out because of a link.
  EXPECT_EQ(zok::RunState, zok::StateOpenError);
  EXPECT_NE(output().find("Error while creating destination file"), std::string::npos);
  zok::RunState = 0;
  // The file itself cannot be created.
  zok::platform::FaultPlan plan;
  // With 0 the failure comes at once, without letting an open through first.
  plan.open_fail_after = 0;
  zok::platform::setFaults(plan);
  EXPECT_EQ(open("refused.txt"), zok::DestinationResult::Failed);
  // The faults are cleared before the checks, so that these run on a working file layer.
  zok::platform::clearFaults();
  EXPECT_NE(output().find("Could not create destination file."), std::string::npos);
  EXPECT_FALSE(scratch.exists("refused.txt"));
}

}  // namespace
