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
