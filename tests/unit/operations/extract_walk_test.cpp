// Extraction and testing in-process: a destination that runs full part way
// through a file (injected), empty entries, and the test that keeps the
// state an earlier step left.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/crc32.h"
#include "archive/archive_session.h"
#include "support/archive_builder.h"
#include "operations/engine.h"
#include "operations/extract.h"
#include "operations/selection.h"
#include "support/test_data.h"
#include "system/files.h"
#include "system/platform.h"
#include "archive/temp_files.h"
#include "unit/operations/engine_fixture.h"

namespace {

using enginetest::EngineTest;

class ExtractWalk : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::snprintf(zok::settings.TempDir, sizeof(zok::settings.TempDir), "%s", scratch.path().c_str());
    zok::clearTempNames();
    static char allMasks[] = "*.*";
    zok::settings.FileMaskList = zok::MaskList{allMasks, sizeof(allMasks), sizeof(allMasks)};
    zok::settings.ExcludeList = zok::MaskList{};
    session.answers().overwrite = false;
    zok::settings.StripPaths = 0;
    zok::settings.Command = zok::CmdX;
  }
  void TearDown() override {
    zok::platform::clearFaults();
    zok::CleanupTemp();
    EngineTest::TearDown();
  }

  // Extracts every entry of `archive` (in the scratch directory) into out/.
  void extractAll(const std::string& archive) {
    ASSERT_TRUE(zok::setArchivePanel(zok::SourcePanel, scratch.at(archive).c_str()));
    zok::setDirectoryPanel(zok::SecondPanel, scratch.at("out").c_str());
    ASSERT_TRUE(zok::buildSelectionInArchive(scratch.at(archive).c_str(), zok::kNoDateFilter));
    extracted = zok::extractArchive(session, zok::ModeCopy, zok::ExistingFiles::Ask);
  }
  // What the last extractAll left undone.
  zok::CopyResult extracted;
};

TEST_F(ExtractWalk, AFullDestinationPartWayThroughAFileLeavesNothingOfIt) {
  const std::string big = zoktest::randomBytes(7, 300000);
  zoktest::writeArchiveBytes(scratch.at("arc.zok"), {{"first.txt", "fits"}, {"big.bin", big}, {"last.txt", "x"}});
  zok::platform::FaultPlan plan;
  plan.write_bytes = 100000;  // counted from here: the temporary list file and first.txt fit
  zok::platform::setFaults(plan);
  extractAll("arc.zok");
  zok::platform::clearFaults();
  EXPECT_EQ(zok::RunState, zok::StateDiskFull);
  EXPECT_TRUE(extracted.disk_full);
  EXPECT_EQ(scratch.read("out/first.txt"), "fits");
  EXPECT_FALSE(scratch.exists("out/big.bin"));
  EXPECT_FALSE(scratch.exists("out/last.txt"));
  const std::string text = output();
  EXPECT_NE(text.find("Not enough space on destination drive to extract"), std::string::npos) << text;
  EXPECT_EQ(text.find("Error while writing"), std::string::npos) << text;
  EXPECT_EQ(zok::runTotals.FilesProcessed, 1u);
}

// A file kept at the overwrite question, or kept out by a link on its way,
// is a file not copied (a move then keeps its sources); one replaced is not.
TEST_F(ExtractWalk, AFileKeptBackIsReportedAsNotCopied) {
  struct Case {
    const char* answer;
    bool link_in_the_way;
    bool not_copied;
    const char* left;
  } cases[] = {
      {"n", false, true, "old"},
      {"y", false, false, "new"},
      {"", true, true, ""},
  };
  zoktest::writeArchiveBytes(scratch.at("arc.zok"), {{"d/a.txt", "new"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    zok::RunState = 0;
    zoktest::ScratchDir outside;
    std::filesystem::remove_all(scratch.at("out"));
    if (c.link_in_the_way) {
      std::filesystem::create_directories(scratch.at("out"));
      std::filesystem::create_directory_symlink(outside.path(), scratch.at("out/d"));
    } else {
      scratch.write("out/d/a.txt", "old");
    }
    type(c.answer);
    extractAll("arc.zok");
    EXPECT_EQ(zok::RunState, 0) << output();
    EXPECT_EQ(extracted.not_all_copied, c.not_copied);
    if (!c.link_in_the_way) {
      EXPECT_EQ(scratch.read("out/d/a.txt"), c.left);
    }
    EXPECT_FALSE(outside.exists("a.txt"));
  }
}

TEST_F(ExtractWalk, AnEmptyEntryBecomesAnEmptyFileWithItsTime) {
  zoktest::writeArchiveBytes(scratch.at("arc.zok"), {{"dir/empty.txt", ""}});
  extractAll("arc.zok");
  EXPECT_EQ(zok::RunState, 0);
  ASSERT_TRUE(scratch.exists("out/dir/empty.txt"));
  EXPECT_EQ(scratch.read("out/dir/empty.txt"), "");
  EXPECT_EQ(zok::platform::getNameTime(scratch.at("out/dir/empty.txt").c_str()), zoktest::storedFileTime());
  EXPECT_NE(output().find("CRC OK"), std::string::npos);
  EXPECT_EQ(zok::runTotals.FilesProcessed, 1u);
  EXPECT_EQ(zok::crcErrorState(), 0);
}

// The temporary directory of an archive-to-archive copy is the copy's own:
// an entry stored twice replaces its first copy there without a question,
// and the user's overwrite setting is what it was.
TEST_F(ExtractWalk, ArchiveToArchiveReplacesInItsTemporaryDirectoryWithoutAsking) {
  zoktest::writeStoredArchive(scratch.at("from.zok"), {{"b.txt", "first"}, {"b.txt", "second"}});
  ASSERT_TRUE(zok::setArchivePanel(zok::SourcePanel, scratch.at("from.zok").c_str()));
  ASSERT_TRUE(zok::setArchivePanel(zok::SecondPanel, scratch.at("to.zok").c_str()));
  zok::settings.Command = zok::CmdA;
  zok::WriteOptions = zok::settings.Archive;
  zok::ReadOptions = zok::settings.Archive;
  char previous[zok::kPathBuffer];
  zok::CurrentDir(previous, sizeof(previous));
  ASSERT_EQ(zok::platform::ChangeDir(scratch.path().c_str()), 0);
  zok::copyOperation(session, zok::ModeCopy, true);
  zok::platform::ChangeDir(previous);
  EXPECT_EQ(zok::RunState, 0) << output();
  EXPECT_FALSE(session.answers().overwrite);
  EXPECT_EQ(output().find("File already exists"), std::string::npos) << output();

  zok::settings.Command = zok::CmdX;
  extractAll("to.zok");
  EXPECT_EQ(zok::RunState, 0) << output();
  EXPECT_EQ(scratch.read("out/b.txt"), "second");
}

TEST_F(ExtractWalk, ATestKeepsTheStateAnEarlierStepLeft) {
  std::string damaged = "abcdefgh";
  damaged[3] = 'X';
  zoktest::writeArchiveBytes(scratch.at("arc.zok"), {{"a.txt", "abcdefgh", damaged, true}, {"b.txt", "fine"}});
  zok::settings.Command = zok::CmdT;
  zok::RunState = zok::StateWriteError;
  const zok::CopyResult tested = zok::testArchive(session, scratch.at("arc.zok").c_str());
  EXPECT_EQ(zok::RunState, zok::StateWriteError);
  // The test itself ran: the damaged entry was found and both were tested.
  EXPECT_EQ(zok::crcErrorState(), zok::StateDamaged);
  EXPECT_TRUE(tested.not_all_copied);
  EXPECT_EQ(zok::runTotals.FilesProcessed, 2u);
  EXPECT_NE(output().find("CRC-check error on a.txt"), std::string::npos);
}

TEST_F(ExtractWalk, ATestAfterABreakDoesNothing) {
  zoktest::writeArchiveBytes(scratch.at("arc.zok"), {{"a.txt", "abc"}});
  zok::settings.Command = zok::CmdT;
  zok::RunState = zok::StateBreak;
  zok::testArchive(session, scratch.at("arc.zok").c_str());
  EXPECT_EQ(zok::RunState, zok::StateBreak);
  EXPECT_EQ(zok::runTotals.FilesProcessed, 0u);
}

}  // namespace

namespace {

// Archive to archive (no command reaches it): the selected entries go
// through a temporary directory into the second archive, which is left to
// be read like any other.
TEST_F(ExtractWalk, ArchiveToArchiveGoesThroughATemporaryDirectory) {
  const std::string data = zoktest::generateData(9, 20000);
  zoktest::writeArchiveBytes(scratch.at("from.zok"), {{"docs/a.txt", data}, {"b.txt", "bee"}});
  ASSERT_TRUE(zok::setArchivePanel(zok::SourcePanel, scratch.at("from.zok").c_str()));
  ASSERT_TRUE(zok::setArchivePanel(zok::SecondPanel, scratch.at("to.zok").c_str()));
  zok::settings.Command = zok::CmdA;
  zok::settings.Recurse = 1;
  zok::WriteOptions = zok::settings.Archive;
  zok::ReadOptions = zok::settings.Archive;
  char previous[zok::kPathBuffer];
  zok::CurrentDir(previous, sizeof(previous));
  ASSERT_EQ(zok::platform::ChangeDir(scratch.path().c_str()), 0);
  zok::copyOperation(session, zok::ModeCopy, true);
  zok::platform::ChangeDir(previous);
  EXPECT_EQ(zok::RunState, 0) << output();
  // The temporary directory is gone again.
  EXPECT_EQ(session.temp_subdir.name[0], '\0');

  zok::RunState = 0;
  zok::settings.Command = zok::CmdX;
  session.answers().overwrite = true;
  zok::runTotals = zok::RunTotals();
  extractAll("to.zok");
  EXPECT_EQ(zok::RunState, 0) << output();
  EXPECT_EQ(scratch.read("out/docs/a.txt"), data);
  EXPECT_EQ(scratch.read("out/b.txt"), "bee");
  EXPECT_EQ(zok::runTotals.FilesProcessed, 2u);
}

}  // namespace
