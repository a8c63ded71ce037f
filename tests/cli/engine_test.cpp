// The operation engine through the real binary: a move deletes its sources
// only when everything arrived, never the archive itself, and never a
// directory that holds the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace {

using zoktest::Input;
using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::runZok;
using zoktest::ScratchDir;

namespace fs = std::filesystem;

using zoktest::treeOf;

// Each test fills a fresh scratch directory, runs the binary on it through zok with the exit code
// it expects, and then checks what is left on disk. The two refusal tests also look for the
// printed reason, so a move that kept its files for another cause would not pass. Sources are
// written before the run, because the masks and names are resolved against them.
class Engine : public ::testing::Test {
 protected:
  RunResult zok(const std::vector<std::string>& args, int code, RunOptions o = {}) {
    return zoktest::runZokIn(dir, args, code, o);
  }
  ScratchDir dir;
};

TEST_F(Engine, MoveDeletesTheSourcesButNotTheArchive) {
  dir.write("one.txt", zoktest::generateData(1, 5000));
  dir.write("two.txt", zoktest::generateData(2, 7000));
  dir.write("docs/three.txt", zoktest::generateData(3, 2000));
  // Taken before the move, which deletes this source; the extracted copy has nothing else to be
  // compared with.
  const std::string three = dir.read("docs/three.txt");
  zok({"m", "-r", "arc.zok", "*"}, 0);
  // Everything moved; the archive, which the mask also matches, stays.
  EXPECT_EQ(treeOf(dir.path()), (std::vector<std::string>{"arc.zok"}));
  zok({"x", "arc.zok", dir.at("back")}, 0);
  EXPECT_EQ(dir.read("back/docs/three.txt"), three);
}

TEST_F(Engine, MoveIntoAnArchiveInsideASourceDirectoryDeletesNothing) {
  dir.write("keep.txt", "keep");
  dir.write("sub/inner.txt", "inner");
  // The mask with -r also selects sub, and deleting sub would take the new sub/arc.zok with it, so
  // even keep.txt outside sub must stay.
  const RunResult r = zok({"m", "-r", "sub/arc.zok", "*"}, 10);
  EXPECT_NE(r.out.find("Second directory is part of first directory."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Delete would effect copied files."), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("keep.txt"), "keep");
  EXPECT_EQ(dir.read("sub/inner.txt"), "inner");
}

TEST_F(Engine, MoveWithASkippedFileDeletesNothing) {
  dir.write("a.txt", "first a");
  zok({"a", "arc.zok", "a.txt"}, 0);
  dir.write("a.txt", "second a");
  dir.write("b.txt", "b");
  RunOptions o;
  o.input = Input::Pipe;
  o.stdin_text = "n";  // keep the archive's a.txt
  // Declining a.txt is no error, hence code 0, yet b.txt stays too: one skipped file holds back
  // every deletion.
  const RunResult r = zok({"m", "arc.zok", "a.txt", "b.txt"}, 0, o);
  EXPECT_NE(r.out.find("Not all selected files copied."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Deleting will not happen."), std::string::npos) << r.out;
  EXPECT_TRUE(dir.exists("a.txt"));
  EXPECT_TRUE(dir.exists("b.txt"));
}

}  // namespace

// A question answered once is asked again in the next archive of the run
// and in a move's delete phase (cleaning up the temporary files in between
// answers nothing); one answered "Always" is not asked again.
TEST_F(Engine, ReadOnlyAnswersCarryOverOnlyWhenAlways) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* answers;
    size_t questions;     // times "Delete it anyway?" is asked
    const char* holding;  // an archive that must still hold ro.txt, or ""
    const char* without;  // an archive that must have lost it, or ""
  };
  const Case cases[] = {
      {"no over two archives", {"d", "a*.zok", "ro.txt"}, "n\nn\n", 2, "a2.zok", ""},
      {"always over two archives", {"d", "a*.zok", "ro.txt"}, "a\n", 1, "", "a2.zok"},
      {"move of a read-only file", {"m", "b.zok", "ro.txt"}, "n\n", 1, "", ""},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    scratch.write("ro.txt", "read-only");
    scratch.write("rw.txt", "writable");
    fs::permissions(scratch.at("ro.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    zoktest::runZokIn(scratch, {"a", "a1.zok", "ro.txt", "rw.txt"}, 0);
    zoktest::runZokIn(scratch, {"a", "a2.zok", "ro.txt", "rw.txt"}, 0);
    RunOptions o;
    o.input = Input::Pipe;
    o.stdin_text = c.answers;
    const RunResult r = zoktest::runZokIn(scratch, c.args, o);
    EXPECT_EQ(zoktest::countOf(r.out, "Delete it anyway?"), c.questions) << c.name << "\n" << r.out;
    EXPECT_TRUE(scratch.exists("ro.txt")) << c.name;
    for (const char* archive : {c.holding, c.without}) {
      if (archive[0] == '\0') continue;
      const RunResult list = zoktest::runZokIn(scratch, {"l", archive}, 0);
      EXPECT_EQ(list.out.find("ro.txt") != std::string::npos, archive == c.holding) << c.name << "\n" << list.out;
    }
  }
}
