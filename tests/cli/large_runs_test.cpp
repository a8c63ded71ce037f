// Runs without ceilings, through the real binary: a tree of tens of
// thousands of files archived solid and not, listed, tested, extracted and
// compared; paths far longer than the old 260-byte buffers; list-file lines
// of any length; a list read from standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_zok.h"
#include "support/scratch_dir.h"

using namespace zoktest;
namespace fs = std::filesystem;

namespace {

// The tree of the many-files test. Under the sanitizer build (ten times
// slower and more) a smaller tree keeps the suite within its time; it still
// lies far beyond the 40,000 names where a run used to stop.
#ifdef __SANITIZE_ADDRESS__
constexpr int kTreeFiles = 12000;
#else
constexpr int kTreeFiles = 60000;
#endif
constexpr int kFilesPerDirectory = 1000;

// Writes kTreeFiles small files below `root`, in directories of
// kFilesPerDirectory, each file holding its own number.
void makeTree(const std::string& root) {
  for (int i = 0; i < kTreeFiles; ++i) {
    const std::string directory = root + "/d" + std::to_string(i / kFilesPerDirectory);
    if (i % kFilesPerDirectory == 0) fs::create_directories(directory);
    writeFile(directory + "/file" + std::to_string(i) + ".txt", std::to_string(i) + "\n");
  }
}

TEST(LargeRuns, ATreeOfManyFilesGoesThroughEveryCommand) {
  ScratchDir dir;
  makeTree(dir.at("tree"));
  const std::string files = std::to_string(kTreeFiles) + " files";
  for (const char* solid : {"-s-", "-s"}) {
    SCOPED_TRACE(solid);
    const std::string archive = dir.at(std::string("many") + solid + ".zok");
    RunResult r = runZokIn(dir, {"a", "-r", "-y", solid, archive, "tree"}, 0);
    EXPECT_NE(r.out.find("added: " + files), std::string::npos) << r.out.substr(r.out.size() - 300);
    r = runZokIn(dir, {"l", archive}, 0);
    EXPECT_NE(r.out.find("listed: " + files), std::string::npos);
    r = runZokIn(dir, {"t", archive}, 0);
    EXPECT_NE(r.out.find("tested: " + files), std::string::npos);
    const std::string out = dir.at(std::string("out") + solid);
    runZokIn(dir, {"x", "-y", archive, out + "/"}, 0);
    EXPECT_EQ(treeOf(out + "/tree"), treeOf(dir.at("tree")));
    EXPECT_EQ(readFile(out + "/tree/d7/file7777.txt"), "7777\n");
    // Deleting one entry keeps all the others.
    runZokIn(dir, {"d", archive, "tree/d3/file3333.txt"}, 0);
    r = runZokIn(dir, {"l", archive}, 0);
    EXPECT_NE(r.out.find("listed: " + std::to_string(kTreeFiles - 1) + " files"), std::string::npos);
    fs::remove_all(out);
  }
  // Freshening the whole tree walks all of its names against the archive.
  RunResult r = runZokIn(dir, {"u", "-r", "-y", dir.at("many-s-.zok"), "tree"}, 0);
  r = runZokIn(dir, {"l", dir.at("many-s-.zok")}, 0);
  EXPECT_NE(r.out.find("listed: " + files), std::string::npos);
}

// A list file naming every file of one large directory, as a name and as
// an exclusion: each name is looked up, not searched for among all the
// others (which took minutes where this takes a second).
TEST(LargeRuns, AListOfManyNamesInOneDirectory) {
  ScratchDir dir;
  std::string list;
  for (int i = 0; i < kTreeFiles / 3; ++i) {
    const std::string name = "n" + std::to_string(i) + ".txt";
    dir.write("src/" + name, name);
    list += name + "\n";
  }
  dir.write("src/extra.dat", "not listed");
  dir.write("src/names.lst", list);
  RunOptions o;
  o.cwd = dir.at("src");
  RunResult r = runZokIn(dir, {"a", "-y", dir.at("listed.zok"), "@names.lst"}, 0, o);
  EXPECT_NE(r.out.find("added: " + std::to_string(kTreeFiles / 3) + " files"), std::string::npos);
  r = runZokIn(dir, {"a", "-y", "-x@names.lst", "-xnames.lst", dir.at("rest.zok"), "*"}, 0, o);
  EXPECT_NE(r.out.find("added: 1 files"), std::string::npos) << r.out.substr(0, 2000);
  r = runZokIn(dir, {"l", dir.at("listed.zok"), "@names.lst"}, 0, o);
  EXPECT_NE(r.out.find("listed: " + std::to_string(kTreeFiles / 3) + " files"), std::string::npos);
}

// A path of 3,000 bytes on disk (components of 200 bytes) is added,
// listed and extracted, from the tree and through a list file.
TEST(LargeRuns, APathOfThreeThousandBytesIsAddedAndExtracted) {
  ScratchDir dir;
  std::string relative = "deep";
  while (relative.size() < 2800) relative += "/" + std::string(199, 'd');
  const std::string file = relative + "/" + std::string(200, 'f') + ".txt";
  ASSERT_GE(file.size(), 3000u);
  dir.write("src/" + file, "at the bottom\n");
  RunOptions o;
  o.cwd = dir.at("src");
  runZokIn(dir, {"a", "-r", "-y", dir.at("deep.zok"), "deep"}, 0, o);
  runZokIn(dir, {"x", "-y", dir.at("deep.zok"), dir.at("out") + "/"}, 0);
  EXPECT_EQ(readFile(dir.at("out/" + file)), "at the bottom\n");
  EXPECT_EQ(treeOf(dir.at("out")), treeOf(dir.at("src")));

  dir.write("src/deep.lst", file + "\r\n");
  runZokIn(dir, {"a", "-y", dir.at("listed.zok"), "@deep.lst"}, 0, o);
  RunResult r = runZokIn(dir, {"v", dir.at("listed.zok")}, 0);
  EXPECT_NE(r.out.find("listed: 1 files"), std::string::npos) << r.out;
}

// A tree 1,000 directories deep: the walk goes down every level without
// running out of stack (a level once took 12 KB of it), and extraction
// builds the tree again.
TEST(LargeRuns, ATreeAThousandLevelsDeep) {
  ScratchDir dir;
  std::string path = "src/t";
  fs::create_directories(dir.at(path));
  // Level by level through directory handles: the whole path is too long
  // for one call to take comfortably.
  int at = open(dir.at(path).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(mkdirat(at, "a", 0755), 0) << i;
    const int below = openat(at, "a", O_RDONLY | O_DIRECTORY);
    close(at);
    ASSERT_GE(below, 0) << i;
    at = below;
    path += "/a";
  }
  const int file = openat(at, "f", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "bottom", 6), 6);
  close(file);
  close(at);
  RunOptions o;
  o.cwd = dir.at("src");
  runZokIn(dir, {"a", "-r", "-y", dir.at("deep.zok"), "t"}, 0, o);
  runZokIn(dir, {"x", "-y", dir.at("deep.zok"), dir.at("out") + "/"}, 0);
  const RunResult tested = runZokIn(dir, {"t", dir.at("deep.zok")}, 0);
  EXPECT_NE(tested.out.find("tested: 1 files"), std::string::npos) << tested.out.substr(tested.out.size() - 200);
  EXPECT_TRUE(fs::exists(dir.at("out/t/a/a/a")));
}

// A list-file line of 5,000 bytes is one name: too long for any path, it is
// named once and left out, and no piece of it becomes a name of its own;
// the names after it are added.
TEST(LargeRuns, AListLineOfFiveThousandBytesIsOneName) {
  ScratchDir dir;
  dir.write("src/a.txt", "a");
  dir.write("src/b.txt", "b");
  const std::string line(5000, 'n');
  dir.write("src/" + line.substr(0, 200), "a piece of the long line");  // must not be taken
  dir.write("src/list.lst", "a.txt\r\n" + line + "\r\nb.txt\r\n");
  RunOptions o;
  o.cwd = dir.at("src");
  RunResult r = runZokIn(dir, {"a", "-y", dir.at("arc.zok"), "@list.lst"}, 10, o);
  EXPECT_EQ(countOf(r.out, "Could not open file"), 1u) << r.out;
  r = runZokIn(dir, {"l", dir.at("arc.zok")}, 0);
  EXPECT_NE(r.out.find("listed: 2 files"), std::string::npos) << r.out;
}

// "@-" takes the list from standard input, here through a pipe, also among
// other arguments and as an exclusion list.
TEST(LargeRuns, AListFromStandardInput) {
  ScratchDir dir;
  for (const char* name : {"one.txt", "two.txt", "three.txt", "four.log"}) dir.write(std::string("src/") + name, name);
  RunOptions o;
  o.cwd = dir.at("src");
  o.input = Input::Pipe;
  o.stdin_text = "one.txt\ntwo.txt\r\nthree.txt";
  runZokIn(dir, {"a", "-y", dir.at("piped.zok"), "@-", "four.log"}, 0, o);
  RunResult r = runZokIn(dir, {"l", dir.at("piped.zok")}, 0);
  EXPECT_NE(r.out.find("listed: 4 files"), std::string::npos) << r.out;

  o.stdin_text = "*.log\n";
  runZokIn(dir, {"a", "-y", "-x@-", dir.at("excluded.zok"), "*"}, 0, o);
  r = runZokIn(dir, {"l", dir.at("excluded.zok")}, 0);
  EXPECT_NE(r.out.find("listed: 3 files"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("four.log"), std::string::npos) << r.out;
}

}  // namespace
