// The engine's panels and its file routines: deleting one file or directory
// (with the read-only question) and creating the directories of a path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "operations/engine.h"
#include "archive/archive_session.h"
#include "system/files.h"
#include "unit/operations/engine_fixture.h"

namespace {

using enginetest::EngineTest;

// One panel goes through three states in turn. The file name is split at its last slash into
// directory and archive_name, and panelArchiveFile joins the two again, so both directions are
// checked against the same path.
TEST(EnginePanels, ArchivePanelSplitsTheFileAndRebuildsIt) {
  zok::Panel panel;
  ASSERT_TRUE(zok::setArchivePanel(panel, "/data/backup/arc.zok"));
  EXPECT_STREQ(panel.directory, "/data/backup");
  EXPECT_STREQ(panel.archive_name, "arc.zok");
  EXPECT_STREQ(panel.archive_path, "");
  EXPECT_TRUE(panel.isArchive());
  char file[zok::kPathBuffer];
  ASSERT_TRUE(zok::panelArchiveFile(panel, file));
  EXPECT_STREQ(file, "/data/backup/arc.zok");

  // For an archive directly under the root the directory stays "/" instead of becoming empty, and
  // joining must not add a second slash: "/" and "arc.zok" give "/arc.zok", not "//arc.zok".
  ASSERT_TRUE(zok::setArchivePanel(panel, "/arc.zok"));
  EXPECT_STREQ(panel.directory, "/");
  ASSERT_TRUE(zok::panelArchiveFile(panel, file));
  EXPECT_STREQ(file, "/arc.zok");

  // Turning the same panel into a directory panel has to drop the archive name. The buffer still
  // holds "/arc.zok" from the call before, so the empty string below shows that a failing
  // panelArchiveFile clears it.
  zok::setDirectoryPanel(panel, "/data");
  EXPECT_FALSE(panel.isArchive());
  EXPECT_FALSE(zok::panelArchiveFile(panel, file));
  EXPECT_STREQ(file, "");
}

TEST(EnginePanels, FullPathsTellPanelsApartAndKeepCase) {
  struct Case {
    const char* directory;
    const char* archive;
    const char* place;
    const char* full;
  } cases[] = {
      {"/data", "", "", "/data"},
      {"/data", "Arc.zok", "", "/data/Arc.zok"},
      {"/", "arc.zok", "", "/arc.zok"},
      {"/data", "arc.zok", "docs/old", "/data/arc.zok/docs/old"},
  };
  // The fields are filled directly because setArchivePanel leaves archive_path empty, and the last
  // case needs a place inside the archive. Empty parts add no separator: "/data" alone stays
  // "/data", while "/data", "arc.zok" and "docs/old" give "/data/arc.zok/docs/old".
  for (const Case& c : cases) {
    zok::Panel panel;
    std::strcpy(panel.directory, c.directory);
    std::strcpy(panel.archive_name, c.archive);
    std::strcpy(panel.archive_path, c.place);
    char full[zok::kPanelPathBuffer];
    zok::fullPanelPath(panel, full);
    EXPECT_STREQ(full, c.full) << c.directory << " " << c.archive << " " << c.place;
  }
  // An archive and the directory of the same name are different panels.
  zok::Panel archive;
  zok::Panel directory;
  ASSERT_TRUE(zok::setArchivePanel(archive, "/data/arc.zok"));
  zok::setDirectoryPanel(directory, "/data/arc.zok");
  char a[zok::kPanelPathBuffer];
  char b[zok::kPanelPathBuffer];
  zok::fullPanelPath(archive, a);
  zok::fullPanelPath(directory, b);
  EXPECT_STREQ(a, b);  // equal paths: the copy operation refuses such a pair
}

// The last component counts as a file name and is not created: one/two/three/file.txt yields three
// directories and no file.txt.
TEST_F(EngineTest, CreatePathDirectoriesMakesEachMissingLevel) {
  const std::string path = scratch.at("one/two/three/file.txt");
  ASSERT_TRUE(zok::createPathDirectories(path.c_str()));
  struct stat st;
  ASSERT_EQ(stat(scratch.at("one/two/three").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(scratch.exists("one/two/three/file.txt"));
  // Existing levels are fine; a repeated separator is one separator.
  EXPECT_TRUE(zok::createPathDirectories(scratch.at("one//two/four/x").c_str()));
  // Only "four" is new here. The levels one and two remain from the first call, and "x" is the
  // file name that is left out.
  EXPECT_TRUE(scratch.exists("one/two/four"));
  EXPECT_EQ(zok::RunState, 0);
}

// A plain file stands where the first directory level is needed. The caller gets false, and
// RunState and the printed message carry the reason.
TEST_F(EngineTest, CreatePathDirectoriesStopsAtAFileInTheWay) {
  scratch.write("blocker", "data");
  EXPECT_FALSE(zok::createPathDirectories(scratch.at("blocker/sub/file.txt").c_str()));
  EXPECT_EQ(zok::RunState, zok::StateOpenError);
  EXPECT_NE(output().find("Error while creating destination file"), std::string::npos);
  // The file in the way must survive with its contents; it is not removed to make room for a
  // directory.
  EXPECT_EQ(scratch.read("blocker"), "data");
}

// The order matters: the directory "full" is refused while inner.txt is in it, and the same call
// succeeds once that file has been deleted.
TEST_F(EngineTest, DeleteOneFileRemovesFilesAndEmptyDirectories) {
  scratch.write("plain.txt", "x");
  scratch.write("full/inner.txt", "y");
  using zok::DeleteOutcome;
  EXPECT_EQ(zok::deleteOneFile(session.answers(), scratch.at("plain.txt").c_str()), DeleteOutcome::Gone);
  EXPECT_FALSE(scratch.exists("plain.txt"));
  // A name that does not exist counts as Gone, so deleting something already absent is not an
  // error.
  EXPECT_EQ(zok::deleteOneFile(session.answers(), scratch.at("missing.txt").c_str()), DeleteOutcome::Gone);
  // A directory with something in it stays, with a message.
  EXPECT_EQ(zok::deleteOneFile(session.answers(), scratch.at("full").c_str()), DeleteOutcome::Failed);
  EXPECT_TRUE(scratch.exists("full/inner.txt"));
  EXPECT_NE(output().find("Could not delete file or directory."), std::string::npos);
  EXPECT_EQ(zok::deleteOneFile(session.answers(), scratch.at("full/inner.txt").c_str()), DeleteOutcome::Gone);
  EXPECT_EQ(zok::deleteOneFile(session.answers(), scratch.at("full").c_str()), DeleteOutcome::Gone);
  EXPECT_FALSE(scratch.exists("full"));
  // The refused directory did not set RunState either, so a caller learns of that failure from the
  // outcome Failed.
  EXPECT_EQ(zok::RunState, 0);
}

// Each case types one key at the question. "n" and "c" both return Declined and keep the file;
// only RunState, set to StateBreak by "c", tells a cancelled run from a single refusal.
TEST_F(EngineTest, ReadOnlyFilesAreDeletedOnlyAfterTheQuestion) {
  struct Case {
    const char* key;
    bool deleted;
    // The value expected in delete_read_only afterwards: "y" allows this one file and leaves it 0,
    // "a" sets it to 1 for the files that follow.
    int32_t deleteAll;
    int32_t state;
  } cases[] = {
      {"n", false, 0, 0},
      {"y", true, 0, 0},
      {"a", true, 1, 0},
      {"c", false, 0, zok::StateBreak},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Without this reset the "a" case would carry over, and the "c" case after it would delete the
    // file unasked.
    session.answers().delete_read_only = false;
    zok::RunState = 0;
    const std::string path = scratch.write("locked.txt", "keep?");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    type(c.key);
    EXPECT_EQ(zok::deleteOneFile(session.answers(), path.c_str()),
              c.deleted ? zok::DeleteOutcome::Gone : zok::DeleteOutcome::Declined);
    EXPECT_EQ(scratch.exists("locked.txt"), !c.deleted);
    EXPECT_EQ(session.answers().delete_read_only, c.deleteAll);
    EXPECT_EQ(zok::RunState, c.state);
    // A kept file still has mode 0444, which would stop an ordinary user from writing the same
    // name again in the next round.
    if (!c.deleted) chmod(path.c_str(), 0644);
  }
  EXPECT_NE(output().find("Found read-only, hidden or system-file."), std::string::npos);
}

TEST_F(EngineTest, AlwaysAtTheReadOnlyQuestionSilencesTheRest) {
  const std::string first = scratch.write("a.txt", "1");
  const std::string second = scratch.write("b.txt", "2");
  ASSERT_EQ(chmod(first.c_str(), 0444), 0);
  ASSERT_EQ(chmod(second.c_str(), 0444), 0);
  // Only one key is available, for the first file. A second question would find the input at its
  // end.
  type("a");
  EXPECT_EQ(zok::deleteOneFile(session.answers(), first.c_str()), zok::DeleteOutcome::Gone);
  const size_t asked = output().size();
  EXPECT_EQ(zok::deleteOneFile(session.answers(), second.c_str()), zok::DeleteOutcome::Gone);
  EXPECT_EQ(output().size(), asked);  // no second question
  EXPECT_FALSE(scratch.exists("b.txt"));
}

}  // namespace
